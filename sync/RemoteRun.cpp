// The run's remote part: uploads, downloads and remote deletions go to the
// operation's connection pool (one connection or several); every result is
// booked on the engine thread.

#include "SyncEngine.h"

#include "ConnectionPool.h"
#include "FileTransfer.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "RecordSession.h"
#include "SyncEngineRunContext.h"
#include "SyncView.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A failure on a connection that is gone is a lost connection.
TJobOutcome Classified(TJobOutcome Outcome, const TCustomFtpClient &Client)
{
    if (!Outcome.Ok() && (Client.ConnectionLost() || !Client.Connected()))
        Outcome.Kind = TOutcomeKind::ConnectionLost;
    return Outcome;
}

} // namespace

void TSyncEngine::RunRemoteActions(TConnectionPool &Pool, const std::vector<TRemoteJob> &Jobs, TRunContext &Run)
{
    Run.DirectUploads = Run.DirectUploads || FServersWithoutRename.contains(RenameKey(*FCurProfile));
    // Read by the workers: it lives longer than the pool's jobs.
    std::atomic<bool> DirectUploads{Run.DirectUploads};
    const auto KeepAlive = [&] {
        ShowProgress();
        Run.Record->FlushIfDue();
        FView.ProcessEvents();
    };
    MakeRemoteFolders(Pool, Jobs, KeepAlive);

    // Uploads the server would not rename go again, directly, once it is
    // known that it renames nothing.
    std::vector<TRemoteJob> Round = Jobs;
    bool Incomplete = false;
    while (!Round.empty()) {
        size_t Posted = 0;
        for (const TRemoteJob &Job : Round) {
            if (Cancelled() || Pool.Alive() == 0)
                break;
            ++Posted;
            PostRemoteJob(Pool, Job, DirectUploads, Run);
            Pool.WaitForRoom(KeepAlive);
        }
        Pool.WaitUntil([] { return false; }, KeepAlive);
        Incomplete = Pool.Alive() == 0 && (Pool.Pending() > 0 || Posted < Round.size());
        Round = std::exchange(Run.Again, {});
        if (Incomplete || Cancelled())
            break;
    }

    if (Incomplete && !Cancelled()) {
        Run.ConnectionGone = true;
        TLogger::Log(Run.Logger,
                     u"Die Verbindung zum Server ist verloren; die übrigen Dateien bleiben unbearbeitet."_s, ltError);
    }
    Pool.Stop(KeepAlive);
}

void TSyncEngine::MakeRemoteFolders(TConnectionPool &Pool, const std::vector<TRemoteJob> &Jobs,
                                    const std::function<void()> &KeepAlive)
{
    // Each new remote folder once, before any file goes into it: one level
    // of depth after the other, the folders of a level side by side. A
    // refused MKD usually means the folder exists already.
    QSet<QString> Seen;
    std::map<int, QStringList> Levels;
    for (const TRemoteJob &Job : Jobs) {
        const TFileNode &Node = *Job.Node;
        if (Node.Action != acPump || Node.Path.isEmpty() || Node.RemoteSize != 0)
            continue;
        // "Lowercase" changes the names below the root, never the root the
        // user chose.
        QString Rel;
        for (const QString &Part : Node.Path.split(u'/', Qt::SkipEmptyParts)) {
            Rel = FilenameCase(Rel + Part + u'/');
            const QString P = FFileList.RemoteRoot + Rel;
            if (!Seen.contains(P)) {
                Seen.insert(P);
                Levels[int(P.count(u'/'))] << P;
            }
        }
    }
    for (const auto &Level : Levels) {
        int Open = 0;
        for (const QString &Folder : Level.second) {
            ++Open;
            Pool.Post(
                [Folder](TCustomFtpClient &Client) {
                    try {
                        Client.MkDir(Folder);
                    } catch (const std::exception &) {
                        // Usually the folder exists already.
                    }
                },
                [&Open] { --Open; });
            Pool.WaitForRoom(KeepAlive);
        }
        Pool.WaitUntil([&Open] { return Open == 0; }, KeepAlive);
    }
}

// What a remote job hands back to the engine thread.
struct TSyncEngine::TRemoteResult {
    TJobOutcome Outcome;
    FileTransfer::TUploadNotes Upload;
};

