#pragma once

// One upload or download with the run's safety rules (temporary remote name
// and rename, atomic local replacement), on the pool worker that owns the
// client. Only plain data goes in and out; the engine books the outcome. A
// failure comes back as Failed; the caller tells a lost connection or a
// cancel from it.

#include "JobOutcome.h"
#include "KtxFtpClient.h"

#include <QString>

#include <functional>

class TLogger;

namespace FileTransfer {

struct TUpload {
    QString LocalPath;
    QString Target;            // the remote name, case rule applied
    bool DirectUploads = false; // the server does not rename: send under Target
    bool PartLeftover = false;  // a temporary name of an earlier run exists
};

// RenameRefused(Why) is called when the server refuses to rename the finished
// temporary file (not a lost connection), before the file is sent again
// under its name; from then on the run uploads directly.
TJobOutcome Upload(TCustomFtpClient &Ftp, const TUpload &Job, TLogger *Logger, const TProgressProc2 &Progress,
                const std::function<bool()> &Cancelled, const std::function<void(const QString &Why)> &RenameRefused);

struct TDownload {
    QString LocalRoot;
    QString Path;       // relative folder of the file
    QString LocalPath;
    QString RemotePath;
    TDateTime RemoteDate = 0;
    QString Shown;      // Path + Filename, for the log
};

TJobOutcome Download(TCustomFtpClient &Ftp, const TDownload &Job, TLogger *Logger, const TProgressProc2 &Progress);

} // namespace FileTransfer
