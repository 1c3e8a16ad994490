/*
 * Shows a help file in a single shared top-level window that is built on first use. The window
 * holds a text browser, a button that hands the current page to the desktop's default handler, and
 * a close button. It deletes itself on close and also when its owner is destroyed. The guarded
 * pointer then reads as null, so the next call builds a fresh window. Each call loads File into
 * the browser and then shows, raises and activates the window.
 */
#include "HelpViewer.h"

#include "KtxMisc.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QPointer<QWidget> HelpWindow;

} // namespace

QWidget *ShowHelpWindow(const QString &File, QWidget *Owner)
{
    if (!HelpWindow) {
        // A top-level window, not a child dialog: it may stay open beside the
        // main window.
        HelpWindow = new QWidget;
        HelpWindow->setObjectName(u"FrmHelp"_s);
        HelpWindow->setAttribute(Qt::WA_DeleteOnClose);
        HelpWindow->setWindowTitle(AppNameVersion() + u" \u2013 Hilfe"_s);
        auto *Lay = new QVBoxLayout(HelpWindow);
        auto *Page = new QTextBrowser(HelpWindow);
        Page->setObjectName(u"TxtHelp"_s);
        Page->setOpenExternalLinks(true);
        Lay->addWidget(Page, 1);
        auto *Buttons = new QHBoxLayout;
        auto *Browser = new QPushButton(u"Im &Browser \u00F6ffnen"_s, HelpWindow);
        Browser->setObjectName(u"BtnOpenInBrowser"_s);
        auto *Close = new QPushButton(u"Schlie\u00DFen"_s, HelpWindow);
        Close->setObjectName(u"BtnClose"_s);
        Buttons->addWidget(Browser);
        Buttons->addStretch();
        Buttons->addWidget(Close);
        Lay->addLayout(Buttons);
        QObject::connect(Browser, &QPushButton::clicked, Page,
                         [Page] { QDesktopServices::openUrl(Page->source()); });
        QObject::connect(Close, &QPushButton::clicked, HelpWindow.data(), &QWidget::close);
        // On a small screen the window and its buttons stay on it.
        const QScreen *Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
        const QRect Area = Screen ? Screen->availableGeometry() : QRect(0, 0, 1024, 768);
        // The window is at most 820 by 700 and stays 40 and 60 pixels smaller than the screen's
        // free area: an 800 by 600 area gives 760 by 540.
        HelpWindow->resize(std::min(820, Area.width() - 40), std::min(700, Area.height() - 60));
        if (Owner)
            QObject::connect(Owner, &QObject::destroyed, HelpWindow.data(), &QObject::deleteLater);
        QRect Placed = HelpWindow->rect();
        // The window is centred on its owner, or on the screen area when there is none, but its
        // top stays at least 30 pixels below the area's top.
        Placed.moveCenter(Owner ? Owner->geometry().center() : Area.center());
        Placed.moveTop(std::max(Placed.top(), Area.top() + 30));
        HelpWindow->move(Placed.topLeft());
    }
    HelpWindow->findChild<QTextBrowser *>(u"TxtHelp"_s)->setSource(QUrl::fromLocalFile(File));
    HelpWindow->show();
    HelpWindow->raise();
    HelpWindow->activateWindow();
    return HelpWindow;
}
