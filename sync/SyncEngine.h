#pragma once

#include "Bib.h"
#include "ProfileLock.h"
#include "SyncRecord.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <span>

class TCustomFtpClient;
class TLogger;
class TOperationLogger;
class TRelayLogger;
class TSyncView;

namespace FileTransfer {
struct TDownload;
struct TOutcome;
struct TUpload;
} // namespace FileTransfer

namespace SyncEngineOperation {
class TGuard;
class TProfileScope;
class TRecordWriter;
} // namespace SyncEngineOperation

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
    qint64 Conflicts = 0;                               // conflicts nobody chose an action for

    // Files that have something to do: every node whose action is not acNone.
    qint64 Active() const { return Total - Count[acNone]; }
    // Bytes that the run will move over the wire (uploads and downloads).
    qint64 TransferBytes() const { return Bytes[acPump] + Bytes[acSuck]; }
};

// The synchronisation engine: scans, proposal, statistics, transfer run and
// comparison, free of any widget. It reaches the screen only through TSyncView.
// Its state is its own: front ends read it through the const accessors and
// change it only through the operations below, which refuse what the state
// machine does not allow.
//
// State (one engine per window; the engine and its file list live on one
// thread, the engine thread; only a connection pool's workers run elsewhere):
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
//
// Operation states (SyncEngineOperation::TGuard moves between them):
//
//   Idle ──CompareDirectories, password known──▶ Comparing
//   Comparing ──scan done | connect failed | cancel | exception──▶ Idle
//   Idle ──DoIt, something to do──▶ Running
//   Running ──loop done | connect failed | exception──▶ Idle
//
// Sub-states with several connections (CurProfile->Connections > 1):
//
//   Comparing ──clock offset measured──▶ Comparing/Pooled ──queue empty | root
//       unreadable | connection lost | cancel──▶ Comparing
//   Running ──local actions done, two or more remote files──▶ Running/Pooled
//       ──all booked | no connection left | cancel──▶ Running
//
//   1. TransferRunning is true exactly in Comparing and Running. Neither state is
//      entered from another operation: a command pumped in from the event loop
//      while TransferRunning is set is refused (the view disables it as well).
//   2. In Comparing and Running the operation owns one logger (View().MakeLogger)
//      and one client; every way out, exceptions included, frees both and clears
//      TransferRunning before anything else sees the engine.
//   3. CancelAction is cleared on entering Comparing or Running and set only by
//      RequestCancel (or a view's CheckCancel); it stays set in Idle until the next
//      operation starts.
//   4. AllFileSize is set only in Running and back to 0 once the run has reported
//      its end (ClearProgress); ShowProgress shows nothing while it is 0.
//   5. The log file part of the operation's logger is reached only through the
//      operation (OperationFileLogger), and only while it lives.
//   6. The profile, the file list's membership and order, and node actions that
//      are still to be carried out change only in Idle (CheckIdle).
//   7. Pooled: a TConnectionPool lives inside the operation; the operation's
//      client is its first worker and no other code touches that client until
//      the pool has stopped. Workers see plain jobs and their own client only:
//      FileList, the view, the profile and the operation's logger are reached
//      on the engine thread alone, where the pool's Pump runs every job's Done
//      part (listings merged, results booked through EndFile or as the serial
//      run books deletions). Workers log into relay loggers that Pump empties.
//   8. Pooled: the clients' cancel check reads the pool's atomic flag, which
//      Pump sets from Cancelled(); no worker calls the view. The engine thread
//      waits only in Pump, which runs View().ProcessEvents at least every 50 ms.
//   9. The operations that refuse during Comparing or Running (SetProfile,
//      SetMaxDelete, SetFileActions, SortFileList, RevertFileList, AddFiles,
//      ClearFileList, LoadLocalFiles, ProposeActions, the commands) refuse in
//      the pooled sub-states as well: TransferRunning stays set throughout.
//  10. The sync record (Record) is the one of CurProfile as it was at the last
//      comparison: SetProfile and ForgetRecord close it. It is written after a
//      comparison only when that comparison was complete, and by a run only for
//      files whose result is "OK" (RecordFileResult, the one place that does).
//
// Local and remote paths are checked before any action: a node whose folder or
// name would lead outside LocalRoot or RemoteRoot is never acted on.
class TSyncEngine {
public:
    explicit TSyncEngine(TSyncView &View);
    ~TSyncEngine();
    TSyncEngine(const TSyncEngine &) = delete;
    TSyncEngine &operator=(const TSyncEngine &) = delete;

