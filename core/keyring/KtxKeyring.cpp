#include "KtxKeyring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString Service = u"Veldrun"_s;

// Starts Job and waits until it finished (then Done ran) or the time is up.
// The job deletes itself once it finished, also after a timeout; Done is
// tied to the local loop, so a late answer reaches nothing that is gone.
bool RunJob(QKeychain::Job *Job, int TimeoutMs, const std::function<void()> &Done)
{
    bool Finished = false;
    QEventLoop Loop;
    QObject::connect(Job, &QKeychain::Job::finished, &Loop, [&] {
        Finished = true;
        if (Done)
            Done();
        Loop.quit();
    });
    QTimer::singleShot(TimeoutMs, &Loop, &QEventLoop::quit);
    Job->start();
    if (!Finished)
        Loop.exec(QEventLoop::ExcludeUserInputEvents);
    return Finished;
}

} // namespace

bool TKeyringStore::Usable() const
{
    const QCoreApplication *App = QCoreApplication::instance();
    return !FFailed && App && QThread::currentThread() == App->thread();
}

TSecretStore::TReadResult TKeyringStore::Read(const QString &Key, QString &Secret)
{
    if (!Usable())
        return srUnavailable;
    auto *Job = new QKeychain::ReadPasswordJob(Service);
    Job->setKey(Key);
    TReadResult Result = srUnavailable;
    RunJob(Job, FTimeoutMs, [&] {
        if (Job->error() == QKeychain::NoError) {
            Secret = Job->textData();
            Result = srFound;
        } else if (Job->error() == QKeychain::EntryNotFound) {
            Result = srNotFound;
        }
    });
    if (Result == srUnavailable)
        FFailed = true;
    return Result;
}

bool TKeyringStore::Write(const QString &Key, const QString &Secret)
{
    if (!Usable())
        return false;
    auto *Job = new QKeychain::WritePasswordJob(Service);
    Job->setKey(Key);
    Job->setTextData(Secret);
    bool Ok = false;
    RunJob(Job, FTimeoutMs, [&] { Ok = Job->error() == QKeychain::NoError; });
    if (!Ok)
        FFailed = true;
    return Ok;
}

void TKeyringStore::Remove(const QString &Key)
{
    if (!Usable())
        return;
    auto *Job = new QKeychain::DeletePasswordJob(Service);
    Job->setKey(Key);
    if (!RunJob(Job, FTimeoutMs, nullptr))
        FFailed = true;
}
