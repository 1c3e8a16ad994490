// The run over several connections: transfers and remote deletions go to a
// connection pool; every result is booked here, on the engine thread, by the
// same steps as in the serial run (EndFile for transfers).

#include "SyncEngine.h"

#include "ConnectionPool.h"
#include "FileTransfer.h"
#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngineRunContext.h"
#include "SyncView.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <list>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One transfer in flight, as the progress display sees it.
struct TLive {
    // Set before the work is posted; stays 0 for deletions, which never enter Live.
    qint64 Size = 0;
    // Written by the worker's progress callback and read on the engine thread, hence atomic. It
    // only grows, because the callback stores a position only when it is larger.
    std::atomic<qint64> Moved{0};
};

// Pool work covers three cases: uploads whose full name passes the undecodable check, downloads,
// and remote deletions. Each needs safe paths and a readable node. Every other action runs inline.
bool NeedsPool(const TFileNode &Node)
{
    if (!Node.HasSafePaths() || Node.Unreadable)
        return false;
    switch (Node.Action) {
    case acPump:
        return !SyncEngineRun::IsUndecodable(Node.Path + Node.Filename);
    case acSuck:
    case acDeleteRemote:
        return true;
    default:
        return false;
    }
}

} // namespace

// Needs a profile with at least two connections and at least two pool nodes matching DoOnly
// (acNone matches any action). The scan stops at the second such node; for example, acSuck,
// acNone, acPump returns true at the third node.
bool TSyncEngine::WantsParallelRun(TFileAction DoOnly) const
{
    if (!FCurProfile || FCurProfile->Connections < 2)
        return false;
    int Jobs = 0;
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>())
        if ((DoOnly == acNone || Node->Action == DoOnly) && NeedsPool(*Node) && ++Jobs > 1)
            return true;
    return false;
}

