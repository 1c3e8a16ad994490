#pragma once

#include "Bib.h"
#include "ComparisonPicture.h"
#include "JobOutcome.h"
#include "ProfileLock.h"
#include "RecordSession.h"
#include "RunProgress.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TConnectionPool;
class TCustomFtpClient;
class TLogger;
class TOperationLogger;
class TSyncView;

namespace SyncEngineOperation {
class TGuard;
class TProfileScope;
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
// comparison, free of any widget. It reaches the screen, messages and
// questions included, only through TSyncView. Its state is its own: front
// ends read it through the const accessors and change it only through the
// operations below, which refuse what the state machine does not allow.
// Its parts live in their own files: the comparison's picture
// (TComparisonPicture), the sync record's session (TRecordSession), the run's
// progress (TRunProgress), the connections (TConnectionPool).
//
// State (one engine per window; the engine, its file list and its parts live
// on the engine thread; only a connection pool's workers run elsewhere, see
// docs/threads.md):
//  - FileList holds the files of the last comparison. A comparison clears and
//    refills it; between comparisons only node actions and results change.
//  - CurProfile is the current profile or null; it is replaced only while
//    TransferRunning is false.
//  - TransferRunning is true from the start to the end of a comparison or a run.
//    While it is true no other comparison or run may start and the profile must
//    not change.
//  - CancelAction is reset when a comparison or a run starts and set by the
//    view's cancel command; the scans, the pool and the run's loops poll it.
//
// Operation states (SyncEngineOperation::TGuard moves between them):
//
//   Idle ──CompareDirectories, password known──▶ Comparing
//   Comparing ──scan done | connect failed | cancel | exception──▶ Idle
//   Idle ──DoIt, something to do──▶ Running
//   Running ──all booked | connect failed | no connection left | cancel |
//       exception──▶ Idle
//
// Every remote scan and every run's remote part go through one connection
// pool of one to CurProfile->Connections connections (a run never opens more
// connections than it has files for the server).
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
//   4. The run's progress (TRunProgress) is active only in Running and stopped
//      once the run has reported its end (ClearProgress); ShowProgress shows
//      nothing while it is not active.
//   5. The log file part of the operation's logger is reached only through the
//      operation (OperationFileLogger), and only while it lives.
//   6. The profile, the file list's membership and order, and node actions that
//      are still to be carried out change only in Idle (CheckIdle).
//   7. The pool lives inside the operation; the operation's client is its
//      first worker and no other code touches that client until the pool has
//      stopped. Workers see plain jobs and their own client only: FileList,
//      the view, the profile and the operation's logger are reached on the
//      engine thread alone, where the pool's BookFinished runs every job's
//      Done part (listings merged, results booked through Book). Workers log
//      into relay loggers that BookFinished empties.
//   8. The clients' cancel check, while the pool lives, reads the pool's atomic
//      flag, which BookFinished sets from Cancelled(); no worker calls the view.
//      The engine thread waits only in BookFinished, which runs
//      View().ProcessEvents at least every 50 ms.
//   9. The sync record (TRecordSession) is the one of CurProfile as it was at
//      the last comparison: SetProfile and ForgetRecord close it. It is written
//      after a comparison only when that comparison was complete, and by a run
//      only for files whose outcome is ok (TRecordWriter::Book, called from
//      Book, the one place that books a result).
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
    // End of the name a replace moves the old remote file to until it is done.
    static inline const QString AsideSuffix = QStringLiteral(".veldrun-old");

    // What the last comparison and run came to, for front ends that report it.
    struct TRunOutcome {
        bool Started = false;        // got past the nothing-to-do check and the password
        bool ConnectFailed = false;
        int Errors = 0;
        bool Cancelled = false;
        bool GuardTripped = false;   // the deletion guard stopped the automatic run
        bool RecordUnusable = false; // the automatic run did not start: the record could not be used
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
    const QStringList &UnreadableFolders() const { return FPicture.UnreadableFolders(); }
    bool IsUnreadable(const TFileNode &Node) const;
    TSyncStatistics Statistics() const;
    // The counts of a tripped guard for the view's question; empty when the
    // proposal in FileList passes.
    QString DeletionGuardText() const;
    // What the emptied-side guard held back in the last comparison; empty
    // when it held nothing.
    const QString &EmptiedSideText() const { return FEmptiedText; }
    // The sync record of the last comparison, or null (none yet, or it could
    // not be opened: the comparison then proposed as without a record).
    const TSyncRecord *Record() const { return FRecordSession.Record(); }
    // Why the last comparison's record could not be used, for the user; empty
    // when it could (see TRecordSession::Problem).
    const QString &RecordProblem() const { return FRecordSession.Problem(); }
    // True while this engine holds the profile lock (TProfileLock).
    bool ProfileLocked() const { return FProfileLock.Held(); }

