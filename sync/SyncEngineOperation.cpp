#include "SyncEngineOperation.h"

#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "SyncView.h"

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

} // namespace SyncEngineOperation
