#pragma once

// Local file work of the transfer run. Paths are the engine's local paths
// (LocalRoot + relative folder + name, "/"-separated); they go to the system
// through EncodeLocalFilename so names that are not valid UTF-8 survive.
//
// Nothing here follows a symbolic link that stands in place of a folder below
// the local root: the local scan does not enter such links, so a download into
// one would write outside the tree the user chose.

#include "KtxTypes.h"

#include <QFile>
#include <QString>

struct timespec;

namespace TransferLocal {

// A file time as the local scan shows it: a local date-time, to the nanosecond
// as far as a double carries it.
TDateTime LocalFileTime(const struct timespec &Time);
// Size and time of the file at FullPath as the local scan would read them;
// false when it is no regular file (a link is followed).
bool FileState(const QString &FullPath, qint64 &Size, TDateTime &Time);

// Creates LocalRoot (with parents) and the folders of RelPath below it.
// Raises when a part of RelPath exists as anything but a real folder.
void MakeFolders(const QString &LocalRoot, const QString &RelPath);

// Deletes the file at FullPath (LocalRoot + RelPath + name); false when that
// fails or a folder of RelPath is not a real folder.
bool DeleteFile(const QString &LocalRoot, const QString &RelPath, const QString &FullPath);
// True when FullPath is an existing file reached through real folders only.
bool FileExists(const QString &LocalRoot, const QString &RelPath, const QString &FullPath);
// Sets the last-write time (local date-time); raises when that fails.
void SetModifiedTime(const QString &FullPath, TDateTime Time);

// A local file open for reading; raises EOSError when it cannot be opened.
class TReadFile {
public:
    explicit TReadFile(const QString &Path);
    QIODevice &Device() { return FFile; }

private:
    QFile FFile;
};

// A new version of a local file, written to a temporary file in the same
// folder. Commit gives it the time and puts it in place of the file in one
// rename; without Commit the temporary file is removed and the old file stays.
// What a killed process left (".NAME.XXXXXX.veldrun-part") the local scan
// finds and the run removes: looking for it here would read the whole folder
// for every file.
class TReplaceFile {
public:
    explicit TReplaceFile(const QString &Path);
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile &) = delete;
    TReplaceFile &operator=(const TReplaceFile &) = delete;

    QIODevice &Device() { return FFile; }
    // Time 0 leaves the time of the new file as it is. Raises on failure, and
    // the old file then stays.
    void Commit(TDateTime Time);

private:
    QByteArray FTarget;
    QByteArray FTemp;
    QFile FFile;
    bool FDone = false;
};

} // namespace TransferLocal
