// Comparison of an identical tree of 10,000 files in 1,000 folders over loopback
// FTP (vsftpd) and SFTP (sshd), next to lftp's mirror --dry-run on the same
// tree and server.

#include "engine_common.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace EngineBench;

namespace {

void CompareOn(TestServer &Server, bool Sftp, const char *Label)
{
    if (!Server.Running()) {
        std::printf("%-6s server not running: %s%s\n", Label, qPrintable(Server.SkipReason()),
                    qPrintable(Server.Error()));
        return;
    }
    const time_t T0 = time_t(QDateTime::currentSecsSinceEpoch() - 3 * 86400);
    QTemporaryDir Local;
    MakeTree(Local.path(), 1000, 10, 100, T0);
    MakeTree(Server.Root() + u"/tree"_s, 1000, 10, 100, T0);
    Server.GiveToUser(Server.Root());

    TSilentView View;
    TSyncEngine Engine(View);
    Engine.SetProfile(Profile(Server, Sftp, Local.path(), u"tree/"_s));
    QElapsedTimer Timer;
    Timer.start();
    const bool Ok = Engine.CompareDirectories();
    const double Ours = Timer.nsecsElapsed() / 1e9;
    const TSyncStatistics Stats = Engine.Statistics();

    QString Out;
    const double Lftp = RunLftp(Server, Sftp,
                                u"mirror --dry-run "_s + Server.RemoteRoot() + u"tree "_s + Local.path(), &Out);
    std::printf("%-6s compare 10,000 files / 1,000 folders: veldrun %.2f s (%s, %lld nodes, %lld to do)  "
                "lftp mirror --dry-run %.2f s  ratio %.2f\n",
                Label, Ours, Ok ? "ok" : "FAILED", qint64(Stats.Total), qint64(Stats.Active()), Lftp, Ours / Lftp);

    // The first comparison made the sync record; the second holds every file against it.
    Timer.restart();
    const bool Again = Engine.CompareDirectories();
    std::printf("%-6s again, with the sync record of 10,000 entries: %.2f s (%s, %lld to do)\n", Label,
                Timer.nsecsElapsed() / 1e9, Again ? "ok" : "FAILED", qint64(Engine.Statistics().Active()));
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
        CompareOn(Ftp, false, "FTP");
    }
    {
        TestSshd Sftp;
        CompareOn(Sftp, true, "SFTP");
    }
    return 0;
}
