/*
 * Brackets one engine operation. TGuard registers itself on the engine so that only one operation
 * runs at a time. It owns the operation's logger, a relay logger that feeds into it, and the
 * client built from a recipe, and it moves the engine between idle and running through Enter and
 * Leave. The calls go SetLogger, then Open, then Connect or Pool, which share that client and
 * relay logger. TProfileScope takes the profile lock for one command unless the engine already
 * holds it, warns through the view when it cannot, and releases only a lock it took itself.
 */
#include "SyncEngineOperation.h"

#include "ConnectionPool.h"

#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "SyncView.h"

#include "KtxMisc.h"
#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace SyncEngineOperation {

TGuard::TGuard(TSyncEngine &Engine) : FEngine(Engine)
{
    // A second guard created while one is alive trips this assert; FOperation is cleared again
    // only in the destructor.
    Q_ASSERT(!FEngine.FOperation);
    FEngine.FOperation = this;
}

TLogger *TGuard::SetLogger(std::unique_ptr<TOperationLogger> Logger)
{
    FLogger = std::move(Logger);
    FClientLogger = std::make_unique<TRelayLogger>(FLogger.get());
    return FLogger.get();
}

TCustomFtpClient &TGuard::Open(const TClientRecipe &Recipe)
{
    Q_ASSERT(FClientLogger);
    FRecipe = Recipe;
    FClient = FRecipe.Make(FClientLogger.get());
    // The lambdas capture this local reference, so they reach the engine directly and not through
    // the guard's member.
    TSyncEngine &Engine = FEngine;
    FClient->SetCancelCheck([&Engine] { return Engine.Cancelled(); });
    FClient->SetCertificateQuestion([&Engine](const TCertificateInfo &Certificate) {
        return Engine.View().AcceptCertificate(Certificate);
    });
    FClient->SetHostKeyQuestion([&Engine](const THostKeyInfo &HostKey) {
        return Engine.View().AcceptHostKey(HostKey);
    });
    return *FClient;
}

bool TGuard::Connect()
{
    // This uses the recipe and client stored by Open, so Open must have run first.
    return FRecipe.Connect(*FClient);
}

std::unique_ptr<TConnectionPool> TGuard::Pool(int Count, bool Reconnect)
{
    TSyncEngine &Engine = FEngine;
    // Copies: the workers must not read anything the engine thread changes.
    const TClientRecipe Recipe = FRecipe;
    // The pool gets the operation's client and relay logger as its first connection, plus
    // factories that build and connect more clients from the copied recipe; only the cancel check
    // reaches back into the engine.
    return std::make_unique<TConnectionPool>(
        *FClient, *FClientLogger, FLogger.get(), Count,
        [Recipe](TLogger *Logger) { return Recipe.Make(Logger); },
        [Recipe](TCustomFtpClient &Client) { return Recipe.Connect(Client); },
        [&Engine] { return Engine.Cancelled(); }, Reconnect);
}

TLogger *TGuard::FileLogger() const
{
    // This is null before SetLogger has run and after Release has freed the logger.
    return FLogger ? FLogger->FileLogger() : nullptr;
}

void TGuard::Enter()
{
    // Enter cannot be nested: a transfer already running, or a second Enter on this guard, trips
    // the assert.
    Q_ASSERT(!FEngine.FTransferRunning && !FEntered);
    FEngine.AssertState();
    FEngine.FTransferRunning = true;
    // A cancel left over from the previous operation is cleared so it does not stop this one at
    // once.
    FEngine.FCancelAction = false;
    FEntered = true;
}

void TGuard::Leave()
{
    // A second call does nothing, and the destructor reads FEntered to know whether it still has
    // to restore idle.
    if (!FEntered)
        return;
    FEntered = false;
    FEngine.FTransferRunning = false;
    FEngine.View().EnableControls();
}

void TGuard::Release()
{
    // The client may log while it closes, so it goes before its logger.
    FClient.reset();
    // The relay logger goes before the operation logger it forwards into.
    FClientLogger.reset();
    FLogger.reset();
}

TGuard::~TGuard()
{
    Release();
    // This is cleared after Release, so the engine never sees a guard whose client and loggers are
    // already gone.
    FEngine.FOperation = nullptr;
    if (FEntered) {
        // Left by an exception: back to Idle as the normal ways out do.
        FEntered = false;
        FEngine.FTransferRunning = false;
        // Unlike Leave, this also stops the progress, because no caller will reach its own
        // cleanup.
        FEngine.FProgress.Stop();
        // EnableControls must not throw out of a destructor while another exception is unwinding,
        // or the program terminates.
        try {
            FEngine.View().EnableControls();
        } catch (...) {
            // Already on the way out with another failure.
        }
    }
}

TProfileScope::TProfileScope(TSyncEngine &Engine) : FEngine(Engine)
{
    // Without a profile there are no trees to guard.
    if (FEngine.FProfileLock.Held() || !FEngine.FCurProfile) {
        // FOk is set without taking anything; FTaken stays false, so the destructor leaves a lock
        // held by an outer scope alone.
        FOk = true;
        return;
    }
    // The name is copied before Acquire so both warnings can use it.
    const QString Name = FEngine.FCurProfile->Name;
    QString Error;
    const TProfileLock::TResult Result = FEngine.FProfileLock.Acquire(*FEngine.FCurProfile, &Error);
    // Only lrTaken counts as Ok; lrBusy and lrFailed both leave FOk false and set FLastLockRefused
    // before the view is warned.
    FOk = FTaken = Result == TProfileLock::lrTaken;
    if (Result == TProfileLock::lrBusy) {
        FEngine.FLastLockRefused = true;
        FEngine.View().Notify(TNoticeKind::Warning, QStringLiteral("Profil wird gerade verwendet"),
                              QStringLiteral("Das Profil \u201E%1\u201C wird gerade von einem anderen "
                                             "Veldrun-Vorgang abgeglichen. Bitte warten Sie, bis er fertig ist.")
                                  .arg(Name));
    } else if (Result == TProfileLock::lrFailed) {
        FEngine.FLastLockRefused = true;
        FEngine.View().Notify(TNoticeKind::Warning, QStringLiteral("Sperre nicht m\u00F6glich"),
                              QStringLiteral("Die Sperrdatei des Profils \u201E%1\u201C kann nicht angelegt "
                                             "werden (%2).")
                                  .arg(Name, Error));
    }
}

TProfileScope::~TProfileScope()
{
    // This releases only a lock that this scope acquired.
    if (FTaken)
        FEngine.FProfileLock.Release();
}

} // namespace SyncEngineOperation
