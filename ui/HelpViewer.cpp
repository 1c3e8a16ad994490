#include "HelpViewer.h"

#include "KtxMisc.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

QPointer<QTextBrowser> HelpWindow;

} // namespace

QWidget *ShowHelpWindow(const QString &File, QWidget *Owner)
{
    if (!HelpWindow) {
        // A top-level window of its own, not a child dialog: it may stay open
        // beside the main window.
        HelpWindow = new QTextBrowser;
        HelpWindow->setObjectName(u"FrmHelp"_s);
        HelpWindow->setAttribute(Qt::WA_DeleteOnClose);
        HelpWindow->setOpenExternalLinks(true);
        HelpWindow->setWindowTitle(AppNameVersion() + u" \u2013 Hilfe"_s);
        HelpWindow->resize(820, 700);
        if (Owner) {
            QObject::connect(Owner, &QObject::destroyed, HelpWindow.data(), &QObject::deleteLater);
            HelpWindow->move(Owner->geometry().center() - HelpWindow->rect().center());
        }
    }
    HelpWindow->setSource(QUrl::fromLocalFile(File));
    HelpWindow->show();
    HelpWindow->raise();
    HelpWindow->activateWindow();
    return HelpWindow;
}

void OpenHelpPage(const QString &File, QWidget *Owner)
{
    const QUrl Url = QUrl::fromLocalFile(File);
    const QString Opener = QStandardPaths::findExecutable(u"xdg-open"_s);
    if (Opener.isEmpty()) {
        if (!QDesktopServices::openUrl(Url))
            ShowHelpWindow(File, Owner);
        return;
    }
    // xdg-open tells by its exit status whether it found a program; the window
    // does not wait for it. It may run as long as the browser it started, so it
    // has no parent that would kill it when the window closes.
    auto *Process = new QProcess;
    QPointer<QWidget> Guard(Owner);
    QObject::connect(Process, &QProcess::finished, Process, [Process, File, Guard](int Code, QProcess::ExitStatus Status) {
        if (Status != QProcess::NormalExit || Code != 0)
            ShowHelpWindow(File, Guard);
        Process->deleteLater();
    });
    QObject::connect(Process, &QProcess::errorOccurred, Process, [Process, File, Guard](QProcess::ProcessError Error) {
        if (Error == QProcess::FailedToStart) {
            ShowHelpWindow(File, Guard);
            Process->deleteLater();
        }
    });
    Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process->start(Opener, {Url.toString()});
}
