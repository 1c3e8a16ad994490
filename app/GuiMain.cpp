/*
 * Starts the desktop program. It checks for a display, builds an application object that catches
 * std::exception thrown from event handlers, opens the settings stores, shows the main window and
 * runs the event loop. The application's MainWindow pointer is set only while the window exists. A
 * caught error therefore reaches the window's own handler during the loop, and a plain warning box
 * at any other time.
 */
#include "GuiMain.h"

#include "AppStores.h"
#include "Main.h"
#include "MainIcons.h"
#include "UiHooks.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Routes exceptions that escape an event handler to the main window's handler,
// which shows them; the program goes on.
class TVeldrunApplication : public QApplication {
public:
    using QApplication::QApplication;
    // QPointer becomes null once the window is destroyed, so Report falls back to the message box
    // instead of calling into a deleted window.
    QPointer<TFrmMain> MainWindow;

    bool notify(QObject *Receiver, QEvent *Event) override
    {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception &E) {
            Report(ExceptionMessage(E));
        }
        // Only reached after a caught exception; the event then counts as not handled.
        return false;
    }

private:
    void Report(const QString &Message)
    {
        if (MainWindow)
            MainWindow->ApplicationEventsException(Message);
        else
            MsgBox2(u"Fehler"_s, u"Es ist eine unbekannte Ausnahme-Situation aufgetreten:\r\n\r\n"_s + Message, mbIconWarning);
    }
};

} // namespace

bool DisplayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int RunGui(int &argc, char **argv)
{
    if (!DisplayAvailable()) {
        std::fputs("Veldrun: kein Bildschirm gefunden (DISPLAY ist nicht gesetzt) – "
                   "ohne Fenster arbeitet die Befehlszeile, siehe: veldrun --help\n",
                   stderr);
        return 2;
    }
    TVeldrunApplication App(argc, argv);
    QApplication::setApplicationName(u"Veldrun"_s);
    QApplication::setWindowIcon(LogoIcon());
    InstallUiHooks();
    OpenAppStores();

    int Result = 0;
    {
        TFrmMain Frm;
        // Set only after the window is built and cleared before its block ends, so errors outside
        // exec go to the message box.
        App.MainWindow = &Frm;
        Frm.show();
        Result = QApplication::exec();
        App.MainWindow = nullptr;
    }
    // Runs after the window's block has closed, so the window is destroyed before the settings are
    // freed.
    FreeSettings();
    return Result;
}
