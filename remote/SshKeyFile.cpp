/*
 * Classifies a private key file by importing it locally at most twice: first without a passphrase,
 * through a callback that only records that one was asked for, then with the given passphrase if
 * it was. The callbacks always refuse, so the library never prompts.
 */
#include "SshKeyFile.h"

#include "SshHandles.h"

#include <QFile>

#include <libssh/libssh.h>

namespace {

// Called only for an encrypted key: notes that a passphrase was wanted.
int NotePassphraseWanted(const char *, char *, size_t, int, int, void *User)
{
    *static_cast<bool *>(User) = true;
    // Failing stops the import, so Wanted alone then marks the key as encrypted.
    return SSH_ERROR;
}

} // namespace

int RefuseSshPassphrase(const char *, char *, size_t, int, int, void *)
{
    return SSH_ERROR;
}

TKeyFileState CheckSshKeyFile(const QString &Path, const QString &Passphrase)
{
    if (Path.isEmpty())
        return kfUnreadable;
    const QByteArray File = QFile::encodeName(Path);
    bool Wanted = false;
    ssh_key Imported = nullptr;
    int Rc = ssh_pki_import_privkey_file(File.constData(), nullptr, NotePassphraseWanted, &Wanted, &Imported);
    TSshKey Key(Imported);
    if (Rc == SSH_OK)
        return kfUsable;
    if (!Wanted)
        return kfUnreadable;
    if (Passphrase.isEmpty())
        return kfNeedsPassphrase;
    const QByteArray Pass = Passphrase.toUtf8();
    Imported = nullptr;
    Rc = ssh_pki_import_privkey_file(File.constData(), Pass.constData(), RefuseSshPassphrase, nullptr, &Imported);
    Key.reset(Imported);
    return Rc == SSH_OK ? kfUsable : kfWrongPassphrase;
}
