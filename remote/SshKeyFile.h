#pragma once

// What a private key file needs before a login can use it. Read locally; no
// server is asked, and nothing is ever asked on the terminal.

#include <QString>

enum TKeyFileState : quint8 {
    kfUsable,          // opens, with the passphrase given or without one
    kfNeedsPassphrase, // encrypted, and no passphrase was given
    kfWrongPassphrase, // encrypted, and the passphrase given does not open it
    kfUnreadable,      // missing, not readable, or not a private key
};

TKeyFileState CheckSshKeyFile(const QString &Path, const QString &Passphrase);

// For the SSH library's passphrase callbacks: refuses, so that the library
// never falls back to asking on the terminal itself (OpenSSL does that for
// encrypted PEM keys when no callback is given).
int RefuseSshPassphrase(const char *Prompt, char *Buf, size_t Len, int Echo, int Verify, void *User);
