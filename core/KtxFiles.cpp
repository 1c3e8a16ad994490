/*
 * Wraps POSIX file calls for Qt strings. EOSError builds its message from strerror and the path.
 * SetFileModifiedTime turns a local TDateTime into epoch seconds and nanoseconds for utimensat,
 * and FileModifiedTime reads st_mtim back through the same local-time conversion.
 */
#include "KtxFiles.h"

#include "KtxDateTime.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

EOSError::EOSError(int ErrorCode, const QString &Path)
    : Exception(QString::fromLocal8Bit(std::strerror(ErrorCode)) + (Path.isEmpty() ? QString() : u": "_s + Path)),
      FErrorCode(ErrorCode)
{
}

QString FileBaseName(const QString &Path)
{
    const QString Name = Path.mid(Path.lastIndexOf(u'/') + 1);
    const qsizetype Dot = Name.lastIndexOf(u'.');
    return Dot < 0 ? Name : Name.left(Dot);
}

void SetFileModifiedTime(const QString &Path, TDateTime Time)
{
    if (Path.isEmpty())
        throw EOSError(ENOENT, Path);
    // A NUL would end the C string given to the system early.
    if (Path.contains(QChar(u'\0')))
        throw EOSError(EINVAL, Path);
    const QByteArray Native = QFile::encodeName(Path);
    struct stat Info;
    if (::stat(Native.constData(), &Info) != 0)
        throw EOSError(errno, Path);
    if (S_ISDIR(Info.st_mode))
        throw EOSError(EISDIR, Path);

    const qint64 Msecs = DateTimeToQt(Time).toMSecsSinceEpoch();
    qint64 Secs = Msecs / 1000;
    qint64 Rest = Msecs % 1000;
    // Floor division is needed because tv_nsec must be non-negative: -1500 ms becomes Secs -2 and
    // Rest 500.
    if (Rest < 0) {
        Rest += 1000;
        --Secs;
    }
    struct timespec Times[2];
    Times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged.
    Times[0].tv_nsec = UTIME_OMIT;
    Times[1].tv_sec = time_t(Secs);
    Times[1].tv_nsec = long(Rest * 1000000);
    if (::utimensat(AT_FDCWD, Native.constData(), Times, 0) != 0)
        throw EOSError(errno, Path);
}

TDateTime FileModifiedTime(const QString &Path)
{
    struct stat Info;
    if (Path.isEmpty() || ::stat(QFile::encodeName(Path).constData(), &Info) != 0)
        return 0;
    // Precision below a millisecond is dropped.
    return DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(qint64(Info.st_mtim.tv_sec) * 1000 + Info.st_mtim.tv_nsec / 1000000));
}
