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
    QString PartMark;           // PartNames::PairMark of the run's pair of trees
};

// What an upload learnt besides its outcome.
struct TUploadNotes {
    // Why the server refused to rename this file's finished temporary upload,
    // after a second try and under a second temporary name; empty when not.
    QString RenameRefused;
    // It refused to rename a probe file of our own as well: the server
    // cannot rename, and the file is to be sent again directly.
    bool ServerCannotRename = false;
};

// Sends a file under a temporary name and renames it to its name, so that a
// cut upload never leaves a part under the final name. A direct upload (the
// server cannot rename) is checked by the size the server then reports, and
// what a failed one left is deleted when the connection still works.
// NoRenameKnown answers whether the run already knows that the server cannot
// rename; a refusal then needs no further tries.
TJobOutcome Upload(TCustomFtpClient &Ftp, const TUpload &Job, TLogger *Logger, const TProgressProc2 &Progress,
                   const std::function<bool()> &NoRenameKnown, TUploadNotes &Notes);

struct TDownload {
    QString LocalRoot;
    QString Path;       // relative folder of the file
    QString LocalPath;
    QString RemotePath;
    TDateTime RemoteDate = 0;
};

TJobOutcome Download(TCustomFtpClient &Ftp, const TDownload &Job, const TProgressProc2 &Progress);

} // namespace FileTransfer
