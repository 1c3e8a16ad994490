#pragma once

// Small file utilities and the errors that carry the operating system's code.

#include "KtxTypes.h"

#include <QString>

// An operating-system call failed. The message is the system's text for
// the error code, followed by the path it concerns.
class EOSError : public Exception {
public:
    EOSError(int ErrorCode, const QString &Path);
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Opening, writing or closing a file failed (the log file, for instance).
class EInOutError : public EOSError {
public:
    using EOSError::EOSError;
};

// The file name without folder and without the last "." and what follows
// it; the whole name when it has no "."; empty for an empty path.
QString FileBaseName(const QString &Path);

// Sets the last-write time of an existing file to Time, a local date-time;
// the access time stays. Raises EOSError for an empty or malformed path, a
// missing folder or file, a folder in place of the file, and when the
// system refuses the change (the file belongs to another user, a read-only
// file system), so a caller never reports a time as set that was not.
void SetFileModifiedTime(const QString &Path, TDateTime Time);

// The local date-time of a file's last modification; 0 when it cannot be read.
TDateTime FileModifiedTime(const QString &Path);
