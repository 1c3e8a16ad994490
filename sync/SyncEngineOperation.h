#pragma once

// The bracket around one comparison or run: it owns the operation's logger and
// client and keeps the engine's state invariants (see TSyncEngine) on every way
// out, exceptions included.

#include "ClientRecipe.h"
#include "SyncEngine.h"

#include <memory>

class TConnectionPool;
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
    // Makes the operation's client by Recipe and owns it from now on. It asks
    // the engine's Cancelled() in its blocking waits, so a cancel is honoured
    // even on a link where nothing moves; its certificate question goes to
    // the view.
    TCustomFtpClient &Open(const TClientRecipe &Recipe);
    bool Connect();
    // A pool of Count connections whose first is the operation's client,
    // connected; the further ones are made by the same recipe.
    std::unique_ptr<TConnectionPool> Pool(int Count, bool Reconnect);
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
    TClientRecipe FRecipe;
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

} // namespace SyncEngineOperation
