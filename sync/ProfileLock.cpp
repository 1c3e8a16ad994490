#include "ProfileLock.h"

#include "KtxMisc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString TProfileLock::LockPath(const QString &ProfileName)
{
    QString Folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (Folder.isEmpty() || !QDir::isAbsolutePath(Folder))
        Folder = SettingsFolder();
    // Profile names are case-insensitive; the same name in another settings
    // folder is another profile.
    const QByteArray Key = (SettingsFolder() + u'\n' + ProfileName.toLower()).toUtf8();
    const QByteArray Hash = QCryptographicHash::hash(Key, QCryptographicHash::Sha256).toHex().left(24);
    return QDir(Folder).filePath(u"veldrun-"_s + QString::fromLatin1(Hash) + u".lock"_s);
}

bool TProfileLock::Acquire(const QString &ProfileName, QString *Error)
{
    Release();
    const QString Path = LockPath(ProfileName);
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd < 0) {
        if (Error)
            *Error = qt_error_string(errno) + u": "_s + Path;
        return false;
    }
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (Error)
            Error->clear();
        ::close(Fd);
        return false;
    }
    FFd = Fd;
    return true;
}

void TProfileLock::Release()
{
    if (FFd >= 0) {
        ::close(FFd); // closing drops the flock
        FFd = -1;
    }
}
