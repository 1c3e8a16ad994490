#include "ConnectionPool.h"

#include "KtxFtpClient.h"
#include "KtxMisc.h"

#include <chrono>

using namespace Qt::StringLiterals;

TRelayLogger::TRelayLogger(TLogger *Target) : FTarget(Target), FOwner(std::this_thread::get_id())
{
    // The target puts on its own date columns and filters by its own types.
    SetLogDateOptions(TLogDateOptions());
    SetLogDataFormat(lfText);
}

void TRelayLogger::WriteLine(const QString &Text, TLogType LogType)
{
    if (std::this_thread::get_id() == FOwner) {
        Flush();
        TLogger::Log(FTarget, Text, LogType);
        return;
    }
    std::lock_guard Lock(FMutex);
    FPending.emplace_back(Text, LogType);
}

void TRelayLogger::Flush()
{
    std::vector<std::pair<QString, TLogType>> Lines;
    {
        std::lock_guard Lock(FMutex);
        Lines.swap(FPending);
    }
    for (const auto &[Text, Type] : Lines)
        TLogger::Log(FTarget, Text, Type);
}

void TRelayLogger::Discard()
{
    std::lock_guard Lock(FMutex);
    FPending.clear();
}

namespace {
// Set by a job's Work when its client lost the connection for good.
thread_local bool DroppedOut = false;
} // namespace

struct TConnectionPool::TWorker {
    std::unique_ptr<TRelayLogger> Relay;        // extra workers only
    std::unique_ptr<TCustomFtpClient> Own;      // extra workers only
    TCustomFtpClient *Client = nullptr;
    TRelayLogger *Log = nullptr;
    std::thread Thread;
    bool Extra = false;
    bool Reconnected = false;
    std::atomic<bool> Done{false};   // the thread has left WorkerLoop
};

TConnectionPool::TConnectionPool(TCustomFtpClient &First, TRelayLogger &FirstLogger, TLogger *Logger, int Count,
                                 TMakeClient Make, TConnect Connect, std::function<bool()> EngineCancelCheck,
                                 bool Reconnect)
    : FFirst(First), FFirstCancelCheck(First.CancelCheck()), FFirstQuestion(First.CertificateQuestion()),
      FFirstHostKeyQuestion(First.HostKeyQuestion()),
      FLogger(Logger), FMake(std::move(Make)), FConnect(std::move(Connect)),
      FEngineCancelCheck(std::move(EngineCancelCheck)), FReconnect(Reconnect)
{
    // From here on no client may reach the view: cancel is an atomic flag, and
    // a certificate or host-key question cannot be asked from a worker.
    auto Check = [this] { return FCancel.load(); };
    FFirst.SetCancelCheck(Check);
    FFirst.SetCertificateQuestion({});
    FFirst.SetHostKeyQuestion({});
    for (int I = 0; I < Count; ++I) {
        auto W = std::make_unique<TWorker>();
        if (I == 0) {
            W->Client = &FFirst;
            W->Log = &FirstLogger;
        } else {
            W->Extra = true;
            W->Relay = std::make_unique<TRelayLogger>(FLogger);
            W->Own = FMake(W->Relay.get());
            W->Own->SetCancelCheck(Check);
            W->Own->SetCertificateQuestion({});
            W->Client = W->Own.get();
            W->Log = W->Relay.get();
            ++FConnectsOpen;
        }
        FWorkers.push_back(std::move(W));
    }
    FAlive = Count;
    FCount = Count;
    for (auto &W : FWorkers)
        W->Thread = std::thread([this, Worker = W.get()] {
            WorkerLoop(*Worker);
            std::lock_guard Lock(FMutex);
            Worker->Done = true;
            FDoneCv.notify_all();
        });
}

TConnectionPool::~TConnectionPool()
{
    // On the way out with an exception the Done parts' captures may be gone.
    Stop({}, false);
    FFirst.SetCancelCheck(FFirstCancelCheck);
    FFirst.SetCertificateQuestion(FFirstQuestion);
    FFirst.SetHostKeyQuestion(FFirstHostKeyQuestion);
}

bool TConnectionPool::Connected(TWorker &W)
{
    bool Ok = false;
    try {
        Ok = !FCancel && FConnect(*W.Client);
    } catch (const std::exception &) {
        Ok = false;
    }
    return Ok;
}

void TConnectionPool::WorkerLoop(TWorker &W)
{
    if (W.Extra) {
        // An extra connection the server refuses (too many of them) is no
        // fault: the others go on. Its log lines are dropped for one summary.
        const bool Ok = Connected(W);
        std::lock_guard Lock(FMutex);
        FConnectResults.push_back(Ok ? 1 : 0);
        if (!Ok) {
            if (FRefusal.isEmpty())
                FRefusal = W.Client->ConnectMsg();
            W.Log->Discard();
            --FAlive;
            FDoneCv.notify_all();
            return;
        }
    }
    for (;;) {
        TJob Job;
        {
            std::unique_lock Lock(FMutex);
            FWake.wait(Lock, [this] { return FStopping || !FQueue.empty(); });
            if (FStopping)
                break;
            Job = std::move(FQueue.front());
            FQueue.pop_front();
            // After a cancel nothing new starts; Stop drops what is left.
            if (FCancel)
                continue;
        }
        DroppedOut = false;
        try {
            Job.Work(*W.Client);
        } catch (...) {
            // Work reports its own failures through its result.
        }
        bool Gone = DroppedOut;
        if (!Gone && !FCancel && (W.Client->ConnectionLost() || !W.Client->Connected())) {
            // One new connection per worker; a second loss ends the worker.
            Gone = !FReconnect || W.Reconnected;
            if (!Gone) {
                W.Reconnected = true;
                TLogger::Log(W.Client->Logger(), u"Verbindung zum Server verloren; neuer Verbindungsaufbau"_s,
                             ltWarning);
                try {
                    W.Client->Disconnect();
                } catch (...) {
                    // The link is gone already.
                }
                Gone = !Connected(W);
                if (Gone)
                    TLogger::Log(W.Client->Logger(), W.Client->ConnectMsg(), ltError);
            }
        }
        std::lock_guard Lock(FMutex);
        FFinished.push_back(std::move(Job.Done));
        if (Gone) {
            --FAlive;
            FDoneCv.notify_all();
            break;
        }
        FDoneCv.notify_all();
    }
    if (W.Extra) {
        try {
            W.Client->Disconnect();
        } catch (...) {
            // A connection that is already gone needs no goodbye.
        }
    }
}