    // Folders deeper than this below a root are not read (a server that lists
    // a folder inside itself would otherwise never end).
    static constexpr int MaxFolderDepth = 128;
    // Deletion guard of runs nobody has looked at (F9, --auto): it trips when
    // a side would lose more than half of its files and at least
    // MassDeletionMinimum of them; with MaxDelete >= 0 instead when the run
    // would delete more than MaxDelete files in all.
    static constexpr int MassDeletionMinimum = 10;
    // Ends of temporary upload names; never shown as remote files.
    static inline const QString PartSuffix = QStringLiteral(".veldrun-part");

    // What the last comparison and run came to, for front ends that report it.
    struct TRunOutcome {
        bool Started = false;        // got past the nothing-to-do check and the password
        bool ConnectFailed = false;
        int Errors = 0;
        bool Cancelled = false;
        bool GuardTripped = false;   // the deletion guard stopped the automatic run
        bool ConnectionLost = false; // the run ended early: the connection was gone
        QString Summary;             // the summary text (also when only beeped)
    };

    // Reading the state.
    TSyncView &View() const { return FView; }
    const TFileList &FileList() const { return FFileList; }
    const THomeProfile *CurProfile() const { return FCurProfile.get(); }
    bool TransferRunning() const { return FTransferRunning; }
    bool CancelAction() const { return FCancelAction; }
    qint64 MaxDelete() const { return FMaxDelete; }
    bool LastLockRefused() const { return FLastLockRefused; } // the last command found the profile locked
    bool LastCompareOk() const { return FLastCompareOk; }
    int LastCompareActive() const { return FLastCompareActive; } // files with an action after the last comparison
    const TRunOutcome &LastRun() const { return FLastRun; }
    // Display names of what could not be read in the last comparison.
    const QStringList &UnreadableFolders() const { return FUnreadableFolders; }
    bool IsUnreadable(const TFileNode &Node) const;
    TSyncStatistics Statistics() const;
    // The counts of a tripped guard for the view's question; empty when the
    // proposal in FileList passes.
    QString DeletionGuardText() const;
    // The sync record of the last comparison, or null (none yet, or it could
    // not be opened: the comparison then proposed as without a record).
    const TSyncRecord *Record() const { return FRecord.get(); }
    // True while this engine holds the profile lock (TProfileLock).
    bool ProfileLocked() const { return FProfileLock.Held(); }

    // Changing the state. Each is refused (false, nothing changed) while a
    // comparison or a run is going.
    bool SetProfile(std::unique_ptr<THomeProfile> Profile);
    bool SetMaxDelete(qint64 Value);
    // Removes the current profile's sync record ("Sync-Gedächtnis löschen"); the
    // next comparison proposes as without one.
    bool ForgetRecord();
    // Applies Action to Nodes (nodes of FileList) by the rule of AcceptedAction:
    // the run would carry out whatever a pending node says when it gets there.
    bool SetFileActions(std::span<const TFileNode *const> Nodes, TFileAction Action);
    // Orders FileList by By (SortBy and SortDesc follow), or reverses its order.
    bool SortFileList(TSortBy By, bool Desc);
    bool RevertFileList();
    // Moves the nodes of Files to the end of FileList; Files stays empty. For
    // lists built elsewhere (tests, benchmarks).
    bool AddFiles(TFileList &Files);
    bool ClearFileList();
    // Done is done: a node whose result is "OK" gets acNone, so starting again
    // retries only what failed or was not reached. Allowed during a run too:
    // the run has finished with a node once it has reported its result.
    bool ClearDoneAction(const TFileNode &Node);
    // The cancel command (the view logs "ABBRUCH ANGEFORDERT" itself).
    void RequestCancel() { FCancelAction = true; }
    // Polls the view's cancel request; true once the user asked to cancel.
    bool Cancelled();
    // Progress display to nothing (invariant 4); ignored during a run.
    void ClearProgress();

    // Commands. Each is refused while another one is going.
    // The compare command; with Automagic it runs the actions at once when any.
    void DoComparison(bool Automagic);
    // Connects, scans both trees, measures the offset and proposes actions. False
    // when the password prompt was cancelled, the connection failed or the user
    // cancelled.
    bool CompareDirectories();
    // Carries out the actions of FileList (only those equal to DoOnly unless it is
    // acNone) over CurProfile->Connections connections (1: one after the other).
    void DoIt(TFileAction DoOnly, bool ShowMsgBoxWhenOK);

