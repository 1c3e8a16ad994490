// A download of many files in one folder through real servers on loopback
// (vsftpd, OpenSSH's sftp): the time grows with the count when leftovers are
// found once per listing. Veldrun's command line (--auto, its default
// connections) next to lftp mirror --parallel=8 and rclone copy --transfers 8
// in the same run, each into an empty folder, with its peak resident memory.
//
//   bench_one_folder_download [FILES] [--veldrun PATH]   (default 100,000)

#include "link_tools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace LinkBench;

namespace {

// main sets RssFile before WrapTools writes it into every wrapper. Each wrapped run overwrites it,
// and PeakMiB reads whatever the last run left.
QString RssFile;

// Each tool runs under /usr/bin/time, found first on PATH, which writes its
// peak resident memory (KiB) to RssFile.
bool WrapTools(const QString &Folder, const QString &Veldrun)
{
    // A tool that is not found gets no wrapper and is skipped here. Veldrun's path comes from the
    // caller instead.
    for (const QString &Tool : {u"veldrun"_s, u"lftp"_s, u"rclone"_s}) {
        const QString Real = Tool == u"veldrun"_s ? Veldrun : QStandardPaths::findExecutable(Tool);
        if (Real.isEmpty())
            continue;
        QFile Script(Folder + u'/' + Tool);
        if (!Script.open(QIODevice::WriteOnly))
            return false;
        // exec replaces the shell, so /usr/bin/time measures the tool's own process. %M is peak
        // resident memory in KiB, and -o rewrites RssFile on each run.
        Script.write("#!/bin/sh\nexec /usr/bin/time -f %M -o '" + QFile::encodeName(RssFile) + "' '" +
                     QFile::encodeName(Real) + "' \"$@\"\n");
        Script.setPermissions(Script.permissions() | QFile::ExeOwner);
    }
    // The wrapper folder goes in front of PATH, so a plain "lftp" or "rclone" resolves to the
    // wrapper first.
    qputenv("PATH", QFile::encodeName(Folder) + ':' + qgetenv("PATH"));
    // RunVeldrun is pointed at the wrapper too, so veldrun is measured the same way.
    Tools.Veldrun = Folder + u"/veldrun"_s;
    return true;
}

double PeakMiB()
{
    QFile F(RssFile);
    F.open(QIODevice::ReadOnly);
    // The last line is taken because time may write a status line before the number. KiB are
    // divided by 1024, so 51,200 becomes 50.0 MiB. An unreadable file reads as 0.
    return F.readAll().trimmed().split('\n').last().toDouble() / 1024;
}

int CountFiles(const QString &Folder)
{
    // Only files are counted, hidden ones included; folders that a tool creates are not counted.
    return int(QDir(Folder).entryList(QDir::Files | QDir::Hidden).size());
}

void MakeFiles(const QString &Folder, int Files)
{
    QDir().mkpath(Folder);
    const QByteArray Data(1024, 'd');
    // All files get one time, three days back and rounded down to a whole minute. For example,
    // 1,000,000,000 − 259,200 = 999,740,800 becomes 999,740,760.
    const time_t T0 = time_t((QDateTime::currentSecsSinceEpoch() - 3 * 86400) / 60 * 60);
    for (int I = 0; I < Files; ++I) {
        const QByteArray Path = QFile::encodeName(Folder + u"/file_"_s + QString::number(I) + u".dat"_s);
        const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed write is only reported. The loop goes on, and the shortfall then shows as
        // INCOMPLETE in the count.
        if (Fd < 0 || ::write(Fd, Data.constData(), size_t(Data.size())) != Data.size())
            std::fprintf(stderr, "cannot write %s\n", Path.constData());
        ::close(Fd);
        const struct utimbuf Times {T0, T0};
        ::utime(Path.constData(), &Times);
    }
}

void Measure(TestServer &Server, bool Sftp, const char *Label, int Files)
{
    if (!Server.Running()) {
        std::printf("%-7s server not running: %s%s\n", Label, qPrintable(Server.SkipReason()),
                    qPrintable(Server.Error()));
        return;
    }
    TTarget T{&Server, Sftp, Server.Port(), QString::fromLatin1(Label), {}};
    // The files are made on the server's disk and then handed to the server's user, so the login
    // can read them.
    MakeFiles(Server.Root() + u"/one"_s, Files);
    Server.GiveToUser(Server.Root());

    const auto Report = [&](const char *Tool, const TResult &R, const QString &Into) {
        // The result counts as complete only when the tool reports success and the folder holds
        // exactly Files files. The us/file figure still divides by Files, not by the number
        // received.
        const int Got = CountFiles(Into);
        std::printf("%-7s %-32s %8.1f s  %7.1f us/file  peak %7.1f MiB  %s%s\n", Label, Tool, R.Seconds,
                    R.Seconds * 1e6 / Files, PeakMiB(), R.Ok && Got == Files ? "" : "INCOMPLETE ",
                    R.Ok && Got == Files ? "" : qPrintable(u"(%1 of %2 files) %3"_s.arg(Got).arg(Files).arg(R.Note)));
        std::fflush(stdout);
    };
    {
        // Each tool downloads into its own fresh empty folder, which is deleted when its block
        // ends.
        QTemporaryDir Local;
        Report("veldrun --auto", RunVeldrun(T, true, Local.path(), u"one"_s, 0), Local.path());
    }
    {
        QTemporaryDir Local;
        Report("lftp mirror --parallel=8", RunLftp(T, T.Remote(u"one"_s) + u' ' + Local.path(), 8), Local.path());
    }
    {
        QTemporaryDir Local;
        Report("rclone copy --transfers 8",
               RunRclone({u"copy"_s, u"--transfers"_s, u"8"_s, u"--checkers"_s, u"8"_s,
                          RcloneRemote(T, T.Remote(u"one"_s)), Local.path()}),
               Local.path());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    // A home of its own: the test sshd enters its host key in ~/.ssh/known_hosts,
    // which every tool here then trusts.
    QTemporaryDir BenchHome;
    qputenv("HOME", QFile::encodeName(BenchHome.path()));
    qputenv("VELDRUN_TEST_HOME", QFile::encodeName(BenchHome.path()));
    int Files = 100000;
    QString Veldrun = QCoreApplication::applicationDirPath() + u"/../app/veldrun"_s;
    const QStringList Args = App.arguments();
    for (int I = 1; I < Args.size(); ++I) {
        // --veldrun takes the next argument. Any other argument is read as the file count, and a
        // non-number becomes 0, which leads to the usage message.
        if (Args[I] == u"--veldrun"_s && I + 1 < Args.size())
            Veldrun = Args[++I];
        else
            Files = Args[I].toInt();
    }
    if (Files <= 0 || !QFileInfo(Veldrun).isExecutable()) {
        std::fprintf(stderr, "usage: bench_one_folder_download [FILES] [--veldrun PATH]\n");
        return 2;
    }
    // Whether this veldrun accepts --connections is judged from its help text.
    Tools.VeldrunHasConnections = Run(Veldrun, {u"--help"_s}).Out.contains("--connections");
    QTemporaryDir Wrappers;
    RssFile = Wrappers.path() + u"/rss"_s;
    if (!WrapTools(Wrappers.path(), QFileInfo(Veldrun).absoluteFilePath()))
        return 2;
    QTemporaryDir Rclone;
    Tools.RcloneConfig = Rclone.path() + u"/rclone.conf"_s;
    // rclone is given an empty config file of its own.
    QFile(Tools.RcloneConfig).open(QIODevice::WriteOnly);

    QFile Load(u"/proc/loadavg"_s);
    Load.open(QIODevice::ReadOnly);
    // Only the first three fields of /proc/loadavg are printed: the 1, 5 and 15 minute averages.
    std::printf("%d files of 1 KiB in one folder, loopback, %d logical CPUs, load average %s\n", Files,
                QThread::idealThreadCount(), qPrintable(QString::fromUtf8(Load.readAll()).section(u' ', 0, 2)));
    {
        // Each server lives in its own block, so it is stopped before the next one starts.
        TestVsftpd Ftp;
        Measure(Ftp, false, "vsftpd", Files);
    }
    {
        TestSshd Sftp;
        Measure(Sftp, true, "SFTP", Files);
    }
    return 0;
}
