// Full upload of 1,000 files of 4 KiB into new folders and full download of the
// same, over loopback FTP (vsftpd) and SFTP (sshd), next to lftp's mirror -R and
// mirror on the same server.

#include "engine_common.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace EngineBench;

namespace {

// Compare + run, as "Vollautomatik" does; seconds for the whole of it.
double Sync(TestServer &Server, bool Sftp, const QString &LocalRoot, const QString &RemoteSub, int &Errors)
{
    TSilentView View;
    TSyncEngine Engine(View);
    std::unique_ptr<THomeProfile> P = Profile(Server, Sftp, LocalRoot, RemoteSub);
    P->TestFilename.clear();
    Engine.SetProfile(std::move(P));
    QElapsedTimer Timer;
    Timer.start();
    if (!Engine.CompareDirectories()) {
        Errors = -1;
        return 0;
    }
    Engine.DoIt(acNone, false);
    Errors = Engine.LastRun().Errors;
    return Timer.nsecsElapsed() / 1e9;
}

void TransferOn(TestServer &Server, bool Sftp, const char *Label)
{
    if (!Server.Running()) {
        std::printf("%-6s server not running: %s%s\n", Label, qPrintable(Server.SkipReason()),
                    qPrintable(Server.Error()));
        return;
    }
    const time_t T0 = time_t(QDateTime::currentSecsSinceEpoch() - 3 * 86400);
    QTemporaryDir Source;
    MakeTree(Source.path(), 100, 10, 4096, T0);
    Server.MakeDir(u"ours"_s);
    Server.MakeDir(u"lftp"_s);

    int UpErrors = 0;
    const double Up = Sync(Server, Sftp, Source.path(), u"ours/"_s, UpErrors);
    const double LftpUp = RunLftp(Server, Sftp, u"mirror -R "_s + Source.path() + u' ' + Server.RemoteRoot() + u"lftp"_s);

    QTemporaryDir Ours;
    QTemporaryDir Theirs;
    int DownErrors = 0;
    const double Down = Sync(Server, Sftp, Ours.path(), u"ours/"_s, DownErrors);
    const double LftpDown = RunLftp(Server, Sftp, u"mirror "_s + Server.RemoteRoot() + u"lftp "_s + Theirs.path());

    std::printf("%-6s upload   1,000 x 4 KiB into 100 new folders: veldrun %.2f s (%d errors)  lftp mirror -R %.2f s  "
                "ratio %.2f\n",
                Label, Up, UpErrors, LftpUp, Up / LftpUp);
    std::printf("%-6s download 1,000 x 4 KiB into 100 new folders: veldrun %.2f s (%d errors)  lftp mirror    %.2f s  "
                "ratio %.2f\n",
                Label, Down, DownErrors, LftpDown, Down / LftpDown);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    // A home of its own: the test sshd enters its host key in ~/.ssh/known_hosts.
    QTemporaryDir BenchHome;
    qputenv("HOME", QFile::encodeName(BenchHome.path()));
    qputenv("VELDRUN_TEST_HOME", QFile::encodeName(BenchHome.path()));
    QTemporaryDir Settings;
    qputenv("VELDRUN_HOME", QFile::encodeName(Settings.path() + u'/'));
    // The sync records of the runs stay out of the real home.
    qputenv("XDG_STATE_HOME", QFile::encodeName(Settings.path() + u"/state"_s));
    {
        TestVsftpd Ftp;
        TransferOn(Ftp, false, "FTP");
    }
    {
        TestSshd Sftp;
        TransferOn(Sftp, true, "SFTP");
    }
    return 0;
}