    // Steps of a comparison, also run on their own by tests and benchmarks
    // (LoadLocalFiles and ProposeActions only in Idle).
    // Adds a node for every file below Root + Dir (Root ends with "/", Dir is
    // relative, "/"-separated, ending with "/" or empty). Needs CurProfile.
    // Unreadable folders and files are logged as warnings and remembered as
    // unreadable (see MarkUnreadable); nothing throws for a file system error.
    // False when Root + Dir itself cannot be read; Error then says why.
    bool LoadLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger, QString *Error = nullptr);
    // A folder (relative, ending with "/") or file that one side could not
    // read in this comparison. A folder we could not read is not an empty
    // folder: no node at or below it gets an action, in either direction.
    // Display is the name shown in the report.
    void MarkUnreadable(const QString &RelPath, const QString &Display);
    // A local folder (ending with "/") or file the scan passed over on purpose
    // (a name rule, a link to a folder, no regular file). The sync record does
    // not read what the server has there as deleted locally.
    void MarkLocalSkipped(const QString &RelPath);
    // Sets the proposed action of every node (uses CurProfile's DeleteRemote;
    // without a profile it counts as off). With a sync record open, a file it
    // knows is held against it (DecideWithRecord); conflicts get acNone, the
    // Conflict flag and their text as TransferResult.
    void ProposeActions();

    // Why a local root cannot serve a comparison (missing, not a folder,
    // unreadable); empty when it can.
    static QString LocalRootProblem(const QString &Root);
    // The action a node takes when the user asks for Action: the node's current
    // action when its files do not allow Action.
    static TFileAction AcceptedAction(const TFileNode &Node, TFileAction Action);
    // What a comparison that left Conflicts conflicts says about them.
    static QString ConflictText(qint64 Conflicts);
    // The clock offset label: "L = R", "L = R+5 min", "L = R–2 min".
    static QString TimeSlipText(double TimeSlip);
    // Builds the logger of one operation for a view's MakeLogger: the view's pane
    // logger (may be null) and, when FileLogOn, a file logger on "FTP-Protokoll.txt"
    // in the settings folder.
    static std::unique_ptr<TOperationLogger> BuildOperationLogger(std::unique_ptr<TLogger> PaneLogger,
                                                                 bool FileLogOn);

