#pragma once

// The bracket around one comparison or run: it owns the operation's logger and
// client and keeps the engine's state invariants (see TSyncEngine) on every way
// out, exceptions included.

#include "SyncEngine.h"

#include <memory>

class TCustomFtpClient;
class TLogger;
class TOperationLogger;
class TRelayLogger;

namespace SyncEngineOperation {

class TGuard {
public:
    // Only one operation at a time: the engine knows its guard while it lives.
    explicit TGuard(TSyncEngine &Engine);
    ~TGuard();
    TGuard(const TGuard &) = delete;
    TGuard &operator=(const TGuard &) = delete;

    // Owns Logger from now on.
    TLogger *SetLogger(std::unique_ptr<TOperationLogger> Logger);
    // The logger for the operation's client: it passes lines into the
    // operation's logger, at once on this thread and later (ConnectionPool's
    // Pump) when the client works on a pool's worker thread.
    TRelayLogger *ClientLogger() const { return FClientLogger.get(); }
    // Owns Client from now on; its certificate question goes to the view.
    TCustomFtpClient *SetClient(std::unique_ptr<TCustomFtpClient> Client);
    // The log file part of the logger, or none; valid while the logger lives.
    TLogger *FileLogger() const;
    // Idle -> Comparing/Running: TransferRunning set, CancelAction cleared.
    void Enter();
    // Back to Idle: TransferRunning cleared, then the view's EnableControls.
    void Leave();
    const TSyncEngine *Engine() const { return &FEngine; }
    // Frees client and logger now (the comparison does this before its last steps).
    void Release();

private:
    TSyncEngine &FEngine;
    // Declared in this order so the client, which may log while it closes,
    // goes before its logger.
    std::unique_ptr<TOperationLogger> FLogger;
    std::unique_ptr<TRelayLogger> FClientLogger;
    std::unique_ptr<TCustomFtpClient> FClient;
    bool FEntered = false;
};

// Holds the profile lock (TProfileLock) for the time of one command: taken
// here unless the engine already holds it (DoComparison around its run).
// Ok() false: another process works on this profile; the user was told.
class TProfileScope {
public:
    explicit TProfileScope(TSyncEngine &Engine);
    ~TProfileScope();
    TProfileScope(const TProfileScope &) = delete;
    TProfileScope &operator=(const TProfileScope &) = delete;
    bool Ok() const { return FOk; }

private:
    TSyncEngine &FEngine;
    bool FOk = false;
    bool FTaken = false;
};

// Collects a run's changes to the sync record and writes them in batches:
// every BatchFiles files or BatchMillis, and whatever is left when it goes
// (the end of the run, a cancel, a lost connection, an exception). A batch that
// cannot be written is logged and the record closed for the rest of the run;
// its files keep their old entries.
class TRecordWriter {
public:
    static constexpr int BatchFiles = 100;
    static constexpr int BatchMillis = 1000;

    // Record may be null: nothing is written then.
    TRecordWriter(TSyncRecord *Record, TLogger *Logger);
    ~TRecordWriter();
    TRecordWriter(const TRecordWriter &) = delete;
    TRecordWriter &operator=(const TRecordWriter &) = delete;

    bool Active() const { return FRecord != nullptr; }
    const TSyncRecord *Record() const { return FRecord; }
    void Put(const QString &Path, const TSyncRecordEntry &Entry);
    void Remove(const QString &Path);
    void Flush();
    // Flush when the oldest change waits longer than BatchMillis; called
    // before each file, so a long transfer does not hold back the ones before.
    void FlushIfDue();

private:
    void Changed();

    TSyncRecord *FRecord;
    TLogger *FLogger;
    TSyncRecordBatch FBatch;
    qint64 FStarted = 0; // ms since epoch when the batch got its first change
};

} // namespace SyncEngineOperation
