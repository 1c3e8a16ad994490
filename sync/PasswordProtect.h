#pragma once

// Protection of passwords stored in the settings file. A stored password is
// "enc1:" + Base64(nonce ‖ ciphertext), sealed with a random per-user key kept
// in $XDG_CONFIG_HOME/Veldrun/secret.key (default ~/.config/Veldrun/), mode
// 0600, created on first use. Another user, or a copy of the settings file
// without the key, cannot read the password back.
//
// No function here puts a password into an exception text or a log line.

#include "KtxTypes.h"

#include <QString>

// The key file cannot be created or read for sealing.
class EPasswordProtect : public Exception {
public:
    using Exception::Exception;
};

// Where the key lives for the current environment (read anew at every call, so
// tests can point XDG_CONFIG_HOME at a temporary folder).
QString SecretKeyFile();

// The stored form of Password. Creates the key file when it is missing.
// Raises EPasswordProtect when there is no usable key.
QString ProtectPassword(const QString &Password);

// The password of a stored value: one in the keyring ("keyring:" + its key
// there) is read from the secret store; the protected form is opened with
// the key; a legacy hexadecimal value is decoded; anything else, or a value
// that does not open (other key, damaged text, no keyring), gives the empty
// text so the user is asked. Never creates the key file.
QString UnprotectPassword(const QString &Stored);

// True when Stored is in the keyring or the protected form (whether or not it
// opens).
bool IsProtectedPassword(const QString &Stored);
bool IsKeyringPassword(const QString &Stored);

// The value to store for a profile's password: in the secret store (see
// KtxSecretStore.h) where one is set and takes it, under the key of
// Previous (the value stored so far) or a new one named after the profile;
// else the protected form. Raises EPasswordProtect as ProtectPassword does.
QString StorePassword(const QString &Password, const QString &ProfileName, const QString &Previous);

// Removes the keyring entry that Stored names; other values need nothing.
void ForgetStoredPassword(const QString &Stored);
