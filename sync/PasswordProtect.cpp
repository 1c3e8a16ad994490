/*
 * Turns a password into a value for the settings file and back. Where a secret store is set and
 * accepts the password, the stored value only names the entry as "keyring:" + key. Otherwise the
 * password is sealed with libsodium secretbox under a per-user key file, which ProtectPassword
 * creates when missing and UnprotectPassword only reads. Values with neither prefix are decoded as
 * the legacy hexadecimal form. Key and plaintext buffers are zeroed with sodium_memzero once used.
 */
#include "PasswordProtect.h"

#include "KtxMisc.h"
#include "KtxSecretStore.h"
#include "KtxSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString ProtectedPrefix = u"enc1:"_s;
const QString KeyringPrefix = u"keyring:"_s;
constexpr size_t KeySize = crypto_secretbox_KEYBYTES;

// sodium_init returns a negative value only on failure; a repeated call returns 1 and passes.
void InitSodium()
{
    if (sodium_init() < 0)
        throw EPasswordProtect(u"Die Verschlüsselungsbibliothek lässt sich nicht starten."_s);
}

QString ErrorText(const QString &Path, int Error)
{
    return u"Schlüsseldatei für gespeicherte Kennwörter: "_s + QDir::toNativeSeparators(Path) + u" ("_s
           + qt_error_string(Error) + u")"_s;
}

// Reads the key; false when the file is missing or unusable. A key that
// others may read is still used, but tightened to 0600.
bool ReadKey(const QString &Path, QByteArray &Key, int &Error)
{
    const QByteArray Native = QFile::encodeName(Path);
    // O_NOFOLLOW makes the open fail on a symlink at Path. errno, such as ENOENT, tells
    // ProtectPassword whether to create the key.
    const int Fd = ::open(Native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
        Error = errno;
        return false;
    }
    struct stat St {};
    // A file that is not regular, or not exactly KeySize bytes long, is rejected with EINVAL.
    bool Ok = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_size == qint64(KeySize);
    if (Ok) {
        if ((St.st_mode & 077) != 0)
            (void)::fchmod(Fd, 0600);
        Key.resize(KeySize);
        Ok = ::read(Fd, Key.data(), KeySize) == ssize_t(KeySize);
    }
    Error = Ok ? 0 : EINVAL;
    ::close(Fd);
    if (!Ok)
        sodium_memzero(Key.data(), size_t(Key.size()));
    return Ok;
}

// Creates the key file atomically: a complete temporary file is linked to the
// final name, so a crash never leaves a short key and two processes starting
// at once end up with the same key.
bool CreateKey(const QString &Path, int &Error)
{
    const QString Folder = QFileInfo(Path).absolutePath();
    const QByteArray NativeFolder = QFile::encodeName(Folder);
    // mkpath makes only the parent of the key folder; mkdir then makes the key folder itself with
    // mode 0700. An existing folder is taken as it is.
    QDir().mkpath(QFileInfo(Folder).absolutePath());
    if (::mkdir(NativeFolder.constData(), 0700) != 0 && errno != EEXIST) {
        Error = errno;
        return false;
    }
    QByteArray Temp = QFile::encodeName(Path) + ".XXXXXX";
    const int Fd = ::mkstemp(Temp.data()); // mode 0600
    if (Fd < 0) {
        Error = errno;
        return false;
    }
    unsigned char Key[KeySize];
    randombytes_buf(Key, KeySize);
    // fsync before link, so the final name never points at unwritten bytes.
    bool Ok = ::write(Fd, Key, KeySize) == ssize_t(KeySize) && ::fsync(Fd) == 0;
    sodium_memzero(Key, KeySize);
    Error = Ok ? 0 : errno;
    ::close(Fd);
    // EEXIST means another process linked its key first. That counts as success, and the caller
    // rereads, so both processes use the winner's key.
    if (Ok && ::link(Temp.constData(), QFile::encodeName(Path).constData()) != 0 && errno != EEXIST) {
        Error = errno;
        Ok = false;
    }
    ::unlink(Temp.constData());
    return Ok;
}

} // namespace

QString SecretKeyFile()
{
    return UserConfigFolder() + u"secret.key"_s;
}

bool IsKeyringPassword(const QString &Stored)
{
    // A bare "keyring:" with no key after it does not count.
    return Stored.startsWith(KeyringPrefix) && Stored.size() > KeyringPrefix.size();
}

