// Connections to one server, each driven by its own worker thread: every
// comparison's remote scan and every run's remote work go through one pool,
// of one connection or of several.
//
// Threads rather than one multiplexing thread: an SSH session must not be
// shared between threads and a curl easy handle is driven by one thread at a
// time, so one client per thread keeps both libraries on their documented
// ground. Who owns what, and which thread calls what: docs/threads.md.

#include "KtxFtpClient.h"
#include "KtxLogger.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Lines logged on another thread wait here until the owner thread passes
// them on; lines logged on the owner thread go through at once (after the
// waiting ones, so the order stays).
class TRelayLogger : public TLogger {
public:
    explicit TRelayLogger(TLogger *Target);
    void WriteLine(const QString &Text, TLogType LogType) override;
    // Owner thread only: passes the waiting lines on.
    void Flush();
    // Drops the waiting lines (a connection the server refused).
    void Discard();

private:
    TLogger *FTarget;
    std::thread::id FOwner;
    std::mutex FMutex;
    std::vector<std::pair<QString, TLogType>> FPending;
};

class TConnectionPool {
public:
    // What a worker does with its client; runs on the worker thread.
    using TWork = std::function<void(TCustomFtpClient &Ftp)>;
    // Runs on the engine thread once Work has ended.
    using TDone = std::function<void()>;
    // Makes one more client (engine thread) and connects it (its worker).
    using TMakeClient = std::function<std::unique_ptr<TCustomFtpClient>(TLogger *Logger)>;
    using TConnect = std::function<bool(TCustomFtpClient &Ftp)>;

    // First is the operation's client, connected already; it serves as the
    // first worker while the pool lives and gets its cancel check and its
    // certificate and host-key questions back at the end. Count is the number of
    // connections in all, First included. Reconnect: a worker whose
    // connection is lost connects once more; when that fails or the
    // connection goes again, the worker drops out.
    TConnectionPool(TCustomFtpClient &First, TRelayLogger &FirstLogger, TLogger *Logger, int Count,
                    TMakeClient Make, TConnect Connect, std::function<bool()> EngineCancelCheck,
                    bool Reconnect);
    ~TConnectionPool();
    TConnectionPool(const TConnectionPool &) = delete;
    TConnectionPool &operator=(const TConnectionPool &) = delete;

    void Post(TWork Work, TDone Done);
    // Engine thread: runs the Done parts of finished jobs, passes the workers'
    // log lines on, asks the engine's cancel check and calls KeepAlive (the
    // view's event pump and progress) at least every 50 ms until at least one
    // job was finished or the pool has nothing left to do. Returns the number
    // of jobs finished.
    int BookFinished(const std::function<void()> &KeepAlive);
    // Any thread (a worker's progress report): BookFinished runs KeepAlive
    // soon, not only when a job ends; at most every NudgeMillis.
    void Nudge();
    static constexpr int NudgeMillis = 5;
    // Books finished jobs until Done() is true, nothing is pending, no worker
    // is left or a cancel was seen.
    void WaitUntil(const std::function<bool()> &Done, const std::function<void()> &KeepAlive);
    // Before the next Post: the queue holds at most two jobs per connection,
    // so a cancel or a lost server leaves little to drop.
    void WaitForRoom(const std::function<void()> &KeepAlive);
    // Jobs posted and not yet finished (queued or running).
    int Pending() const { return FPending; }
    // Workers that may still take jobs.
    int Alive() const { return FAlive.load(); }
    bool Cancelled() const { return FCancel.load(); }
    // The client a worker's Work runs on lost its connection for good; that
    // worker takes no further job. Called by Work on the worker thread.
    static void DropOut();
    // Ends every worker: queued jobs are dropped (their Done is not run),
    // running ones are cancelled and, with Book, their Done is run once they
    // have ended. The destructor stops without booking.
    void Stop(const std::function<void()> &KeepAlive, bool Book = true);

private:
    struct TWorker;
    struct TJob {
        TWork Work;
        TDone Done;
    };
    void WorkerLoop(TWorker &W);
    bool Connected(TWorker &W);
    // Engine thread: counts the extra connections that have answered and
    // logs the one line about refused ones once all have.
    void NoteConnects();

    TCustomFtpClient &FFirst;
    std::function<bool()> FFirstCancelCheck;
    TCertificateQuestion FFirstQuestion;
    THostKeyQuestion FFirstHostKeyQuestion;
    TLogger *FLogger;
    TMakeClient FMake;
    TConnect FConnect;
    std::function<bool()> FEngineCancelCheck;
    bool FReconnect;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FStopping{false};
    std::atomic<int> FAlive{0};
    int FPending = 0;
    int FCount = 0;          // connections asked for, the first included
    int FConnectsOpen = 0;   // extra connections still being made
    int FRefused = 0;
    QString FRefusal;
    bool FRefusalLogged = false;

    std::mutex FMutex;
    std::condition_variable FWake;   // workers: a job or stop
    std::condition_variable FDoneCv; // engine: a job finished
    std::deque<TJob> FQueue;
    bool FNudged = false;
    std::atomic<qint64> FLastNudge{0};
    std::deque<TDone> FFinished;
    std::vector<int> FConnectResults; // per finished extra connect: 1 ok, 0 refused
};
