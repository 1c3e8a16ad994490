#pragma once

#include "Bib.h"

#include <QString>

#include <array>
#include <memory>
#include <span>

class TLogger;
class TSyncView;

// Counters of one statistics pass over the file list; all of them are computed
// afresh from the list by TSyncEngine::Statistics.
struct TSyncStatistics {
    qint64 Total = 0;                                   // nodes in the list
    std::array<qint64, FileActionCount> Count{};        // nodes per action
    std::array<qint64, FileActionCount> Bytes{};        // bytes per action
    qint64 LocalFiles = 0;                              // nodes whose local file exists
    qint64 LocalBytes = 0;                              // sum of LocalSize
    qint64 RemoteFiles = 0;                             // nodes with a remote name
    qint64 RemoteBytes = 0;                             // sum of RemoteSize

    // Files that have something to do: every node whose action is not acNone.
    qint64 Active() const { return Total - Count[acNone]; }
    // Bytes that the run will move over the wire (uploads and downloads).
    qint64 TransferBytes() const { return Bytes[acPump] + Bytes[acSuck]; }
};

// The synchronisation engine: scans, proposal, statistics, transfer run and
// comparison, free of any widget. It reaches the screen only through TSyncView.
//
// State (one engine per window; everything runs on one thread):
//  - FileList holds the files of the last comparison. A comparison clears and
//    refills it; between comparisons only node actions and results change.
//  - CurProfile is the current profile or null; it is replaced only while
//    TransferRunning is false.
//  - TransferRunning is true from the start to the end of a comparison or a run.
//    While it is true no other comparison or run may start and the profile must
//    not change.
//  - CancelAction is reset when a comparison or a run starts and set by the
//    view's cancel command; the remote scan, the progress callback and the run's
//    file loop poll it. The local scan does not.
class TSyncEngine {
public:
    explicit TSyncEngine(TSyncView &View);
    ~TSyncEngine();
    TSyncEngine(const TSyncEngine &) = delete;
    TSyncEngine &operator=(const TSyncEngine &) = delete;

    TFileList FileList;
    std::unique_ptr<THomeProfile> CurProfile;
    bool TransferRunning = false;
    bool CancelAction = false;

    TSyncView &View() const { return FView; }

    // Adds a node for every file below Root + Dir (Root ends with "/", Dir is
    // relative, "/"-separated, ending with "/" or empty). Needs CurProfile.
    // Unreadable entries are logged as warnings and skipped; nothing throws for
    // a file system error.
    void LoadLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger);

    // Sets the proposed action of every node (uses CurProfile's DeleteRemote;
    // without a profile it counts as off).
    void ProposeActions();

    TSyncStatistics Statistics() const;

    // The action a node takes when the user asks for Action: the node's current
    // action when its files do not allow Action.
    static TFileAction AcceptedAction(const TFileNode &Node, TFileAction Action);
    // Applies Action to Nodes by the rule of AcceptedAction.
    static void SetFileActions(std::span<TFileNode *const> Nodes, TFileAction Action);

private:
    TSyncView &FView;

    // ---- remote scan, clock offset, transfer run, comparison ----------------
};
