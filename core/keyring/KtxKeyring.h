#pragma once

// Passwords in the desktop's keyring (Secret Service, such as GNOME Keyring
// or KeePassXC, or KWallet) through QtKeychain, under the service "Veldrun".
//
// QtKeychain answers asynchronously; each call here waits for its answer in
// a local event loop that takes no user input, on the thread that owns the
// application object. On any other thread, and once the keyring has failed
// or kept the program waiting, the store answers "unavailable" at once for
// the rest of the process, so the password falls back to the settings file.

#include "KtxSecretStore.h"

class TKeyringStore : public TSecretStore {
public:
    // How long one call may wait, e.g. for the user to unlock the keyring.
    explicit TKeyringStore(int TimeoutMs = 60000) : FTimeoutMs(TimeoutMs) {}

    TReadResult Read(const QString &Key, QString &Secret) override;
    bool Write(const QString &Key, const QString &Secret) override;
    void Remove(const QString &Key) override;

private:
    bool Usable() const;
    int FTimeoutMs;
    bool FFailed = false;
};
