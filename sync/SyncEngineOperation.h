#pragma once

// The bracket around one comparison or run: it owns the operation's logger and
// client and keeps the engine's state invariants (see TSyncEngine) on every way
// out, exceptions included.

#include "SyncEngine.h"

class TCustomFtpClient;
class TLogger;

namespace SyncEngineOperation {

// True when no comparison or run is in progress. A second operation started
// from a pumped event is refused (and reported as a program fault) rather
// than allowed to clear the list under the running one.
bool AssertIdle(const TSyncEngine &Engine, const char *Where);

class TGuard {
public:
    explicit TGuard(TSyncEngine &Engine) : FEngine(Engine) {}
    ~TGuard();
    TGuard(const TGuard &) = delete;
    TGuard &operator=(const TGuard &) = delete;

    TLogger *SetLogger(TLogger *Logger) { return FLogger = Logger; }
    TCustomFtpClient *SetClient(TCustomFtpClient *Client) { return FClient = Client; }
    // Idle -> Comparing/Running: TransferRunning set, CancelAction cleared.
    void Enter();
    // Back to Idle: TransferRunning cleared, then the view's EnableControls.
    void Leave();
    // Frees client and logger now (the comparison does this before its last steps).
    void Release();

private:
    TSyncEngine &FEngine;
    TLogger *FLogger = nullptr;
    TCustomFtpClient *FClient = nullptr;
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
