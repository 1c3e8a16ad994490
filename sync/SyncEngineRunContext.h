#pragma once

// The state of one run, shared by its serial and its parallel loop.

#include "SyncEngine.h"

#include <QSet>
#include <QString>

class TRelayLogger;

struct TSyncEngine::TRunContext {
    TCustomFtpClient *Ftp = nullptr;
    TLogger *Logger = nullptr;
    TRelayLogger *ClientLogger = nullptr; // the logger Ftp logs into
    // Remote folders MkDir was tried for in this run (created or refused alike:
    // a refused folder usually exists, and asking again would not change that).
    QSet<QString> Folders;
    int Errors = 0;
    // The server refused to rename a finished temporary upload: upload in place.
    bool DirectUploads = false;
    // A lost connection is made again once per run; the second loss ends it.
    bool Reconnected = false;
    bool ConnectionGone = false;
    // The sync record's batches of this run (RecordFileResult), or null.
    SyncEngineOperation::TRecordWriter *Record = nullptr;
};

namespace SyncEngineRun {

// Names the local scan could not decode as UTF-8 carry their raw bytes as
// lone surrogates (DecodeLocalFilename); on the server they would arrive
// under another name.
inline bool IsUndecodable(const QString &Name)
{
    for (qsizetype I = 0; I < Name.size(); ++I) {
        const QChar C = Name.at(I);
        if (C.isLowSurrogate() && (I == 0 || !Name.at(I - 1).isHighSurrogate()))
            return true;
        if (C.isHighSurrogate() && (I + 1 == Name.size() || !Name.at(I + 1).isLowSurrogate()))
            return true;
    }
    return false;
}

} // namespace SyncEngineRun