    // Changing the state. Each is refused (false, nothing changed) while a
    // comparison or a run is going.
    // A profile whose trees or ignore rules differ from those the file list
    // was compared for empties the list: it belongs to the other one.
    bool SetProfile(std::unique_ptr<THomeProfile> Profile);
    bool SetMaxDelete(qint64 Value);
    // Removes the sync record of the current profile's trees ("Sync-Gedächtnis
    // löschen"); the next comparison proposes as without one. Refused (told)
    // while another process holds the trees' lock.
    bool ForgetRecord();
    // Settles the open conflict Node with SettledAction; false when Node is no
    // open conflict or Choice cannot tell.
    bool SettleConflict(const TFileNode &Node, TConflictChoice Choice);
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
    // Done is done: a node whose outcome is ok gets acNone, so starting again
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
    // acNone): local ones on the engine thread, the rest over the operation's
    // pool. The summary is shown as a notice when ShowSummaryWhenOk, or when
    // something went wrong; otherwise the view beeps.
    void DoIt(TFileAction DoOnly, bool ShowSummaryWhenOk);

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
    // Sets the proposed action of every node (uses CurProfile's DeleteRemote;
    // without a profile it counts as off). With a sync record open, a file it
    // knows is held against it (DecideWithRecord); conflicts get acNone, the
    // Conflict flag and their text as TransferResult.
    void ProposeActions();

    // Why a local root cannot serve a comparison (missing, not a folder,
    // unreadable); empty when it can.
    static QString LocalRootProblem(const QString &Root);
    // Whether the file system of the local root ignores letter case: a name
    // found there with its case swapped opens the same file.
    static bool LocalIgnoresCase(const QString &Root);
    // What a comparison's picture depends on: both trees, who sees them, and
    // what is left out of them.
    static QString PictureKey(const THomeProfile &Profile);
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
    struct TRemoteJob;

    // Checks the invariants that hold in every state (Q_ASSERT) and answers
    // whether the engine is Idle. A second operation started from a pumped
    // event is refused (and reported as a program fault, Where naming it)
    // rather than allowed to clear the list under the running one.
    bool CheckIdle(const char *Where) const;
    void AssertState() const;
    // The profile's password, asked for when it has none and its login needs
    // one (not for the agent, nor for a key file without a passphrase);
    // false when the user cancelled or the key file cannot be used.
    bool EnsurePassword();
    bool EnsurePassphrase(THomeProfile &Profile);
    // The log file part of the running operation's logger, or none.
    TLogger *OperationFileLogger() const;

    // The comparison (SyncEngineCompare.cpp, LocalScan.cpp, SyncEngineRemote.cpp).
    // Forgets what the last comparison knew.
    void ClearPicture();
    bool RefuseComparison(const QString &Why);
    // Connects, reads both trees and measures the clock offset. Empty when
    // both were read; a refusal text when a root could not be; none when the
    // connection failed (the user was told).
    std::optional<QString> ScanBothSides(THomeProfile &Profile);
    // LoadLocalFiles without the state check, for the comparison itself.
    bool ScanLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger, QString *Error);
    QString ScanRemoteSide(SyncEngineOperation::TGuard &Guard, TLogger *Logger, double Offset);
    // Lists the folders below Root over Pool and merges them here, on the
    // engine thread. Remote times with a time of day get TimeSlip (days)
    // added. The outcome that ended the scan early: the root unreadable or a
    // connection lost.
    std::optional<TJobOutcome> ScanRemote(TConnectionPool &Pool, const QString &Root, TLogger *Logger,
                                          double TimeSlip);
    // Whether Root + Dir is to be listed (not skipped, not too deep: that is
    // reported and remembered as unreadable).
    bool RemoteFolderWanted(const QString &Root, const QString &Dir, TLogger *Logger);
    void RemoteFolderUnreadable(const QString &Root, const QString &Dir, const QString &Why, TLogger *Logger);
    // A file the upload lower-cased ("Lowercase") pairs with the one local
    // file whose lower-cased path is Dir + Name; null when none or several.
    TFileNode *LowercasedUpload(const QString &Dir, const QString &Name);
    void IndexLowercasePairs();
    // The guard against an emptied side (SyncEngineGuard.cpp). A deletion
    // whose only reason is that a folder on the other side (the root, or a
    // folder that exists there) is now empty of files is held back: the node
    // becomes a conflict. Only the user, asked through the view, lets them go.
    void HoldDeletionsOfEmptiedSides();
    void ReleaseHeldDeletions();
    // A name that is a file on one side and a folder on the other gets a
    // conflict, unless the proposal deletes the file.
    void HoldTypeClashes();
    // After a run with "Sync Deletions": folders gone on one side whose files
    // the run deleted on the other are removed there once empty. Ftp is the
    // operation's client, or null when the run needed no server.
    void RemoveEmptiedFolders(TCustomFtpClient *Ftp, TLogger *Logger);
    QString EmptiedFolderOf(const TFileNode &Node, bool Remote, const QSet<QString> &WithFiles) const;
    // Completes or adds a node per listed file; OnFolder gets each subfolder.
    void MergeRemoteListing(const QString &Root, const QString &Dir, TDirList &List, double TimeSlip,
                            const std::function<void(const QString &SubDir)> &OnFolder);
    // Measures local clock minus server clock in days with a test file; 0 on failure.
    double CalcTimeSlip(TCustomFtpClient &Ftp, TLogger *Logger);

