/*
 * Runs the FTP security probe on a worker thread and turns its callbacks into questions and status
 * texts carried out on the window's thread. Run builds the hooks, starts the worker and runs a
 * local event loop until the thread finishes, so the window keeps handling events while Run's
 * caller waits. Each hook blocks the worker until the window thread has answered.
 */
#include "ProfileProbe.h"

#include "CertificateQuestion.h"
#include "KtxMisc.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs Ask on Form's (the window's) thread and waits for its answer.
bool OnWindowThread(QWidget *Form, const std::function<bool()> &Ask)
{
    bool answer = false;
    // BlockingQueuedConnection makes the calling thread wait until the lambda has run on Form's
    // thread, which is why answer may live on this stack; Qt deadlocks if this is called from
    // Form's own thread.
    QMetaObject::invokeMethod(Form, [&] { answer = Ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

bool AskPlainFtp(QWidget *Form)
{
    // "Nein" is the default: Enter alone never sends a password in the clear.
    return MsgBox2(u"Unverschlüsselte Verbindung?"_s,
                   u"Der Server lehnt FTP über TLS ab (AUTH TLS). Mit unverschlüsseltem FTP gehen Passwort und "
                   u"Dateien im Klartext über das Netz. Das kann auch heißen, dass jemand dazwischen die "
                   u"Verschlüsselung unterdrückt.\n\nUnverschlüsseltes FTP versuchen?"_s,
                   mbYesNo | mbIconWarning | mbDefButton2, Form)
        == idYes;
}

} // namespace

TProbeResult TProfileProbe::Run(const QString &Server, const QString &User, const QString &Password,
                                const QString &KeyFile)
{
    // Cleared on each run, so a cancel from an earlier run does not end this one.
    FCancel = false;
    QWidget *form = FForm;
    TProbeHooks hooks;
    hooks.Certificate = [form](const TCertificateInfo &Info) {
        return OnWindowThread(form, [&] { return AskAcceptCertificate(Info, form); });
    };
    hooks.HostKey = [form](const THostKeyInfo &Info) {
        return OnWindowThread(form, [&] { return AskAcceptHostKey(Info, form); });
    };
    hooks.AllowPlain = [form] { return OnWindowThread(form, [form] { return AskPlainFtp(form); }); };
    hooks.KeyFile = KeyFile;
    // The atomic is read on the worker thread while Cancel writes it from the window thread.
    hooks.Cancel = [this] { return FCancel.load(); };
    hooks.Trying = [form](TFtpSecurity Kind) {
        const QString text = u"Ausprobieren: "_s + QString::fromUtf16(FtpSecurityCaptions[Kind]);
        QMetaObject::invokeMethod(form, [text] { UpdateStatus(text, taCenter); }, Qt::BlockingQueuedConnection);
    };

    TProbeResult result;
    std::unique_ptr<QThread> worker(
        QThread::create([&] { result = ProbeFtpSecurity(Server, User, Password, hooks); }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // The local loop keeps window events, including the blocking invokes from the hooks, running
    // until finished quits it.
    loop.exec();
    // Makes sure the thread has fully ended before the unique_ptr destroys it and result is read.
    worker->wait();
    return result;
}