// First runs every non-pool action inline while it collects pool jobs and missing upload folders.
// Next it creates those folders level by level. Then it posts transfers and deletions, booking
// each one in its completion handler. Posting stops on cancel or when no connection is alive.
void TSyncEngine::RunParallel(TFileAction DoOnly, TRunContext &Run)
{
    // Read by the workers: it lives longer than the pool.
    std::atomic<bool> DirectUploads{Run.DirectUploads};
    // The last callback lets the pool see the engine's cancel state.
    TConnectionPool Pool(*Run.Ftp, *Run.ClientLogger, Run.Logger, FCurProfile->Connections,
                         PoolClientMaker(*Run.Ftp), PoolConnector(), [this] { return Cancelled(); }, true);
    // Keeps the window responsive while the pool is pumped or stopped.
    const auto Idle = [this] { FView.ProcessEvents(); };
    // Holds running transfers only; an entry is added before its post and removed in its
    // completion handler.
    std::list<std::shared_ptr<TLive>> Live;

    // Bytes of the running transfers count towards the total; the file bar
    // follows the largest of them.
    auto ShowLive = [&] {
        // Example: live transfers at 100 of 1000 and 50 of 300 give All 150 and Shown 100.
        // FInFlight becomes 50 and the file bar shows the 1000-byte file.
        const TLive *Largest = nullptr;
        qint64 All = 0;
        for (const auto &L : Live) {
            All += std::min(L->Moved.load(), L->Size);
            if (!Largest || L->Size > Largest->Size)
                Largest = L.get();
        }
        if (!Largest)
            return;
        const qint64 Shown = std::min(Largest->Moved.load(), Largest->Size);
        FInFlight = All - Shown;
        FCurFileSize = Largest->Size;
        ShowProgress(Shown);
    };
    // Sums the capped bytes of the transfers still in Live. The finishing transfer has already
    // been removed when this is called.
    auto InFlight = [&] {
        qint64 All = 0;
        for (const auto &L : Live)
            All += std::min(L->Moved.load(), L->Size);
        return All;
    };

    auto Wait = [&](const std::function<bool()> &Until) {
        // Can return while Until is still false: when nothing is pending, when the last connection
        // is gone, or on cancel.
        while (!Until() && Pool.Pending() > 0 && Pool.Alive() > 0 && !Cancelled()) {
            Pool.Pump(Idle);
            ShowLive();
        }
    };

    // Local work needs no connection and goes first; the rest is collected.
    std::vector<std::pair<TFileNode *, int>> Remote;
    QStringList NewFolders; // in order, parents before children
    int Index = 0;
    // Index counts every node, skipped ones too, so it matches the row in the view.
    for (TFileNode *Node = FFileList.First<TFileNode>(); Node; Node = Node->Next<TFileNode>(), ++Index) {
        if (Cancelled())
            break;
        const TFileAction Action = Node->Action;
        if ((DoOnly != acNone && Action != DoOnly) || Action == acNone)
            continue;
        if (NeedsPool(*Node)) {
            Remote.emplace_back(Node, Index);
            // For an upload into a subfolder with RemoteSize 0, each ancestor folder under
            // RemoteRoot is queued once. For example, Path "a/b/" queues RemoteRoot+"a/" and then
            // RemoteRoot+"a/b/".
            if (Action == acPump && !Node->Path.isEmpty() && Node->RemoteSize == 0) {
                QString P = FFileList.RemoteRoot;
                for (const QString &Part : Node->Path.split(u'/', Qt::SkipEmptyParts)) {
                    P = FilenameCase(P + Part + u'/');
                    // Run.Folders is shared with the rest of the run, so a folder recorded earlier
                    // is not made again.
                    if (!Run.Folders.contains(P)) {
                        Run.Folders.insert(P);
                        NewFolders << P;
                    }
                }
            }
            continue;
        }
        FView.ShowCurrentFilename(Node->Path + Node->Filename);
        Node->TransferResult = RunAction(*Node, Run);
        RecordFileResult(*Node, Action, Run);
        if (!Node->TransferResult.isEmpty())
            FView.ShowTransferResult(Index, Node->TransferResult);
        FView.ProcessEvents();
    }

    // Each new remote folder once, before any file goes into it: one level
    // of depth after the other, the folders of a level side by side.
    std::map<int, QStringList> Levels;
    // Depth is the count of slashes, so a parent always sits in a lower level than its children,
    // and std::map walks the levels in ascending order.
    for (const QString &Folder : NewFolders)
        Levels[int(Folder.count(u'/'))] << Folder;
    for (const auto &[Depth, Folders] : Levels) {
        Q_UNUSED(Depth);
        int Open = 0;
        for (const QString &Folder : Folders) {
            ++Open;
            Pool.Post(
                [Folder](TCustomFtpClient &Client) {
                    try {
                        // A failed MkDir is not reported; only a later upload into that folder can
                        // show the problem.
                        Client.MkDir(Folder);
                    } catch (const std::exception &) {
                        // Usually the folder exists already.
                    }
                },
                [&Open] { --Open; });
        }
        // Waits until every folder of this level has reported back. On cancel or connection loss
        // it returns early and the loop goes on to the next level.
        Wait([&] { return Open == 0; });
    }

    // Compared with Remote.size() afterwards to tell a connection loss before all posting from a
    // finished run.
    size_t Posted = 0;
    for (auto &[NodePtr, RowIndex] : Remote) {
        if (Cancelled() || Pool.Alive() == 0)
            break;
        ++Posted;
        // Plain copies, because the completion handler below captures them by value.
        TFileNode *const NodeP = NodePtr;
        const TFileNode &Node = *NodeP;
        const int Row = RowIndex;
        // L, Out and RenameWhy are shared between the worker closure and the completion handler,
        // so they live past this iteration.
        auto L = std::make_shared<TLive>();
        auto Out = std::make_shared<FileTransfer::TOutcome>();
        auto RenameWhy = std::make_shared<QString>();
        TConnectionPool::TWork Work;
        const TFileAction Action = Node.Action;
        const TProgressProc2 Callback = [L, &Pool](const QString &, qint32 Pos, qint32 Max, bool &Cancel) {
            // Example: Size 6,000,000,000 with Pos 1,000 of Max 2,000 is scaled to 3,000,000,000
            // bytes.
            qint64 Bytes = Pos;
            // Files beyond 2 GiB report scaled positions.
            if (Max > 0 && L->Size > std::numeric_limits<qint32>::max())
                Bytes = qint64(double(Pos) * double(L->Size) / double(Max));
            if (Bytes > L->Moved.load())
                L->Moved = Bytes;
            // The transfer polls Cancel, so a pool cancel stops it mid-file.
            if (Pool.Cancelled())
                Cancel = true;
        };
        if (Action == acPump) {
            L->Size = Node.LocalSize;
            FileTransfer::TUpload Job = UploadJob(Node, Run);
            // mutable lets each run copy the current shared DirectUploads flag into its own Job.
            // When Upload passes a reason to its last callback, the reason is kept for the engine
            // thread and DirectUploads turns on for uploads that start later.
            Work = [Job, Out, RenameWhy, Callback, &DirectUploads, &Pool](TCustomFtpClient &Client) mutable {
                Job.DirectUploads = DirectUploads.load();
                *Out = FileTransfer::Upload(
                    Client, Job, Client.Logger(), Callback, [&Pool] { return Pool.Cancelled(); },
                    [&](const QString &Why) {
                        *RenameWhy = Why;
                        DirectUploads = true;
                    });
            };
        } else if (Action == acSuck) {
            L->Size = Node.RemoteSize;
            Work = [Job = DownloadJob(Node), Out, Callback](TCustomFtpClient &Client) {
                *Out = FileTransfer::Download(Client, Job, Client.Logger(), Callback);
            };
        } else {
            // A deletion reports through Out like a transfer; a thrown error becomes the result
            // text.
            Work = [Path = Node.RemotePath(FFileList.RemoteRoot), Out](TCustomFtpClient &Client) {
                try {
                    Out->Ok = Client.DeleteFile(Path);
                    Out->Result = Out->Ok ? u"OK"_s : u"Error: "_s + Client.LastError();
                } catch (const std::exception &E) {
                    Out->Ok = false;
                    Out->Result = ExceptionMessage(E);
                }
            };
        }
        // Deletions have no byte progress to show.
        if (Action != acDeleteRemote)
            Live.push_back(L);
        // Captures RunParallel's locals by reference, so it must run before the function returns.
        // It removes L first so that InFlight counts only the other transfers, then sets the
        // per-file counters for this transfer before EndFile books it.
        Pool.Post(std::move(Work), [&, NodeP, L, Out, RenameWhy, Action, Row] {
            TFileNode &Done = *NodeP;
            Live.remove(L);
            FView.ShowCurrentFilename(Done.Path + Done.Filename);
            // Applies the switch to direct uploads on the engine thread.
            if (!RenameWhy->isEmpty())
                DirectUploadsFromNow(*RenameWhy, Run);
            if (Action == acDeleteRemote) {
                if (!Out->Ok)
                    ++Run.Errors;
                Done.TransferResult = Out->Result;
            } else {
                FInFlight = InFlight();
                FCurFileSize = L->Size;
                FCurFileMoved = std::min(L->Moved.load(), L->Size);
                if (Action == acPump)
                    UploadDone(Done, *Out);
                Done.TransferResult = EndFile(Out->Ok, Out->Result, Run);
            }
            RecordFileResult(Done, Action, Run);
            FView.ShowTransferResult(Row, Done.TransferResult);
        });
        // Keep the queue short, so a cancel or a lost server leaves little
        // to drop, and the window stays alive while posting.
        if (Pool.Pending() >= 4 * FCurProfile->Connections)
            Wait([&] { return Pool.Pending() < 2 * FCurProfile->Connections; });
    }
    // A predicate that is never true drains the pool until nothing is pending, no connection is
    // alive, or the run is cancelled.
    Wait([] { return false; });

    // Reported only when the run was not cancelled and work was left over: jobs still queued, or
    // entries of Remote never posted.
    if (Pool.Alive() == 0 && (Pool.Pending() > 0 || Posted < Remote.size()) && !Cancelled()) {
        Run.ConnectionGone = true;
        TLogger::Log(Run.Logger,
                     u"Die Verbindung zum Server ist verloren; die übrigen Dateien bleiben unbearbeitet."_s, ltError);
    }
    // Comes after the loss check, which reads Pending and Alive before the pool is stopped.
    Pool.Stop(Idle);
    // Carries a switch to direct uploads made by any worker back into Run.
    Run.DirectUploads = Run.DirectUploads || DirectUploads;
    FInFlight = 0;
}