bool IsProtectedPassword(const QString &Stored)
{
    return Stored.startsWith(ProtectedPrefix) || IsKeyringPassword(Stored);
}

QString StorePassword(const QString &Password, const QString &ProfileName, const QString &Previous)
{
    if (TSecretStore *Store = SecretStore()) {
        // Reusing the earlier key overwrites the same store entry rather than adding one.
        QString Key = IsKeyringPassword(Previous) ? Previous.mid(KeyringPrefix.size()) : QString();
        if (Key.isEmpty()) {
            // Several settings folders may hold a profile of the same name.
            unsigned char Tag[4];
            InitSodium();
            randombytes_buf(Tag, sizeof Tag);
            Key = ProfileName + u" #"_s
                + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Tag), sizeof Tag).toHex());
        }
        if (Store->Write(Key, Password))
            return KeyringPrefix + Key;
    }
    // Reached when no store is set or Write fails.
    return ProtectPassword(Password);
}

void ForgetStoredPassword(const QString &Stored)
{
    if (TSecretStore *Store = SecretStore(); Store && IsKeyringPassword(Stored))
        Store->Remove(Stored.mid(KeyringPrefix.size()));
}

QString ProtectPassword(const QString &Password)
{
    InitSodium();
    const QString Path = SecretKeyFile();
    QByteArray Key;
    int Error = 0;
    if (!ReadKey(Path, Key, Error)) {
        // Only a missing file leads to creation. Any other failure, such as a wrong size, throws.
        // After creation the key is read again, so the key that won a race is the one used.
        if (Error != ENOENT || !CreateKey(Path, Error) || !ReadKey(Path, Key, Error))
            throw EPasswordProtect(ErrorText(Path, Error));
    }
    QByteArray Plain = Password.toUtf8();
    // Layout is nonce, then MAC, then ciphertext, so the buffer needs NONCEBYTES + MACBYTES +
    // plaintext length bytes.
    QByteArray Sealed(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + Plain.size(),
                      Qt::Uninitialized);
    auto *Nonce = reinterpret_cast<unsigned char *>(Sealed.data());
    randombytes_buf(Nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(Nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(Plain.constData()), size_t(Plain.size()), Nonce,
                          reinterpret_cast<const unsigned char *>(Key.constData()));
    sodium_memzero(Plain.data(), size_t(Plain.size()));
    sodium_memzero(Key.data(), size_t(Key.size()));
    // Base64 is ASCII, so fromLatin1 keeps every character.
    return ProtectedPrefix + QString::fromLatin1(Sealed.toBase64());
}

QString UnprotectPassword(const QString &Stored)
{
    if (IsKeyringPassword(Stored)) {
        QString Secret;
        TSecretStore *Store = SecretStore();
        return Store && Store->Read(Stored.mid(KeyringPrefix.size()), Secret) == TSecretStore::srFound ? Secret
                                                                                                       : QString();
    }
    if (!Stored.startsWith(ProtectedPrefix))
        return DecodePassword(Stored, QString(), etHex);

    const auto Decoded = QByteArray::fromBase64Encoding(Stored.mid(ProtectedPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    constexpr qsizetype Overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // A value too short for a nonce and a MAC gives the empty text. A failed sodium_init also
    // gives the empty text here instead of throwing.
    if (!Decoded || Decoded.decoded.size() < Overhead || sodium_init() < 0)
        return QString();
    QByteArray Key;
    int Error = 0;
    if (!ReadKey(SecretKeyFile(), Key, Error))
        return QString();
    const auto *Nonce = reinterpret_cast<const unsigned char *>(Decoded.decoded.constData());
    QByteArray Plain(Decoded.decoded.size() - Overhead, Qt::Uninitialized);
    const bool Opened =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(Plain.data()),
                                   Nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(Decoded.decoded.size()) - crypto_secretbox_NONCEBYTES, Nonce,
                                   reinterpret_cast<const unsigned char *>(Key.constData()))
        == 0;
    sodium_memzero(Key.data(), size_t(Key.size()));
    if (!Opened)
        return QString();
    const QString Result = QString::fromUtf8(Plain);
    sodium_memzero(Plain.data(), size_t(Plain.size()));
    return Result;
}
