#include "SyncEngineOperation.h"

#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "SyncView.h"

#include "KtxMisc.h"

#include <QtGlobal>

namespace SyncEngineOperation {

bool AssertIdle(const TSyncEngine &Engine, const char *Where)
{
    if (!Engine.TransferRunning)
        return true;
    qWarning("%s refused: a comparison or a run is in progress", Where);
    return false;
}

TCustomFtpClient *TGuard::SetClient(TCustomFtpClient *Client)
{
    FClient = Client;
    if (Client) {
        TSyncView &View = FEngine.View();
        Client->SetCertificateQuestion([&View](const TCertificateInfo &Certificate) {
            return View.AcceptCertificate(Certificate);
        });
    }
    return Client;
}

void TGuard::Enter()
{
    Q_ASSERT(!FEngine.TransferRunning);
    FEngine.TransferRunning = true;
    FEngine.CancelAction = false;
    FEntered = true;
}

void TGuard::Leave()
{
    if (!FEntered)
        return;
    FEntered = false;
    FEngine.TransferRunning = false;
    FEngine.View().EnableControls();
}

void TGuard::Release()
{
    // The client may log while it closes, so it goes before its logger.
    delete FClient;
    FClient = nullptr;
    delete FLogger;
    FLogger = nullptr;
}

TGuard::~TGuard()
{
    Release();
    if (FEntered) {
        // Left by an exception: back to Idle as the normal ways out do.
        FEntered = false;
        FEngine.TransferRunning = false;
        FEngine.AllFileSize = 0;
        try {
            FEngine.View().EnableControls();
        } catch (...) {
            // Already on the way out with another failure.
        }
    }
}

TProfileScope::TProfileScope(TSyncEngine &Engine) : FEngine(Engine)
{
    if (FEngine.ProfileLock.Held()) {
        FOk = true;
        return;
    }
    const QString Name = FEngine.CurProfile ? FEngine.CurProfile->Name : QString();
    QString Error;
    FOk = FTaken = FEngine.ProfileLock.Acquire(Name, &Error);
    if (!FOk) {
        FEngine.LastLockRefused = true;
        MsgBox2(QStringLiteral("Profil wird gerade verwendet"),
                Error.isEmpty()
                    ? QStringLiteral("Das Profil \u201E%1\u201C wird gerade von einem anderen Veldrun-Vorgang "
                                     "abgeglichen. Bitte warten Sie, bis er fertig ist.")
                          .arg(Name)
                    : QStringLiteral("Die Sperrdatei des Profils \u201E%1\u201C kann nicht angelegt werden (%2).")
                          .arg(Name, Error),
                mbIconWarning);
    }
}

TProfileScope::~TProfileScope()
{
    if (FTaken)
        FEngine.ProfileLock.Release();
}

} // namespace SyncEngineOperation
