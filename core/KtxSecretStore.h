#pragma once

// A place for secrets outside the settings file: the desktop's keyring. The
// front ends set one at start-up where the desktop has one; without it (tests,
// headless machines) every password stays sealed in the settings file.
//
// Called only on the thread that loads and saves profiles (the window's or
// the command line's main thread), never on the engine's workers: see
// docs/threads.md.

#include <QString>

class TSecretStore {
public:
    enum TReadResult { srFound, srNotFound, srUnavailable };

    virtual ~TSecretStore() = default;
    virtual TReadResult Read(const QString &Key, QString &Secret) = 0;
    // False when the store cannot take it; the caller keeps the secret elsewhere.
    virtual bool Write(const QString &Key, const QString &Secret) = 0;
    virtual void Remove(const QString &Key) = 0;
};

// The store in use; nullptr when there is none.
TSecretStore *SecretStore();
// Does not take ownership; nullptr removes it.
void SetSecretStore(TSecretStore *Store);
