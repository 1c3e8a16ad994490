// The local half of a comparison: reading the local tree into FileList.

#include "SyncEngine.h"

#include "ComparisonPicture.h"
#include "KtxLogger.h"
#include "SyncView.h"
#include "TransferLocal.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {


// An open directory stream, closed (with its descriptor) on every way out.
class TDirHandle {
public:
    explicit TDirHandle(DIR *Dir) : FDir(Dir) {}
    ~TDirHandle()
    {
        if (FDir)
            ::closedir(FDir);
    }
    TDirHandle(const TDirHandle &) = delete;
    TDirHandle &operator=(const TDirHandle &) = delete;
    DIR *Get() const { return FDir; }
    explicit operator bool() const { return FDir != nullptr; }

private:
    DIR *FDir;
};

class TLocalScan {
public:
    TLocalScan(TComparisonPicture &Picture, std::function<bool()> Cancelled, TFileList &List,
               const THomeProfile &Profile, TLogger *Logger, bool LogDirs, const QString &Root)
        : FPicture(Picture), FCancelled(std::move(Cancelled)), FList(List), FProfile(Profile), FLogger(Logger),
          FLogDirs(LogDirs), FRoot(Root)
    {
    }

    // Reads the folder Name (relative to ParentFd, or absolute) whose path
    // relative to the root is Dir, Depth folders below the start.
    // IsStart: the folder the scan starts in may itself be reached through a
    // link the user chose; below it no link to a folder is entered. When the
    // start itself cannot be opened, StartError holds why and nothing is
    // marked. Recursion is bounded by TSyncEngine::MaxFolderDepth.
    void Folder(int ParentFd, const char *Name, const QString &Dir, int Depth, bool IsStart = false);

    QString StartError;

private:
    struct TEntry {
        size_t NameOffset;
        unsigned char Type;
    };

    // Every name of the open folder D (but "." and ".."), read in one go.
    void ReadNames(DIR *D, const QString &Dir, std::string &Names, std::vector<TEntry> &Entries);
    // One entry of the folder open as Fd: a node, a subfolder read, or skipped.
    void Entry(int Fd, const char *RawName, unsigned char Type, const QString &Dir, int Depth);

    void Warn(const QString &Text, const QString &RelPath, int Error) const
    {
        TLogger::Log(FLogger,
                     Text + QDir::toNativeSeparators(FRoot + RelPath) + u" ("_s + qt_error_string(Error) + u')',
                     ltWarning);
    }
    // What we could not read is not absent: the other side's copies of it
    // must not be deleted or overwritten.
    void Unreadable(const QString &RelPath) { FPicture.MarkUnreadable(RelPath, u"lokal: "_s + FRoot + RelPath); }

    TComparisonPicture &FPicture;
    std::function<bool()> FCancelled;
    TFileList &FList;
    const THomeProfile &FProfile;
    TLogger *FLogger;
    bool FLogDirs;
    QString FRoot;
};

void TLocalScan::Folder(int ParentFd, const char *Name, const QString &Dir, int Depth, bool IsStart)
{
    if (FProfile.SkipDir(Dir) || FCancelled())
        return;
    if (Depth > TSyncEngine::MaxFolderDepth) {
        TLogger::Log(FLogger,
                     u"Ordner zu tief verschachtelt (mehr als "_s + QString::number(TSyncEngine::MaxFolderDepth) +
                         u" Ebenen), nicht gelesen: "_s + QDir::toNativeSeparators(FRoot + Dir),
                     ltError);
        Unreadable(Dir);
        return;
    }
    if (FLogDirs)
        TLogger::Log(FLogger, u"Lese /"_s + Dir, ltAction);

    // O_NOFOLLOW: a folder swapped for a link after it was listed is not entered.
    const int Fd = ::openat(ParentFd, Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (IsStart ? 0 : O_NOFOLLOW));
    const TDirHandle D(Fd < 0 ? nullptr : ::fdopendir(Fd));
    if (!D) {
        const int Error = errno;
        if (Fd >= 0)
            ::close(Fd);
        if (IsStart) {
            StartError = qt_error_string(Error);
            return;
        }
        Warn(u"Ordner nicht lesbar, nichts darin wird abgeglichen: "_s, Dir, Error);
        Unreadable(Dir);
        return;
    }

    // The whole listing first, then the entries: the recursion below keeps one
    // descriptor per level open, never a half-read directory stream.
    if (!Dir.isEmpty())
        FPicture.AddFolder(false, Dir);
    std::string Names;
    std::vector<TEntry> Entries;
    ReadNames(D.Get(), Dir, Names, Entries);
    for (const TEntry &E : Entries)
        Entry(Fd, Names.data() + E.NameOffset, E.Type, Dir, Depth);
}

