#pragma once

#include "Bib.h"
#include "ProfileLock.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <span>

class TCustomFtpClient;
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
    // Unreadable folders and files are logged as warnings and remembered as
    // unreadable (see MarkUnreadable); nothing throws for a file system error.
    // False when Root + Dir itself cannot be read; Error then says why.
    bool LoadLocalFiles(const QString &Root, const QString &Dir, TLogger *Logger, QString *Error = nullptr);

    // Why a local root cannot serve a comparison (missing, not a folder,
    // unreadable); empty when it can.
    static QString LocalRootProblem(const QString &Root);

    // Folders deeper than this below a root are not read (a server that lists
    // a folder inside itself would otherwise never end).
    static constexpr int MaxFolderDepth = 128;

    // A folder (relative, ending with "/") or file that one side could not
    // read in this comparison. A folder we could not read is not an empty
    // folder: no node at or below it gets an action, in either direction.
    // Display is the name shown in the report.
    void MarkUnreadable(const QString &RelPath, const QString &Display);
    bool IsUnreadable(const TFileNode &Node) const;
    // Display names of what could not be read in the last comparison.
    QStringList UnreadableFolders;

    // Sets the proposed action of every node (uses CurProfile's DeleteRemote;
    // without a profile it counts as off).
    void ProposeActions();

    TSyncStatistics Statistics() const;

    // The action a node takes when the user asks for Action: the node's current
    // action when its files do not allow Action.
    static TFileAction AcceptedAction(const TFileNode &Node, TFileAction Action);
    // Applies Action to Nodes by the rule of AcceptedAction. Refused (false,
    // nothing changed) while a comparison or a run is going: the run would
    // carry out whatever a pending node says when it gets there.
    bool SetFileActions(std::span<TFileNode *const> Nodes, TFileAction Action);

private:
    TSyncView &FView;
    QSet<QString> FUnreadable; // lower-cased relative paths, see MarkUnreadable
    int FRemoteLeftovers = 0;  // temporary upload names the remote scan passed over

    // ---- remote scan, clock offset, transfer run, comparison ----------------
    //
    // Operation states (SyncEngineOperation::AssertIdle and TGuard keep them):
    //
    //   Idle ──CompareDirectories, password known──▶ Comparing
    //   Comparing ──scan done | connect failed | cancel | exception──▶ Idle
    //   Idle ──DoIt, something to do──▶ Running
    //   Running ──loop done | connect failed | exception──▶ Idle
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
    //   4. AllFileSize is 0 in Idle (ClearProgress); ShowProgress shows nothing then.
    //   5. View().FileLogger() is used only while the operation's logger lives.
    //
    // Local and remote paths are checked before any action: a node whose folder or
    // name would lead outside LocalRoot or RemoteRoot is never acted on.
public:
    // Lists Root + Dir, completes or adds a node per listed file, recurses into
    // folders. Remote times with a time of day get TimeSlip (days) added.
    void LoadRemoteFiles(const QString &Root, const QString &Dir, TCustomFtpClient &Ftp,
                         TLogger *Logger, double TimeSlip);
    // Measures local clock minus server clock in days with a test file; 0 on failure.
    double CalcTimeSlip(TCustomFtpClient &Ftp, TLogger *Logger);
    // The clock offset label: "L = R", "L = R+5 min", "L = R–2 min".
    static QString TimeSlipText(double TimeSlip);

    // The compare command; with Automagic it runs the actions at once when any.
    void DoComparison(bool Automagic);
    // Connects, scans both trees, measures the offset and proposes actions. False
    // when the password prompt was cancelled, the connection failed or the user
    // cancelled.
    bool CompareDirectories();
    // Carries out the actions of FileList (only those equal to DoOnly unless it is
    // acNone) over one connection.
    void DoIt(TFileAction DoOnly, bool ShowMsgBoxWhenOK);
    // The clients' progress callback during a run.
    void Progress(const QString &Action, int CurrentPos, int MaxPos, bool &WannaCancel);
    void ShowProgress(qint64 BytesTransferred);
    void ClearProgress();
    // The cancel command (the view logs "ABBRUCH ANGEFORDERT" itself).
    void RequestCancel() { CancelAction = true; }

    // Builds the logger of one operation for a view's MakeLogger: the view's pane
    // logger (may be null) and, when FileLogOn, a file logger on "FTP-Protokoll.txt"
    // in the settings folder, which is also returned in FileLogger.
    static TLogger *BuildOperationLogger(TLogger *PaneLogger, bool FileLogOn, TLogger *&FileLogger);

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
    // Deletion guard of runs nobody has looked at (F9, --auto): it trips when
    // a side would lose more than half of its files and at least
    // MassDeletionMinimum of them; with MaxDelete >= 0 instead when the run
    // would delete more than MaxDelete files in all.
    static constexpr int MassDeletionMinimum = 10;
    qint64 MaxDelete = -1;
    // The counts of a tripped guard for the view's question; empty when the
    // proposal in FileList passes.
    QString DeletionGuardText() const;
    // Held while a command of this engine works on CurProfile.
    TProfileLock ProfileLock;
    bool LastLockRefused = false;    // the last command found the profile locked
    bool LastCompareOk = false;
    int LastCompareActive = 0;       // files with an action after the last comparison
    TRunOutcome LastRun;

    qint64 CurFileSize = 0;
    qint64 CurFileMoved = 0; // most bytes the current file's progress reported
    qint64 AllFileSize = 0;
    qint64 AllXferred = 0;
    TDateTime StartTime = 0;

    // Ends of temporary upload names; never shown as remote files.
    static inline const QString PartSuffix = QStringLiteral(".veldrun-part");

private:
    // One upload, download, deletion or time sync; returns the node's result text
    // and counts errors.
    struct TRunContext;
    QString RunAction(TFileNode &Node, TRunContext &Run);
    QString Upload(TFileNode &Node, TRunContext &Run);
    QString Download(TFileNode &Node, TRunContext &Run);
    static bool ConnectionIsGone(const TCustomFtpClient &Ftp);
    // Around one upload or download: progress and the run's byte total; a
    // failure that the user's cancel caused gives "Abgebrochen" and is no error.
    void BeginFile(qint64 Size);
    QString EndFile(bool Ok, QString Result, TRunContext &Run);
    // After a lost connection: true when the run may go on.
    bool Reconnect(TRunContext &Run);
    QString FilenameCase(const QString &Name) const;

public:
    // Polls the view's cancel request; true once the user asked to cancel.
    bool Cancelled();

private:
    void ReportUnreadable();
    // A client for CurProfile that asks Cancelled() in its blocking waits.
    TCustomFtpClient *MakeClient(TLogger *Logger);
};