private:
    friend class SyncEngineOperation::TGuard;
    friend class SyncEngineOperation::TProfileScope;
    struct TRunContext;

    // Checks the invariants that hold in every state (Q_ASSERT) and answers
    // whether the engine is Idle. A second operation started from a pumped
    // event is refused (and reported as a program fault, Where naming it)
    // rather than allowed to clear the list under the running one.
    bool CheckIdle(const char *Where) const;
    void AssertState() const;

    // LoadLocalFiles without the state check, for the comparison itself.
    bool ScanLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger, QString *Error);
    // Lists Root + Dir, completes or adds a node per listed file, recurses into
    // folders. Remote times with a time of day get TimeSlip (days) added.
    void LoadRemoteFiles(const QString &Root, const QString &Dir, TCustomFtpClient &Ftp,
                         TLogger *Logger, double TimeSlip);
    // The same over CurProfile->Connections connections (Ftp, connected, is
    // the first; FtpLogger its logger): folders are listed from a shared
    // queue and merged here, on the engine thread. Raises ERemote when the
    // root cannot be read or a connection is lost (FScanConnectionLost).
    void LoadRemoteFilesParallel(const QString &Root, TCustomFtpClient &Ftp, TRelayLogger &FtpLogger,
                                 TLogger *Logger, double TimeSlip);
    // Whether Root + Dir is to be listed (not skipped, not too deep: that is
    // reported and remembered as unreadable).
    bool RemoteFolderWanted(const QString &Root, const QString &Dir, TLogger *Logger);
    void RemoteFolderUnreadable(const QString &Root, const QString &Dir, const QString &Why, TLogger *Logger);
    // Completes or adds a node per listed file; OnFolder gets each subfolder.
    void MergeRemoteListing(const QString &Root, const QString &Dir, TDirList &List, double TimeSlip,
                            const std::function<void(const QString &SubDir)> &OnFolder);
    // What a connection pool needs to make and connect its further clients.
    std::function<std::unique_ptr<TCustomFtpClient>(TLogger *)> PoolClientMaker(const TCustomFtpClient &First) const;
    std::function<bool(TCustomFtpClient &)> PoolConnector() const;
    // Measures local clock minus server clock in days with a test file; 0 on failure.
    double CalcTimeSlip(TCustomFtpClient &Ftp, TLogger *Logger);
    void ReportUnreadable();
    // The proposal of a file the record does not know (or without a record).
    static TFileAction ProposalWithoutRecord(const TFileNode &Node, bool DeleteRemote);
    // Decides Node by the record, or by ProposalWithoutRecord where the record
    // leaves it open. Notes the entry the node stands for in FNextRecord.
    void ProposeWithRecord(TFileNode &Node, bool DeleteRemote);
    // Node's old entry (if any) stays in the record.
    void KeepRecordEntry(const TFileNode &Node);
    // Opens CurProfile's sync record for a comparison; on failure logs a
    // warning and goes on without one.
    void OpenRecord(TLogger *Logger);
    // After a complete comparison: the record holds what is in sync now.
    void SaveComparisonRecord();
    // The record's part of a run: puts or removes Node's entry once its result
    // is "OK". The one place where a run touches the record.
    // Called wherever a run books a file's result, serial or pooled.
    void RecordFileResult(const TFileNode &Node, TFileAction Action, TRunContext &Run);
    // Full is a lower-cased relative file path; FolderEnd the length of its folder part.
    bool IsUnreadablePath(const QString &Full, qsizetype FolderEnd) const;
    bool IsLocalSkippedPath(const QString &Full, qsizetype FolderEnd) const;
    // The file's entry is kept although no node shows it: a folder above it
    // could not be read, is ignored, or was passed over by the local scan.
    bool KeepsUnseenEntry(const QString &RelPath);
    // A client for CurProfile that asks Cancelled() in its blocking waits.
    std::unique_ptr<TCustomFtpClient> MakeClient(TLogger *Logger);
    // The log file part of the running operation's logger, or none.
    TLogger *OperationFileLogger() const;

    // One upload, download, deletion or time sync; returns the node's result text
    // and counts errors.
    QString RunAction(TFileNode &Node, TRunContext &Run);
    QString Upload(TFileNode &Node, TRunContext &Run);
    QString Download(TFileNode &Node, TRunContext &Run);
    // Parts of a transfer that stay on the engine thread.
    void MakeRemoteFolders(const TFileNode &Node, TCustomFtpClient &Ftp, TRunContext &Run);
    FileTransfer::TUpload UploadJob(const TFileNode &Node, const TRunContext &Run) const;
    FileTransfer::TDownload DownloadJob(const TFileNode &Node) const;
    void DirectUploadsFromNow(const QString &Why, TRunContext &Run);
    void UploadDone(TFileNode &Node, const FileTransfer::TOutcome &Out);
    // More than one file to move or delete on the server, and more than one
    // connection allowed.
    bool WantsParallelRun(TFileAction DoOnly) const;
    // The run's remote work over a connection pool (see ConnectionPool.h).
    void RunParallel(TFileAction DoOnly, TRunContext &Run);
    static bool ConnectionIsGone(const TCustomFtpClient &Ftp);
    // Around one upload or download: progress and the run's byte total; a
    // failure that the user's cancel caused gives "Abgebrochen" and is no error.
    void BeginFile(qint64 Size);
    // Counts a finished file of the run, whichever way it was carried out.
    void FileFinished();
    QString EndFile(bool Ok, QString Result, TRunContext &Run);
    // After a lost connection: true when the run may go on.
    bool Reconnect(TRunContext &Run);
    QString FilenameCase(const QString &Name) const;
    // The clients' progress callback during a run.
    void Progress(const QString &Action, int CurrentPos, int MaxPos, bool &WannaCancel);
    // Pump: also run the event loop once (not from inside a finished job's callback).
    void ShowProgress(qint64 BytesTransferred, bool Pump = true);

    TSyncView &FView;
    TFileList FFileList;
    std::unique_ptr<THomeProfile> FCurProfile;
    bool FTransferRunning = false;
    bool FCancelAction = false;
    // The operation in progress (set by its guard), for its file logger.
    const SyncEngineOperation::TGuard *FOperation = nullptr;
    // Held while a command of this engine works on CurProfile.
    TProfileLock FProfileLock;
    qint64 FMaxDelete = -1;
    QSet<QString> FUnreadable;       // lower-cased relative paths, see MarkUnreadable
    QStringList FUnreadableFolders;
    // Local folders the scan passed over by name (hidden, "Ignore Dir Start")
    // or as links, lower-cased relative paths: what the server has there is
    // not deleted locally.
    QSet<QString> FLocalSkipped;
    std::unique_ptr<TSyncRecord> FRecord;
    // Filled by ProposeActions for SaveComparisonRecord: fresh entries, and
    // the old ones that nodes still stand for.
    TSyncRecordEntries FNextRecord;
    int FRemoteLeftovers = 0;        // temporary upload names the remote scan passed over
    bool FScanConnectionLost = false; // the parallel scan ended because a connection was lost

    bool FLastLockRefused = false;
    bool FLastCompareOk = false;
    int FLastCompareActive = 0;
    TRunOutcome FLastRun;

    // Progress of a run.
    qint64 FCurFileSize = 0;
    qint64 FCurFileMoved = 0; // most bytes the current file's progress reported
    qint64 FAllFileSize = 0;
    qint64 FAllXferred = 0;
    qint64 FInFlight = 0;     // bytes of other transfers running at the same time
    qint64 FFilesAll = 0;     // files the run acts on
    qint64 FFilesDone = 0;    // of them, finished (well or not)
    TDateTime FStartTime = 0;
};