void TLocalScan::ReadNames(DIR *D, const QString &Dir, std::string &Names, std::vector<TEntry> &Entries)
{
    errno = 0;
    while (const dirent *E = ::readdir(D)) {
        const char *N = E->d_name;
        if (N[0] == '.' && (N[1] == 0 || (N[1] == '.' && N[2] == 0)))
            continue;
        Entries.push_back({Names.size(), E->d_type});
        Names.append(N);
        Names.push_back('\0');
    }
    if (errno != 0) {
        Warn(u"Ordner nicht vollständig lesbar, nichts darin wird abgeglichen: "_s, Dir, errno);
        Unreadable(Dir);
    }
}

void TLocalScan::Entry(int Fd, const char *RawName, unsigned char Type, const QString &Dir, int Depth)
{
    const QString FileName = DecodeLocalFilename(QByteArrayView(RawName));
    bool IsFolder = Type == DT_DIR;
    struct stat St {};
    if (!IsFolder) {
        // A leftover of an interrupted download is ours, not the user's file.
        if (FileName.startsWith(u'.') && FileName.endsWith(TSyncEngine::PartSuffix)) {
            // ".NAME.XXXXXX.veldrun-part"
            const qsizetype Tail = 7 + TSyncEngine::PartSuffix.size();
            const QString Owner = FileName.size() > Tail + 1 ? FileName.mid(1, FileName.size() - 1 - Tail) : QString();
            FPicture.AddLeftover(false, {Dir, FileName, Owner, false});
            return;
        }
        if ((Type == DT_REG || Type == DT_LNK) && FProfile.SkipExtension(FileName))
            return;
        if (::fstatat(Fd, RawName, &St, AT_SYMLINK_NOFOLLOW) != 0) {
            Warn(u"Datei nicht lesbar, übersprungen: "_s, Dir + FileName, errno);
            Unreadable(Dir + FileName);
            return;
        }
        if (S_ISLNK(St.st_mode)) {
            // A link to a file is read as that file. A link to a folder is
            // not followed: it could loop or lead out of the root.
            if (::fstatat(Fd, RawName, &St, 0) != 0) {
                Warn(u"Verknüpfung ohne lesbares Ziel, übersprungen: "_s, Dir + FileName, errno);
                FPicture.MarkLocalSkipped(Dir + FileName);
                return;
            }
            if (S_ISDIR(St.st_mode)) {
                TLogger::Log(FLogger,
                             u"Verknüpfung auf einen Ordner nicht verfolgt: "_s +
                                 QDir::toNativeSeparators(FRoot + Dir + FileName),
                             ltInfo);
                FPicture.MarkLocalSkipped(Dir + FileName + u'/');
                return;
            }
        }
        if (S_ISDIR(St.st_mode)) {
            IsFolder = true; // the file system gave no type in the listing
        } else if (!S_ISREG(St.st_mode)) {
            TLogger::Log(FLogger,
                         u"Keine gewöhnliche Datei, übersprungen: "_s + QDir::toNativeSeparators(FRoot + Dir + FileName),
                         ltInfo);
            FPicture.MarkLocalSkipped(Dir + FileName);
            return;
        }
    }

    if (IsFolder) {
        const QString Sub = Dir + FileName + u'/';
        if (FProfile.SkipFolderName(FileName) || FProfile.SkipDir(Sub))
            FPicture.MarkLeftOut(Sub);
        else
            Folder(Fd, RawName, Sub, Depth + 1);
        return;
    }
    if (Type != DT_REG && Type != DT_LNK && FProfile.SkipExtension(FileName))
        return;
    auto *Node = new TFileNode;
    Node->Filename = FileName;
    Node->Path = Dir; // shared by every node of this folder
    Node->LocalSize = St.st_size;
    Node->LocalDate = TransferLocal::LocalFileTime(St.st_mtim);
    FList.Add(Node);
}

} // namespace