TConnectionPool::TWork TSyncEngine::RemoteWork(TConnectionPool &Pool, const TFileNode &Node, bool Direct,
                                               const std::shared_ptr<TRunProgress::TTransfer> &Transfer,
                                               const std::shared_ptr<TRemoteResult> &Result,
                                               std::atomic<bool> &DirectUploads) const
{
    const TProgressProc2 Report = [Transfer, &Pool](const QString &, qint32 Pos, qint32 Max, bool &Cancel) {
        Transfer->Report(Pos, Max);
        Pool.Nudge();
        if (Pool.Cancelled())
            Cancel = true;
    };
    switch (Node.Action) {
    case acPump: {
        FileTransfer::TUpload Upload;
        Upload.LocalPath = Node.LocalPath(FFileList.LocalRoot);
        Upload.Target = FFileList.RemoteRoot + FilenameCase(Node.Path + Node.Filename);
        Upload.PartMark = FPartMark;
        // Decided when posted: only then is the file marked in the record.
        Upload.DirectUploads = Direct;
        return [Upload, Result, Report, Transfer, &DirectUploads](TCustomFtpClient &Client) {
            Transfer->Started();
            const auto Known = [&DirectUploads] { return DirectUploads.load(); };
            Result->Outcome = Classified(
                FileTransfer::Upload(Client, Upload, Client.Logger(), Report, Known, Result->Upload), Client);
        };
    }
    case acSuck: {
        FileTransfer::TDownload Download;
        Download.LocalRoot = FFileList.LocalRoot;
        Download.Path = Node.Path;
        Download.LocalPath = Node.LocalPath(FFileList.LocalRoot);
        Download.RemotePath = Node.RemotePath(FFileList.RemoteRoot);
        Download.RemoteDate = Node.RemoteDate;
        return [Download, Result, Report, Transfer](TCustomFtpClient &Client) {
            Transfer->Started();
            Result->Outcome = Classified(FileTransfer::Download(Client, Download, Report), Client);
        };
    }
    default:
        return [Path = Node.RemotePath(FFileList.RemoteRoot), Result](TCustomFtpClient &Client) {
            TJobOutcome Out;
            try {
                Out = Client.DeleteFile(Path) ? TJobOutcome::Success()
                                              : TJobOutcome::Failure(u"Error: "_s + Client.LastError());
            } catch (const std::exception &E) {
                Out = TJobOutcome::Failure(ExceptionMessage(E));
            }
            Result->Outcome = Classified(Out, Client);
        };
    }
}

void TSyncEngine::PostRemoteJob(TConnectionPool &Pool, const TRemoteJob &Job, std::atomic<bool> &DirectUploads,
                                TRunContext &Run)
{
    TFileNode &Node = *Job.Node;
    const TFileAction Action = Node.Action;
    const bool Direct = Action == acPump && Run.DirectUploads;
    if (Direct && !MarkUploadInProgress(Node, true, Run)) {
        Book(Node, Action, Job.Row, TJobOutcome::Failure(u"Error: Upload nicht vorgemerkt"_s), Run);
        return;
    }
    auto Result = std::make_shared<TRemoteResult>();
    std::shared_ptr<TRunProgress::TTransfer> Transfer;
    if (Action != acDeleteRemote)
        Transfer = FProgress.Begin(Action == acPump ? Node.LocalSize : Node.RemoteSize, Node.Path + Node.Filename);

    Pool.Post(RemoteWork(Pool, Node, Direct, Transfer, Result, DirectUploads),
              [this, &Node, &Run, &DirectUploads, Job, Action, Result, Transfer] {
                  FView.ShowCurrentFilename(Node.Path + Node.Filename);
                  TJobOutcome &Out = Result->Outcome;
                  if (Transfer)
                      FProgress.End(Transfer, Out.Ok());
                  if (Result->Upload.ServerCannotRename && !Cancelled()) {
                      DirectUploadsFromNow(Result->Upload.RenameRefused, Run);
                      DirectUploads = true;
                      Run.Again.push_back(Job); // booked when it has gone again
                      return;
                  }
                  // A failure the user's cancel caused is no error.
                  if (!Out.Ok() && Cancelled())
                      Out = TJobOutcome::Cancel();
                  if (Action == acPump && Out.Ok()) {
                      Node.FilenameRemote = FilenameCase(Node.Filename);
                      Node.RemotePartLeftover = false;
                  }
                  // Cleared only once the server holds the whole file; a
                  // failed direct upload stays marked for the next comparison
                  // (a mark that cannot be cleared only costs an upload).
                  if (Action == acPump && Out.Ok())
                      MarkUploadInProgress(Node, false, Run);
                  Book(Node, Action, Job.Row, Out, Run);
              });
}

bool TSyncEngine::MarkUploadInProgress(const TFileNode &Node, bool InProgress, TRunContext &Run)
{
    TSyncRecord *Record = FRecordSession.Record();
    if (!Record || (!InProgress && !Record->UploadsInProgress().contains(Node.Path + Node.Filename)))
        return true;
    try {
        Record->MarkUploadInProgress(Node.Path + Node.Filename, InProgress);
        return true;
    } catch (const std::exception &E) {
        TLogger::Log(Run.Logger, u"Sync-Gedächtnis kann nicht geschrieben werden: "_s + ExceptionMessage(E),
                     ltError);
        return false;
    }
}

QString TSyncEngine::RenameKey(const THomeProfile &Profile)
{
    return TSyncRecordKey::FromProfile(Profile).Text();
}

void TSyncEngine::DirectUploadsFromNow(const QString &Why, TRunContext &Run)
{
    FServersWithoutRename.insert(RenameKey(*FCurProfile));
    if (Run.DirectUploads)
        return;
    Run.DirectUploads = true;
    TLogger::Log(Run.Logger,
                 u"Der Server benennt Dateien nicht um ("_s + Why +
                     u"); die übrigen Dateien werden direkt unter ihrem Namen hochgeladen."_s,
                 ltWarning);
}
