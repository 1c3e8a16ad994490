#include "SyncEngineOperation.h"

#include "ConnectionPool.h"

#include "KtxFtpClient.h"
#include "KtxLogger.h"
#include "SyncView.h"

#include "KtxMisc.h"

#include <QDateTime>
#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace SyncEngineOperation {

TGuard::TGuard(TSyncEngine &Engine) : FEngine(Engine)
{
    Q_ASSERT(!FEngine.FOperation);
    FEngine.FOperation = this;
}

TLogger *TGuard::SetLogger(std::unique_ptr<TOperationLogger> Logger)
{
    FLogger = std::move(Logger);
    FClientLogger = std::make_unique<TRelayLogger>(FLogger.get());
    return FLogger.get();
}

TCustomFtpClient *TGuard::SetClient(std::unique_ptr<TCustomFtpClient> Client)
{
    FClient = std::move(Client);
    if (FClient) {
        TSyncView &View = FEngine.View();
        FClient->SetCertificateQuestion([&View](const TCertificateInfo &Certificate) {
            return View.AcceptCertificate(Certificate);
        });
        FClient->SetHostKeyQuestion([&View](const THostKeyInfo &HostKey) { return View.AcceptHostKey(HostKey); });
    }
    return FClient.get();
}

TLogger *TGuard::FileLogger() const
{
    return FLogger ? FLogger->FileLogger() : nullptr;
}

void TGuard::Enter()
{
    Q_ASSERT(!FEngine.FTransferRunning && !FEntered);
    FEngine.AssertState();
    FEngine.FTransferRunning = true;
    FEngine.FCancelAction = false;
    FEntered = true;
}

void TGuard::Leave()
{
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
    FClientLogger.reset();
    FLogger.reset();
}

TGuard::~TGuard()
{
    Release();
    FEngine.FOperation = nullptr;
    if (FEntered) {
        // Left by an exception: back to Idle as the normal ways out do.
        FEntered = false;
        FEngine.FTransferRunning = false;
        FEngine.FAllFileSize = 0;
        try {
            FEngine.View().EnableControls();
        } catch (...) {
            // Already on the way out with another failure.
        }
    }
}

TProfileScope::TProfileScope(TSyncEngine &Engine) : FEngine(Engine)
{
    if (FEngine.FProfileLock.Held()) {
        FOk = true;
        return;
    }
    const QString Name = FEngine.FCurProfile ? FEngine.FCurProfile->Name : QString();
    QString Error;
    FOk = FTaken = FEngine.FProfileLock.Acquire(Name, &Error);
    if (!FOk) {
        FEngine.FLastLockRefused = true;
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
        FEngine.FProfileLock.Release();
}

TRecordWriter::TRecordWriter(TSyncRecord *Record, TLogger *Logger) : FRecord(Record), FLogger(Logger) {}

TRecordWriter::~TRecordWriter()
{
    Flush();
}

void TRecordWriter::Put(const QString &Path, const TSyncRecordEntry &Entry)
{
    if (!FRecord)
        return;
    FBatch.Put(Path, Entry);
    Changed();
}

void TRecordWriter::Remove(const QString &Path)
{
    if (!FRecord)
        return;
    FBatch.Remove(Path);
    Changed();
}

void TRecordWriter::Changed()
{
    if (FBatch.Size() == 1)
        FStarted = QDateTime::currentMSecsSinceEpoch();
    if (FBatch.Size() >= BatchFiles)
        Flush();
    else
        FlushIfDue();
}

void TRecordWriter::FlushIfDue()
{
    if (!FBatch.IsEmpty() && QDateTime::currentMSecsSinceEpoch() - FStarted >= BatchMillis)
        Flush();
}

void TRecordWriter::Flush()
{
    if (!FRecord || FBatch.IsEmpty())
        return;
    try {
        FRecord->Apply(FBatch);
    } catch (const std::exception &E) {
        // The files stay as they were transferred; only the record misses
        // them, so the next comparison proposes them once more.
        TLogger::Log(FLogger, u"Sync-Gedächtnis kann nicht geschrieben werden: "_s + ExceptionMessage(E), ltWarning);
        FRecord = nullptr;
    }
    FBatch = TSyncRecordBatch();
}

} // namespace SyncEngineOperation