bool TSyncEngine::LocalIgnoresCase(const QString &Root)
{
    // A name of the root with its letter case swapped: a file system that
    // ignores case opens the same file under it.
    const QByteArray Bytes = EncodeLocalFilename(Root);
    const TDirHandle D(::opendir(Bytes.isEmpty() ? "." : Bytes.constData()));
    if (!D)
        return false;
    int Looked = 0;
    while (const dirent *E = ::readdir(D.Get())) {
        if (++Looked > 256)
            break;
        const QString Name = DecodeLocalFilename(QByteArrayView(E->d_name));
        QString Swapped = Name;
        for (QChar &C : Swapped)
            C = C.isUpper() ? C.toLower() : C.toUpper();
        if (Swapped == Name)
            continue;
        struct stat A {}, B {};
        const int Fd = ::dirfd(D.Get());
        if (::fstatat(Fd, E->d_name, &A, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (::fstatat(Fd, EncodeLocalFilename(Swapped).constData(), &B, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
    }
    return false;
}

bool TSyncEngine::LoadLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger, QString *Error)
{
    if (!CheckIdle("LoadLocalFiles")) {
        if (Error)
            *Error = QStringLiteral("ein Vergleich oder eine Übertragung läuft");
        return false;
    }
    return ScanLocalFiles(Root, Dir, Logger, Error);
}

bool TSyncEngine::ScanLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger, QString *Error)
{
    const THomeProfile Defaults;
    const THomeProfile &Profile = FCurProfile ? *FCurProfile : Defaults;
    QString D = Dir;
    if (!D.isEmpty() && !D.endsWith(u'/'))
        D += u'/';
    // With Lowercase the node paths keep the case found on disk: on a file
    // system that tells case apart, a lower-cased path would name no local
    // file. The upload lower-cases the remote name itself.
    TLocalScan Scan(FPicture, [this] { return Cancelled(); }, FFileList, Profile, Logger, FView.LogLocalDirs(), Root);
    const QByteArray Start = EncodeLocalFilename(Root + D);
    Scan.Folder(AT_FDCWD, Start.isEmpty() ? "." : Start.constData(), D, int(D.count(u'/')), true);
    if (Error)
        *Error = Scan.StartError;
    return Scan.StartError.isEmpty();
}

QString TSyncEngine::LocalRootProblem(const QString &Root)
{
    const QString Shown = u"Der lokale Stammordner \u201E"_s + QDir::toNativeSeparators(Root) + u"\u201C"_s;
    const QByteArray Bytes = EncodeLocalFilename(Root);
    struct stat St {};
    if (Bytes.isEmpty() || ::stat(Bytes.constData(), &St) != 0) {
        const int Error = Bytes.isEmpty() ? ENOENT : errno;
        if (Error == ENOENT || Error == ENOTDIR)
            return Shown + u" existiert nicht. Ist der Pfad richtig und das Laufwerk eingehängt?"_s;
        return Shown + u" kann nicht gelesen werden ("_s + qt_error_string(Error) + u")."_s;
    }
    if (!S_ISDIR(St.st_mode))
        return Shown + u" ist kein Ordner."_s;
    const int Fd = ::open(Bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0)
        return Shown + u" kann nicht gelesen werden ("_s + qt_error_string(errno) + u")."_s;
    ::close(Fd);
    return QString();
}
