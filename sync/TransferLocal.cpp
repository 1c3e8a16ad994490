#include "TransferLocal.h"

#include "Bib.h"
#include "KtxFiles.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace TransferLocal {

namespace {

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
    SetFileModifiedTime(FullPath, Time);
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
        const mode_t Mask = ::umask(0);
        ::umask(Mask);
        Mode = 0666 & ~Mask;
    }
    if (!FFile.flush() || ::fchmod(FFile.handle(), Mode) != 0)
        throw EOSError(errno, Target);
    FFile.close();
    if (FFile.error() != QFileDevice::NoError)
        throw Exception(u"Kann "_s + Target + u" nicht schreiben: "_s + FFile.errorString());
    if (Time != 0)
        SetFileModifiedTime(DecodeLocalFilename(FTemp), Time);
    if (::rename(FTemp.constData(), FTarget.constData()) != 0)
        throw EOSError(errno, Target);
    FDone = true;
}

} // namespace TransferLocal
