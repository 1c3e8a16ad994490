#pragma once

// The state of one run, shared by its local and its remote part.

#include "SyncEngine.h"

#include <vector>

class TRecordWriter;

// A file of the run that needs the server, and its row in the grid.
struct TSyncEngine::TRemoteJob {
    TFileNode *Node = nullptr;
    int Row = 0;
};

struct TSyncEngine::TRunContext {
    TFileAction DoOnly = acNone;
    qint64 Bytes = 0;    // to upload and download
    qint64 Files = 0;    // with an action
    int RemoteFiles = 0; // files that need the server
    TLogger *Logger = nullptr;
    // The sync record's batches of this run.
    TRecordWriter *Record = nullptr;
    int Errors = 0;
    // The server refused to rename a finished temporary upload: upload in place.
    bool DirectUploads = false;
    // Uploads to send again, directly, now that the server is known not to rename.
    std::vector<TRemoteJob> Again;
    // The run ended early: no connection was left.
    bool ConnectionGone = false;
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
