// Peak resident memory of a comparison of 100,000 files (1,000 folders of 100)
// against a loopback FTP server (vsftpd).

#include "engine_common.h"

#include <QCoreApplication>

using namespace EngineBench;

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Settings;
    // Settings go to a temporary folder, with a trailing slash.
    qputenv("VELDRUN_HOME", QFile::encodeName(Settings.path() + u'/'));
    // The sync records of the runs stay out of the real home.
    qputenv("XDG_STATE_HOME", QFile::encodeName(Settings.path() + u"/state"_s));
    TestVsftpd Server;
    if (!Server.Running()) {
        std::printf("server not running: %s%s\n", qPrintable(Server.SkipReason()), qPrintable(Server.Error()));
        // A missing server still ends with 0.
        return 0;
    }
    // Three days back, and the same for both trees, so every file has identical times on both
    // sides.
    const time_t T0 = time_t(QDateTime::currentSecsSinceEpoch() - 3 * 86400);
    QTemporaryDir Local;
    // 1,000 folders of 100 files of 10 bytes each gives 100,000 files and only 1,000,000 bytes of
    // data.
    MakeTree(Local.path(), 1000, 100, 10, T0);
    MakeTree(Server.Root() + u"/tree"_s, 1000, 100, 10, T0);
    Server.GiveToUser(Server.Root());

    // VmHWM is the peak so far, so Before is taken before the view and engine exist.
    const long Before = PeakRssKiB();
    TSilentView View;
    TSyncEngine Engine(View);
    Engine.SetProfile(Profile(Server, false, Local.path(), u"tree/"_s));
    QElapsedTimer Timer;
    Timer.start();
    const bool Ok = Engine.CompareDirectories();
    const double Seconds = Timer.nsecsElapsed() / 1e9;
    const long After = PeakRssKiB();
    // Bytes per file is (After − Before) KiB × 1024 / 100,000; a rise of 50,000 KiB gives 512
    // bytes per file.
    std::printf("compare 100,000 files (FTP): %s in %.2f s, %d nodes; peak RSS %ld KiB "
                "(%ld KiB before the comparison, %.0f bytes per file)\n",
                Ok ? "ok" : "FAILED", Seconds, Engine.FileList().Count(), After, Before,
                double(After - Before) * 1024.0 / 100000.0);
    return 0;
}