    // The run (SyncEngineRun.cpp, RemoteRun.cpp).
    // A node whose action goes to the server (safe paths, readable, a name
    // the server can take).
    static bool NeedsServer(const TFileNode &Node);
    // The operation of a run; false when the connection failed (told).
    bool CarryOut(TRunContext &Run);
    // Carries out what needs no server and returns the rest, in list order.
    std::vector<TRemoteJob> RunLocalActions(TRunContext &Run);
    TJobOutcome LocalAction(const TFileNode &Node, TLogger *Logger) const;
    void RunRemoteActions(TConnectionPool &Pool, const std::vector<TRemoteJob> &Jobs, TRunContext &Run);
    void MakeRemoteFolders(TConnectionPool &Pool, const std::vector<TRemoteJob> &Jobs,
                           const std::function<void()> &KeepAlive);
    void PostRemoteJob(TConnectionPool &Pool, const TRemoteJob &Job, std::atomic<bool> &DirectUploads,
                       TRunContext &Run);
    struct TRemoteResult;
    // The worker's part of a remote job: plain data in, Result out.
    std::function<void(TCustomFtpClient &)> RemoteWork(TConnectionPool &Pool, const TFileNode &Node, bool Direct,
                                                       const std::shared_ptr<TRunProgress::TTransfer> &Transfer,
                                                       const std::shared_ptr<TRemoteResult> &Result,
                                                       std::atomic<bool> &DirectUploads) const;
    void DirectUploadsFromNow(const QString &Why, TRunContext &Run);
    // Sets or clears Node's "upload in progress" mark in the record (none:
    // nothing to do); false, logged, when the record cannot take it.
    bool MarkUploadInProgress(const TFileNode &Node, bool InProgress, TRunContext &Run);
    // The servers that cannot rename are known by this for the session.
    static QString RenameKey(const THomeProfile &Profile);
    // The one place that books a finished job: the node's result, the error
    // count, the sync record and the grid.
    void Book(TFileNode &Node, TFileAction Action, int Row, const TJobOutcome &Outcome, TRunContext &Run);
    void ReportRun(const TRunContext &Run, bool ShowSummaryWhenOk);
    // Removes the leftovers the comparison found that the run did not need;
    // Ftp is null when the server cannot be reached.
    void RemoveLeftovers(TCustomFtpClient *Ftp, TRunContext &Run);
    void RemoveRemoteLeftovers(TCustomFtpClient &Ftp, TRunContext &Run);
    bool HasRemovableLeftovers();
    QString FilenameCase(const QString &Name) const;
    void ShowProgress();

    TSyncView &FView;
    TFileList FFileList;
    std::unique_ptr<THomeProfile> FCurProfile;
    bool FTransferRunning = false;
    bool FCancelAction = false;
    // The operation in progress (set by its guard), for its file logger.
    const SyncEngineOperation::TGuard *FOperation = nullptr;
    // Held while a command of this engine works on CurProfile.
    TProfileLock FProfileLock;
    // PartNames::PairMark of the pair of trees the file list was compared for.
    QString FPartMark;
    qint64 FMaxDelete = -1;
    TComparisonPicture FPicture;
    // PictureKey of the profile the file list was compared for; empty when
    // no comparison made it.
    QString FComparedFor;
    TRecordSession FRecordSession;
    // RenameKey of the servers found not to rename in this session.
    QSet<QString> FServersWithoutRename;
    TRunProgress FProgress;
    // Lower-cased local path to its node, during a remote scan with
    // "Lowercase"; null for a path two local files share.
    QHash<QString, TFileNode *> FLowercasePairs;
    // Deletions held back by the emptied-side guard, with the action each had,
    // and what the guard says about them; empty when nothing was held.
    std::vector<std::pair<TFileNode *, TFileAction>> FHeldDeletions;
    QString FEmptiedText;

    bool FLastLockRefused = false;
    bool FLastCompareOk = false;
    int FLastCompareActive = 0;
    TRunOutcome FLastRun;
};