void TConnectionPool::DropOut()
{
    DroppedOut = true;
}

void TConnectionPool::Post(TWork Work, TDone Done)
{
    std::lock_guard Lock(FMutex);
    FQueue.push_back({std::move(Work), std::move(Done)});
    ++FPending;
    FWake.notify_one();
}

void TConnectionPool::NoteConnects()
{
    {
        std::lock_guard Lock(FMutex);
        for (int R : FConnectResults) {
            --FConnectsOpen;
            FRefused += R ? 0 : 1;
        }
        FConnectResults.clear();
    }
    if (FRefused > 0 && FConnectsOpen == 0 && !FRefusalLogged) {
        FRefusalLogged = true;
        const int Have = FCount - FRefused;
        TLogger::Log(FLogger,
                     u"Der Server nimmt nur "_s + QString::number(Have) +
                         (Have == 1 ? u" Verbindung"_s : u" Verbindungen"_s) +
                         u" an; es geht damit weiter ("_s + FRefusal + u")."_s,
                     ltWarning);
    }
}

int TConnectionPool::BookFinished(const std::function<void()> &KeepAlive)
{
    using namespace std::chrono;
    int Finished = 0;
    for (;;) {
        std::deque<TDone> Done;
        {
            std::unique_lock Lock(FMutex);
            FDoneCv.wait_for(Lock, milliseconds(40), [this] {
                return !FFinished.empty() || !FConnectResults.empty() || FAlive == 0 || FNudged;
            });
            FNudged = false;
            Done.swap(FFinished);
        }
        for (auto &W : FWorkers)
            W->Log->Flush();
        NoteConnects();
        // Events first: a cancel asked for meanwhile is seen before the
        // results post new work.
        if (KeepAlive)
            KeepAlive();
        if (FEngineCancelCheck && FEngineCancelCheck())
            FCancel = true;
        for (TDone &D : Done) {
            --FPending;
            ++Finished;
            if (D)
                D();
        }
        // After a cancel the workers drop queued jobs without a result, so
        // waiting for one would never end.
        if (Finished > 0 || FPending == 0 || FAlive == 0 || FCancel)
            return Finished;
    }
}

void TConnectionPool::Nudge()
{
    using namespace std::chrono;
    const qint64 Now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    qint64 Last = FLastNudge.load();
    if (Now - Last < NudgeMillis || !FLastNudge.compare_exchange_strong(Last, Now))
        return;
    {
        std::lock_guard Lock(FMutex);
        FNudged = true;
    }
    FDoneCv.notify_all();
}

void TConnectionPool::WaitUntil(const std::function<bool()> &Done, const std::function<void()> &KeepAlive)
{
    while (!Done() && FPending > 0 && !FCancel) {
        // What the last worker finished before it left is booked all the same.
        const bool AnyAlive = FAlive > 0;
        BookFinished(KeepAlive);
        if (!AnyAlive)
            break;
    }
}

void TConnectionPool::WaitForRoom(const std::function<void()> &KeepAlive)
{
    WaitUntil([this] { return FPending < 2 * FCount; }, KeepAlive);
}

void TConnectionPool::Stop(const std::function<void()> &KeepAlive, bool Book)
{
    {
        std::lock_guard Lock(FMutex);
        if (FStopping && FWorkers.empty())
            return;
        FStopping = true;
        FCancel = FCancel || FPending > 0;
        FQueue.clear();
        FWake.notify_all();
    }
    for (auto &W : FWorkers) {
        while (W->Thread.joinable()) {
            // Keep the window alive while the workers say goodbye.
            if (KeepAlive)
                KeepAlive();
            W->Log->Flush();
            // No timed join in std::thread: wait until it says it has finished.
            std::unique_lock Lock(FMutex);
            FDoneCv.wait_for(Lock, std::chrono::milliseconds(20), [&] { return W->Done.load(); });
            Lock.unlock();
            if (W->Done)
                W->Thread.join();
        }
    }
    for (auto &W : FWorkers)
        W->Log->Flush();
    FWorkers.clear();
    // A short job may end before every extra connection has answered; the
    // refusal is told all the same (not on the way out with an exception).
    if (Book)
        NoteConnects();
    // Jobs that ended while stopping (cancelled ones among them) are booked
    // like any other; only those that never started are dropped.
    std::deque<TDone> Done;
    {
        std::lock_guard Lock(FMutex);
        Done.swap(FFinished);
    }
    for (TDone &D : Done)
        if (Book && D)
            D();
    FPending = 0;
}
