// How long the window goes without a pump of the event loop while a large file
// is uploaded and downloaded through it (pyftpdlib on loopback).
#include "Main.h"

#include "KtxMisc.h"
#include "TestServers.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Overrides the main window's event pump to time the gaps between pumps, so the base window must
// route its event pumping through this virtual ProcessEvents for the gaps to be seen.
class TTimedMain : public TFrmMain {
public:
    QElapsedTimer Clock;
    // All three fields are in nanoseconds or counts; Last stays -1 until the first pump after
    // Reset, so that pump only starts the clock and records no gap.
    qint64 Last = -1, MaxGap = 0, Pumps = 0;
    void ProcessEvents() override
    {
        const qint64 Now = Clock.nsecsElapsed();
        if (Last >= 0 && Now - Last > MaxGap)
            MaxGap = Now - Last;
        // 100000000 ns is 100 ms, so only gaps above that are printed, and only with the variable
        // set; a gap of 150000000 ns prints as 150.0 ms.
        if (Last >= 0 && Now - Last > 100000000 && qEnvironmentVariableIsSet("VELDRUN_BENCH_VERBOSE"))
            std::printf("  gap of %.1f ms before pump %lld\n", (Now - Last) / 1e6, static_cast<long long>(Pumps));
        // The gap runs from the start of one pump to the start of the next, so the base pump's own
        // time counts into the following gap.
        Last = Now;
        ++Pumps;
        TFrmMain::ProcessEvents();
    }
    void Reset()
    {
        // Called after Compare and before Start, so only the transfer's pumps are measured.
        Clock.start();
        Last = -1;
        MaxGap = 0;
        Pumps = 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    TestFtpServer Server;
    if (!Server.Running()) {
        std::printf("FTP server not running: %s\n", qPrintable(Server.Error()));
        return 1;
    }
    QTemporaryDir Dir;
    // Settings go below the temporary folder, away from the real user's configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("config"))));
    SetAppInfo(QStringLiteral("Veldrun"), QStringLiteral("Veldrun"), QStringLiteral("2.0.2"), QString());
    CreateSettings(QStringLiteral("Software/Orvelle/Veldrun"), true, Dir.filePath(QStringLiteral("Veldrun.ini")));
    // Every message box is answered with 1 at once, so no dialog waits for a user.
    SetMsgBoxProcs(nullptr, nullptr, [](const QString &, const QString &, const QString &, int, QObject *) { return 1; });

    // 256 MiB; Size >> 20 prints as 256.
    const qint64 Size = 256LL * 1024 * 1024;
    const QString Local = Dir.filePath(QStringLiteral("lokal"));
    QDir().mkpath(Local);
    {
        QFile F(Local + QStringLiteral("/gross.bin"));
        F.open(QIODevice::WriteOnly);
        // Grows the new empty file to Size bytes without writing its contents.
        F.resize(Size);
    }
    THomeProfile P;
    P.Name = QStringLiteral("Bench");
    P.Server = Server.Server();
    P.User = Server.User();
    P.Password = Server.Password();
    P.SavePassword = true;
    P.LocalRoot = Local;
    P.RemoteRoot = Server.RemoteRoot();
    P.SaveToFile();

    TTimedMain Frm;
    Frm.PasswordPrompt = [&](const QString &) { return Server.Password(); };
    Frm.show();
    // The clock is read right after trigger, so this relies on trigger returning only when the run
    // is done.
    Frm.ActCompare->trigger();
    Frm.Reset();
    QElapsedTimer T;
    T.start();
    Frm.ActStart->trigger();
    std::printf("upload of %lld MiB: %lld ms, %lld pumps, largest gap between pumps %.1f ms\n", Size >> 20,
                static_cast<long long>(T.elapsed()), static_cast<long long>(Frm.Pumps), Frm.MaxGap / 1e6);

    // With the local copy gone, the next compare and start move the file back down from the
    // server.
    QFile::remove(Local + QStringLiteral("/gross.bin"));
    Frm.ActCompare->trigger();
    Frm.Reset();
    T.restart();
    Frm.ActStart->trigger();
    std::printf("download of %lld MiB: %lld ms, %lld pumps, largest gap between pumps %.1f ms\n", Size >> 20,
                static_cast<long long>(T.elapsed()), static_cast<long long>(Frm.Pumps), Frm.MaxGap / 1e6);
    FreeSettings();
    return 0;
}
