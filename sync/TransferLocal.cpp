#include "TransferLocal.h"

#include "Bib.h"
#include "KtxDateTime.h"
#include "KtxFiles.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace TransferLocal {

// A file time as a local date-time. The offset to UTC is looked up once per
// quarter hour of file times: every zone changes its offset only at quarter
// hours, and localtime_r for every one of 100,000 files would cost more than
// reading the folder.
TDateTime LocalFileTime(const struct timespec &Time)
{
    struct TSlot {
        long long Bucket = LLONG_MIN;
        long Offset = 0;
    };
    static thread_local TSlot Cache[256];
    long long Bucket = Time.tv_sec / 900;
    if (Time.tv_sec < 0 && Time.tv_sec % 900 != 0)
        --Bucket;
    TSlot &Slot = Cache[size_t(Bucket) & 255];
    if (Slot.Bucket != Bucket) {
        struct tm Tm {};
        const time_t Sec = Time.tv_sec;
        Slot.Offset = localtime_r(&Sec, &Tm) ? Tm.tm_gmtoff : 0;
        Slot.Bucket = Bucket;
    }
    return (double(Time.tv_sec + Slot.Offset) + double(Time.tv_nsec) / 1e9) / 86400.0 + 25569.0;
}

bool FileState(const QString &FullPath, qint64 &Size, TDateTime &Time)
{
    const QByteArray Bytes = EncodeLocalFilename(FullPath);
    struct stat St {};
    if (Bytes.isEmpty() || ::stat(Bytes.constData(), &St) != 0 || !S_ISREG(St.st_mode))
        return false;
    Size = St.st_size;
    Time = LocalFileTime(St.st_mtim);
    return true;
}

namespace {

// umask() cannot read the mask without setting it, and setting it to 0 for a
// moment on one pool worker gives the files and folders other threads create
// in that moment mode 0666/0777, or leaves it at 0 for good when two workers
// interleave. Nothing in the program changes the mask, so it is read once,
// during static initialisation, before any thread exists.
const mode_t StartUmask = [] {
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    return Mask;
}();

// Modification time only (the access time stays) for utimensat/futimens.
void FileTimes(TDateTime Time, struct timespec (&Times)[2])
{
    const qint64 Msecs = DateTimeToQt(Time).toMSecsSinceEpoch();
    const qint64 Secs = Msecs / 1000 - (Msecs % 1000 < 0 ? 1 : 0);
    Times[0].tv_sec = 0;
    Times[0].tv_nsec = UTIME_OMIT;
    Times[1].tv_sec = time_t(Secs);
    Times[1].tv_nsec = long((Msecs - Secs * 1000) * 1000000);
}

QStringList Parts(const QString &RelPath)
{
    return RelPath.split(u'/', Qt::SkipEmptyParts);
}

// Walks the folders of RelPath below LocalRoot. Missing folders are created
// when Create is set, otherwise the walk stops there (false). A part that is
// a symbolic link or no folder raises when Create is set and gives false
// otherwise.
bool WalkFolders(const QString &LocalRoot, const QString &RelPath, bool Create)
{
    QString Path = LocalRoot;
    for (const QString &Part : Parts(RelPath)) {
        if (!Path.endsWith(u'/'))
            Path += u'/';
        Path += Part;
        const QByteArray Bytes = EncodeLocalFilename(Path);
        struct stat St;
        if (::lstat(Bytes.constData(), &St) == 0) {
            if (S_ISDIR(St.st_mode))
                continue;
            if (!Create)
                return false;
            throw Exception(u"Error: "_s + Path + u" ist kein Ordner"_s);
        }
        if (errno != ENOENT || !Create) {
            if (Create)
                throw EOSError(errno, Path);
            return false;
        }
        if (::mkdir(Bytes.constData(), 0777) != 0 && errno != EEXIST)
            throw EOSError(errno, Path);
    }
    return true;
}

} // namespace

void MakeFolders(const QString &LocalRoot, const QString &RelPath)
{
    if (!QDir(LocalRoot).exists() && !QDir().mkpath(LocalRoot))
        throw Exception(u"Error: Kann Ordner "_s + LocalRoot + u" nicht anlegen"_s);
    WalkFolders(LocalRoot, RelPath, true);
}

bool DeleteFile(const QString &LocalRoot, const QString &RelPath, const QString &FullPath)
{
    if (!WalkFolders(LocalRoot, RelPath, false))
        return false;
    return ::unlink(EncodeLocalFilename(FullPath).constData()) == 0;
}

bool FileExists(const QString &LocalRoot, const QString &RelPath, const QString &FullPath)
{
    if (!WalkFolders(LocalRoot, RelPath, false))
        return false;
    struct stat St;
    return ::stat(EncodeLocalFilename(FullPath).constData(), &St) == 0 && !S_ISDIR(St.st_mode);
}

void SetModifiedTime(const QString &FullPath, TDateTime Time)
{
    // Through the exact bytes of the name: a name that is not UTF-8 would
    // otherwise name another file, or none.
    struct timespec Times[2];
    FileTimes(Time, Times);
    if (::utimensat(AT_FDCWD, EncodeLocalFilename(FullPath).constData(), Times, 0) != 0)
        throw EOSError(errno, FullPath);
}

TReadFile::TReadFile(const QString &Path)
{
    const int Fd = ::open(EncodeLocalFilename(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        throw EOSError(errno, Path);
    if (!FFile.open(Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(Fd);
        throw Exception(u"Kann "_s + Path + u" nicht lesen"_s);
    }
}

TReplaceFile::TReplaceFile(const QString &Path) : FTarget(EncodeLocalFilename(Path))
{
    const qsizetype Slash = FTarget.lastIndexOf('/');
    // Hidden, and with the same ending our remote temporary names have.
    FTemp = FTarget.left(Slash + 1) + '.' + FTarget.mid(Slash + 1) + ".XXXXXX.veldrun-part";
    const int Fd = ::mkstemps(FTemp.data(), 13);
    if (Fd < 0)
        throw EOSError(errno, Path);
    ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
    // Unbuffered: the clients write in large blocks anyway, and a buffered
    // write that stops short (a full disk) loses the system's reason.
    if (!FFile.open(Fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(Fd);
        ::unlink(FTemp.constData());
        throw Exception(u"Kann "_s + Path + u" nicht schreiben"_s);
    }
}

TReplaceFile::~TReplaceFile()
{
    if (!FDone) {
        FFile.close();
        ::unlink(FTemp.constData());
    }
}

void TReplaceFile::Commit(TDateTime Time)
{
    const QString Target = DecodeLocalFilename(FTarget);
    // The new file keeps the permissions of the one it replaces; a new file
    // gets the usual ones (0666 less the umask; mkstemp made it 0600).
    struct stat St;
    mode_t Mode;
    if (::stat(FTarget.constData(), &St) == 0) {
        Mode = St.st_mode & 07777;
    } else {
        Mode = 0666 & ~StartUmask;
    }
    if (!FFile.flush() || ::fchmod(FFile.handle(), Mode) != 0)
        throw EOSError(errno, Target);
    if (Time != 0) {
        struct timespec Times[2];
        FileTimes(Time, Times);
        if (::futimens(FFile.handle(), Times) != 0)
            throw EOSError(errno, Target);
    }
    FFile.close();
    if (FFile.error() != QFileDevice::NoError)
        throw Exception(u"Kann "_s + Target + u" nicht schreiben: "_s + FFile.errorString());
    if (::rename(FTemp.constData(), FTarget.constData()) != 0)
        throw EOSError(errno, Target);
    FDone = true;
}

} // namespace TransferLocal
