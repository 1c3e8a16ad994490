/*
 * Keeps two runs of the same pair of trees apart. Local root, server, user and remote root are
 * normalized into a key, and the key is hashed into a lock file name. Acquire drops earlier locks,
 * then takes an exclusive non-blocking flock on that name in the record folder, and in
 * XDG_RUNTIME_DIR when it is absolute. Release closes the descriptors.
 */
#include "ProfileLock.h"

#include "Bib.h"
#include "SyncRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The local root as the file system names it, so a symlinked or relative
// spelling of the same folder gives the same key.
QString ResolvedLocalRoot(const QString &Root)
{
    if (Root.isEmpty())
        return Root;
    const QFileInfo Info(Root);
    const QString Canonical = Info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the cleaned absolute path is used
    // then.
    return Canonical.isEmpty() ? QDir::cleanPath(Info.absoluteFilePath()) : Canonical;
}

QString ServerKey(const QString &Address, TFtpSecurity Security)
{
    // Example: "Host:21" becomes "host" for FTP, but keeps ":21" under fsSFTP.
    QString Server = Address.trimmed().toLower();
    const QString DefaultPort = Security == fsSFTP ? u":22"_s : u":21"_s;
    if (Server.endsWith(DefaultPort))
        Server.chop(DefaultPort.size());
    return Server;
}

QString RemoteRootKey(QString Root)
{
    Root = Root.trimmed();
    // "/a/b//" becomes "/a/b", while "/" stays as it is.
    while (Root.size() > 1 && Root.endsWith(u'/'))
        Root.chop(1);
    return Root;
}

// Opens Path for the lock without following a planted symlink, and only when
// it is a plain file of ours. -1 with Error set otherwise.
int OpenLockFile(const QString &Path, QString &Error)
{
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) {
        Error = qt_error_string(errno) + u": "_s + Path;
        return -1;
    }
    struct stat St;
    // A file owned by another user, or one that is not a regular file, is refused even when it
    // opens.
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != ::geteuid()) {
        Error = u"keine eigene, gew\u00F6hnliche Datei: "_s + Path;
        ::close(Fd);
        return -1;
    }
    return Fd;
}

} // namespace

QStringList TProfileLock::TreeParts(const QString &LocalRoot, const QString &Server, TFtpSecurity Security,
                                    const QString &User, const QString &RemoteRoot)
{
    return {ResolvedLocalRoot(LocalRoot), ServerKey(Server, Security), User.trimmed(), RemoteRootKey(RemoteRoot)};
}

QString TProfileLock::Key(const THomeProfile &Profile)
{
    return TreeParts(Profile.LocalRoot, Profile.Server, Profile.FtpSecurity, Profile.User, Profile.RemoteRoot)
        .join(u'\n');
}

QStringList TProfileLock::LockPaths(const QString &Key)
{
    const QByteArray Hash =
        QCryptographicHash::hash(Key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString Name = u"veldrun-"_s + QString::fromLatin1(Hash) + u".lock"_s;
    QStringList Paths{TSyncRecord::RecordFolder() + Name};
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative or empty XDG_RUNTIME_DIR adds no second path.
    if (!Runtime.isEmpty() && QDir::isAbsolutePath(Runtime))
        Paths.append(QDir(Runtime).filePath(Name));
    return Paths;
}

TProfileLock::TResult TProfileLock::Acquire(const THomeProfile &Profile, QString *Error)
{
    Release();
    const QStringList Paths = LockPaths(Key(Profile));
    QStringList Failures;
    for (const QString &Path : Paths) {
        // The state folder may not exist yet on a new account.
        if (Path == Paths.first())
            QDir().mkpath(QFileInfo(Path).path());
        QString Why;
        const int Fd = OpenLockFile(Path, Why);
        if (Fd < 0) {
            Failures.append(Why);
            continue;
        }
        // A lock held elsewhere on any path gives lrBusy and drops the locks taken so far. Error
        // is cleared because busy is not a failure.
        if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(Fd);
            Release();
            if (Error)
                Error->clear();
            return lrBusy;
        }
        FFds.append(Fd);
    }
    if (Error)
        *Error = Failures.join(u"; "_s);
    // Open failures are only collected, so Held() decides whether one usable path was enough.
    return Held() ? lrTaken : lrFailed;
}

void TProfileLock::Release()
{
    for (const int Fd : std::as_const(FFds))
        ::close(Fd); // closing drops the flock
    FFds.clear();
}
