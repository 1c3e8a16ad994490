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
    // Read by the workers: it lives longer than the pool's jobs.
    std::atomic<bool> DirectUploads{Run.DirectUploads};
    const auto KeepAlive = [&] {
        ShowProgress();
        Run.Record->FlushIfDue();
        FView.ProcessEvents();
    };
    MakeRemoteFolders(Pool, Jobs, KeepAlive);

    size_t Posted = 0;
    for (const TRemoteJob &Job : Jobs) {
        if (Cancelled() || Pool.Alive() == 0)
            break;
        ++Posted;
        PostRemoteJob(Pool, Job, DirectUploads, Run);
        Pool.WaitForRoom(KeepAlive);
    }
    Pool.WaitUntil([] { return false; }, KeepAlive);

    if (Pool.Alive() == 0 && (Pool.Pending() > 0 || Posted < Jobs.size()) && !Cancelled()) {
        Run.ConnectionGone = true;
        TLogger::Log(Run.Logger,
                     u"Die Verbindung zum Server ist verloren; die übrigen Dateien bleiben unbearbeitet."_s, ltError);
    }
    Pool.Stop(KeepAlive);
    Run.DirectUploads = Run.DirectUploads || DirectUploads;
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
    QString RenameRefused; // why the server refused a rename, or empty
};

TConnectionPool::TWork TSyncEngine::RemoteWork(TConnectionPool &Pool, const TFileNode &Node,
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
        Upload.PartLeftover = Node.RemotePartLeftover;
        return [Upload, Result, Report, Transfer, &Pool, &DirectUploads](TCustomFtpClient &Client) mutable {
            Transfer->Started();
            Upload.DirectUploads = DirectUploads.load();
            const auto Refused = [&](const QString &Why) {
                Result->RenameRefused = Why;
                DirectUploads = true;
            };
            const auto IsCancelled = [&Pool] { return Pool.Cancelled(); };
            Result->Outcome = Classified(
                FileTransfer::Upload(Client, Upload, Client.Logger(), Report, IsCancelled, Refused), Client);
        };
    }
    case acSuck: {
        FileTransfer::TDownload Download;
        Download.LocalRoot = FFileList.LocalRoot;
        Download.Path = Node.Path;
        Download.LocalPath = Node.LocalPath(FFileList.LocalRoot);
        Download.RemotePath = Node.RemotePath(FFileList.RemoteRoot);
        Download.RemoteDate = Node.RemoteDate;
        Download.Shown = Node.Path + Node.Filename;
        return [Download, Result, Report, Transfer](TCustomFtpClient &Client) {
            Transfer->Started();
            Result->Outcome = Classified(FileTransfer::Download(Client, Download, Client.Logger(), Report), Client);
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
    auto Result = std::make_shared<TRemoteResult>();
    std::shared_ptr<TRunProgress::TTransfer> Transfer;
    if (Action != acDeleteRemote)
        Transfer = FProgress.Begin(Action == acPump ? Node.LocalSize : Node.RemoteSize, Node.Path + Node.Filename);

    Pool.Post(RemoteWork(Pool, Node, Transfer, Result, DirectUploads), [this, &Node, &Run, Row = Job.Row, Action,
                                                                         Result, Transfer] {
        FView.ShowCurrentFilename(Node.Path + Node.Filename);
        if (!Result->RenameRefused.isEmpty())
            DirectUploadsFromNow(Result->RenameRefused, Run);
        TJobOutcome &Out = Result->Outcome;
        if (Transfer)
            FProgress.End(Transfer, Out.Ok());
        // A failure the user's cancel caused is no error.
        if (!Out.Ok() && Cancelled())
            Out = TJobOutcome::Cancel();
        if (Action == acPump && Out.Ok()) {
            Node.FilenameRemote = FilenameCase(Node.Filename);
            Node.RemotePartLeftover = false;
        }
        Book(Node, Action, Row, Out, Run);
    });
}

void TSyncEngine::DirectUploadsFromNow(const QString &Why, TRunContext &Run)
{
    if (Run.DirectUploads)
        return;
    Run.DirectUploads = true;
    TLogger::Log(Run.Logger,
                 u"Der Server benennt Dateien nicht um ("_s + Why +
                     u"); die übrigen Dateien werden direkt unter ihrem Namen hochgeladen."_s,
                 ltWarning);
}
