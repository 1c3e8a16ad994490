// Veldrun's command line next to lftp and rclone on vsftpd and OpenSSH's sftp,
// through a proxy that adds a round-trip time, as a real link has: compare an
// identical tree, upload and download many small files. One run measures every
// tool on the same servers, trees and machine and prints a table of seconds
// with ratios to the best peer. Nothing here asserts a timing.
//
// Usage: bench_link_peers [--rtt MS] [--loopback] [--scale F] [--repeat N]
//                         [--servers ftp,sftp] [--veldrun PATH] [--proxy PATH]
//                         [--veldrun-only] [--connections 1,4,8]
//   --rtt MS      round-trip time the proxy adds (default 20)
//   --loopback    no proxy: straight to the servers on 127.0.0.1
//   --scale F     file and folder counts times F (default 1; at 20 ms 0.1 takes
//                 about 4 minutes, 0.02 about one)
//   --repeat N    best of N runs of each step (default 3 on loopback, where one
//                 run is short and noisy, else 1)
//   --servers     which servers to measure (default both)
//   --veldrun     the program to measure (default ../app/veldrun beside this one)
//   --proxy       the round-trip proxy script (default ../shared/tools/rttproxy.py
//                 beside the source tree)
//   --veldrun-only  no peer tools: Veldrun's rows only, for quick rounds (the
//                 ratios need a full run)
//   --connections   Veldrun's connection counts to measure (default 1,4,8)
// With VELDRUN_BENCH_LOG set, the last lines each tool printed go to standard error.
// Needs root (the servers log in a system user), lftp and rclone.

#include "link_tools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utime.h>

using namespace Qt::StringLiterals;
using namespace LinkBench;

namespace
{

struct TOptions {
    double Rtt = 20;
    bool Loopback = false;
    double Scale = 1;
    int Repeat = 0; // 0: 3 on loopback, 1 through the proxy
    bool Ftp = true;
    bool Sftp = true;
    QString Veldrun;
    QString Proxy;
    bool VeldrunOnly = false;
};

// Veldrun's rows: one connection, four, and the default of eight.
std::vector<int> VeldrunConnections { 1, 4, 8 };

TOptions Opt;

// Counts of one run, derived from the scale.
int CompareFolders()
{
    return qMax(1, int(std::lround(1000 * Opt.Scale)));
}
int CompareFiles()
{
    return CompareFolders() * 10;
}
int TransferFiles()
{
    return qMax(1, int(std::lround(1000 * Opt.Scale)));
}
constexpr int CompareFileSize = 100;
constexpr int TransferFileSize = 4096;

QString Thousands(int N)
{
    return QLocale(QLocale::English).toString(N);
}

// ---------------------------------------------------------------------------
// Trees

void WriteFile(const QString& Path, const QByteArray& Data, time_t Time)
{
    QFile F(Path);
    F.open(QIODevice::WriteOnly | QIODevice::Truncate);
    F.write(Data);
    F.close();
    if (Time > 0) {
        utimbuf T { Time, Time };
        ::utime(QFile::encodeName(Path).constData(), &T);
    }
}

// Folders folders, ten files each: folder i is d<i/10>, or d<i/10>/s<i%10> for
// i%10 != 0, so 1,000 folders are 100 top folders with nine subfolders each.
void MakeCompareTree(const QString& Root, time_t Time)
{
    const QByteArray Data(CompareFileSize, 'v');
    for (int i = 0; i < CompareFolders(); ++i) {
        QString Dir = Root + u"/d%1"_s.arg(i / 10);
        if (i % 10)
            Dir += u"/s%1"_s.arg(i % 10);
        QDir().mkpath(Dir);
        for (int f = 0; f < 10; ++f)
            WriteFile(Dir + u"/file%1.dat"_s.arg(f), Data, Time);
    }
    // Folder times play no part in a comparison, but keep them tidy.
    QDirIterator It(Root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        utimbuf T { Time, Time };
        ::utime(QFile::encodeName(It.next()).constData(), &T);
    }
}

// Files files of 4 KiB, a hundred to a folder.
void MakeTransferTree(const QString& Root)
{
    QByteArray Data(TransferFileSize, Qt::Uninitialized);
    for (int i = 0; i < TransferFiles(); ++i) {
        const QString Dir = Root + u"/f%1"_s.arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(Dir);
        // Different contents per file: no tool may get away with sameness.
        Data.fill(char('a' + i % 26));
        Data.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
        WriteFile(Dir + u"/small%1.bin"_s.arg(i), Data, 0);
    }
}

int CountFiles(const QString& Root)
{
    int N = 0;
    QDirIterator It(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        It.next();
        ++N;
    }
    return N;
}

// ---------------------------------------------------------------------------
// The table

enum TTask { tkCompare, tkUpload, tkDownload };

struct TRow {
    TTask Task;
    bool Peer; // a peer tool (counts for "best peer")
    QString Label;
};

// Rows in table order; the key of a figure is (row index, server label).
std::vector<TRow> Rows;
std::map<std::pair<size_t, QString>, TResult> Figures;

size_t RowIndex(TTask Task, bool Peer, const QString& Label)
{
    for (size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].Task == Task && Rows[i].Label == Label)
            return i;
    Rows.push_back({ Task, Peer, Label });
    return Rows.size() - 1;
}

void Record(const TTarget& T, TTask Task, bool Peer, const QString& Label, const TResult& R)
{
    Figures[{ RowIndex(Task, Peer, Label), T.Label }] = R;
    if (R.Skipped)
        std::fprintf(stderr, "  %-14s %-38s n/a\n", qPrintable(T.Label), qPrintable(Label));
    else
        std::fprintf(stderr, "  %-14s %-38s %8.2f s%s%s\n", qPrintable(T.Label), qPrintable(Label),
            R.Seconds, R.Ok ? "" : "  FAILED",
            R.Note.isEmpty() ? "" : qPrintable(u"  ("_s + R.Note + u')'));
}

std::optional<double> Seconds(size_t Row, const QString& Server)
{
    const auto It = Figures.find({ Row, Server });
    if (It == Figures.end() || !It->second.Ok || It->second.Skipped)
        return std::nullopt;
    return It->second.Seconds;
}

std::optional<double> BestPeer(TTask Task, const QString& Server)
{
    std::optional<double> Best;
    for (size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].Task == Task && Rows[i].Peer)
            if (const auto S = Seconds(i, Server); S && (!Best || *S < *Best))
                Best = S;
    return Best;
}

QString VeldrunName(int N)
{
    return N == 1 ? u"Veldrun, 1 connection"_s : u"Veldrun, %1 connections"_s.arg(N);
}

std::optional<double> RowSeconds(TTask Task, const QString& Label, const QString& Server)
{
    for (size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].Task == Task && Rows[i].Label == Label)
            return Seconds(i, Server);
    return std::nullopt;
}

QString TaskTitle(TTask Task)
{
    switch (Task) {
    case tkCompare:
        return u"compare %1 files / %2 folders"_s.arg(
            Thousands(CompareFiles()), Thousands(CompareFolders()));
    case tkUpload:
        return u"upload %1 \u00D7 4 KiB"_s.arg(Thousands(TransferFiles()));
    case tkDownload:
        return u"download %1 \u00D7 4 KiB"_s.arg(Thousands(TransferFiles()));
    }
    return {};
}

void PrintTable(const QStringList& Servers)
{
    const QString Link = Opt.Loopback ? u"loopback"_s : u"%1 ms RTT"_s.arg(Opt.Rtt);
    QString Head = u"| "_s + Link + u", seconds (\u00D7 best peer) |"_s;
    QString Rule = u"|---|"_s;
    for (const QString& S : Servers) {
        Head += u' ' + S + u" |"_s;
        Rule += u"---|"_s;
    }
    std::printf("%s\n%s\n", qPrintable(Head), qPrintable(Rule));
    for (size_t i = 0; i < Rows.size(); ++i) {
        const TRow& Row = Rows[i];
        const bool First = i == 0 || Rows[i - 1].Task != Row.Task;
        QString Line = u"| "_s + (First ? TaskTitle(Row.Task) + u": "_s : u"\u2014 "_s) + Row.Label
            + u" |"_s;
        for (const QString& S : Servers) {
            const auto It = Figures.find({ i, S });
            QString Cell;
            if (It == Figures.end() || It->second.Skipped) {
                Cell = u"n/a"_s;
            } else if (!It->second.Ok) {
                Cell = u"failed ("_s + It->second.Note + u')';
            } else {
                const double Sec = It->second.Seconds;
                const auto Best = BestPeer(Row.Task, S);
                Cell = QString::number(Sec, 'f', Sec < 10 ? 2 : 1);
                if (Row.Peer && Best && Sec == *Best)
                    Cell = u"**"_s + Cell + u"**"_s;
                if (Best && *Best > 0)
                    Cell += u" (%1\u00D7)"_s.arg(Sec / *Best, 0, 'f', 2);
                if (!It->second.Note.isEmpty())
                    Cell += u" ["_s + It->second.Note + u']';
            }
            Line += u' ' + Cell + u" |"_s;
        }
        std::printf("%s\n", qPrintable(Line));
    }

    // The goal for several connections, as ratios within this run.
    std::printf("\nTargets (Veldrun with 8 connections, the default; met when the ratio is at "
                "most 0.80):\n");
    for (const QString& S : Servers) {
        for (TTask Task : { tkCompare, tkUpload, tkDownload }) {
            std::optional<double> Ref;
            QString RefName;
            if (Task == tkCompare) {
                Ref = RowSeconds(Task, u"rclone check (default, 8 checkers)"_s, S);
                RefName = u"rclone default"_s;
            } else {
                const auto Lftp = RowSeconds(Task, u"lftp mirror --parallel=4"_s, S);
                const auto Rclone = RowSeconds(Task, u"rclone copy (default)"_s, S);
                Ref = Lftp && Rclone ? std::min(*Lftp, *Rclone) : Lftp ? Lftp : Rclone;
                RefName = u"faster of lftp 4 and rclone default"_s;
            }
            auto Ratio = [&](const QString& Label) {
                const auto Sec = RowSeconds(Task, Label, S);
                return Sec && Ref ? QString::number(*Sec / *Ref, 'f', 2) : u"n/a"_s;
            };
            std::printf("  %-14s %-36s vs %-36s 8 connections %s   (4: %s, 1: %s)\n",
                qPrintable(S), qPrintable(TaskTitle(Task)), qPrintable(RefName),
                qPrintable(Ratio(VeldrunName(8))), qPrintable(Ratio(VeldrunName(4))),
                qPrintable(Ratio(VeldrunName(1))));
        }
    }
}

// ---------------------------------------------------------------------------
// Measuring one server

void MeasureServer(TestServer& Server, bool Sftp, const QString& Label)
{
    if (!Server.Running()) {
        std::fprintf(stderr, "%s not running: %s%s\n", qPrintable(Label),
            qPrintable(Server.SkipReason()), qPrintable(Server.Error()));
        return;
    }
    TProxy Proxy;
    TTarget T { &Server, Sftp, Server.Port(), Label, {} };
    if (!Opt.Loopback) {
        if (!Proxy.Start(Server.Port(), Opt.Rtt, !Sftp)) {
            std::fprintf(stderr, "%s: the round-trip proxy did not start (%s)\n", qPrintable(Label),
                qPrintable(Tools.Proxy));
            return;
        }
        T.Port = Proxy.Port();
        if (Sftp)
            T.HostKey = KeyFingerprint(static_cast<TestSshd&>(Server).HostPublicKeyPath());
    }
    std::fprintf(stderr, "%s on %s\n", qPrintable(Label), qPrintable(T.HostPort()));

    QTemporaryDir Local;
    const QString L = Local.path();
    // Whole minutes: vsftpd lists times without seconds.
    const time_t T0 = time_t((QDateTime::currentSecsSinceEpoch() - 3 * 86400) / 60 * 60);
    MakeCompareTree(L + u"/cmp"_s, T0);
    MakeCompareTree(Server.Root() + u"/cmp"_s, T0);
    MakeTransferTree(L + u"/up"_s);
    MakeTransferTree(Server.Root() + u"/down"_s);
    Server.GiveToUser(Server.Root());

    // Best of Opt.Repeat runs, each on fresh folders; a failed run counts.
    auto Measure
        = [&](TTask Task, bool Peer, const QString& Name, const std::function<TResult()>& Step) {
              TResult Best;
              for (int i = 0; i < Opt.Repeat; ++i) {
                  const TResult R = Step();
                  if (R.Skipped || !R.Ok || i == 0 || R.Seconds < Best.Seconds)
                      Best = R;
                  if (R.Skipped || !R.Ok)
                      break;
              }
              Record(T, Task, Peer, Name, Best);
          };
    auto LftpName = [](int N, const QString& What) -> QString {
        return N == 1 ? What + u", 1 connection"_s : What + u" --parallel=4"_s;
    };

    // Compare: nothing to do on either side.
    const QString Cmp = u"cmp"_s;
    const QString LocalCmp = L + u"/cmp"_s;
    for (int N : VeldrunConnections)
        Measure(tkCompare, false, VeldrunName(N),
            [&] { return RunVeldrun(T, false, LocalCmp, Cmp, N); });
    for (int N : { 1, 4 })
        if (!Opt.VeldrunOnly)
            Measure(tkCompare, true, LftpName(N, u"lftp mirror --dry-run"_s),
            [&] { return RunLftp(T, u"--dry-run "_s + T.Remote(Cmp) + u' ' + LocalCmp, N); });
    if (!Opt.VeldrunOnly)
        Measure(tkCompare, true, u"rclone check --checkers 1"_s, [&] {
        return RunRclone(
            { u"check"_s, u"--checkers"_s, u"1"_s, LocalCmp, RcloneRemote(T, T.Remote(Cmp)) });
    });
    if (!Opt.VeldrunOnly)
        Measure(tkCompare, true, u"rclone check (default, 8 checkers)"_s, [&] {
        return RunRclone({ u"check"_s, LocalCmp, RcloneRemote(T, T.Remote(Cmp)) });
    });

    // Upload into an empty remote folder, a fresh one for every run.
    int Fresh = 0;
    auto Checked = [&](TResult R, const QString& Folder) {
        const int Got = CountFiles(Folder);
        if (R.Ok && Got != TransferFiles())
            R.Note = u"%1 of %2 files arrived"_s.arg(Got).arg(TransferFiles());
        return R;
    };
    auto Upload = [&](const std::function<TResult(const QString& Sub)>& Step) {
        return [&, Step] {
            const QString Sub = u"up%1"_s.arg(++Fresh);
            QDir().mkpath(Server.Root() + u'/' + Sub);
            Server.GiveToUser(Server.Root() + u'/' + Sub);
            return Checked(Step(Sub), Server.Root() + u'/' + Sub);
        };
    };
    const QString LocalUp = L + u"/up"_s;
    for (int N : VeldrunConnections)
        Measure(tkUpload, false, VeldrunName(N),
            Upload([&, N](const QString& Sub) { return RunVeldrun(T, true, LocalUp, Sub, N); }));
    for (int N : { 1, 4 })
        if (!Opt.VeldrunOnly)
            Measure(tkUpload, true, LftpName(N, u"lftp mirror"_s), Upload([&, N](const QString& Sub) {
            return RunLftp(T, u"-R "_s + LocalUp + u' ' + T.Remote(Sub), N);
        }));
    if (!Opt.VeldrunOnly)
        Measure(tkUpload, true, u"rclone copy (default)"_s, Upload([&](const QString& Sub) {
        return RunRclone({ u"copy"_s, LocalUp, RcloneRemote(T, T.Remote(Sub)) });
    }));

    // Download into an empty local folder, a fresh one for every run.
    auto Download = [&](const std::function<TResult(const QString& Dir)>& Step) {
        return [&, Step] {
            const QString Dir = L + u"/down%1"_s.arg(++Fresh);
            QDir().mkpath(Dir);
            return Checked(Step(Dir), Dir);
        };
    };
    const QString Down = u"down"_s;
    for (int N : VeldrunConnections)
        Measure(tkDownload, false, VeldrunName(N),
            Download([&, N](const QString& Dir) { return RunVeldrun(T, true, Dir, Down, N); }));
    for (int N : { 1, 4 })
        if (!Opt.VeldrunOnly)
            Measure(tkDownload, true, LftpName(N, u"lftp mirror"_s),
            Download(
                [&, N](const QString& Dir) { return RunLftp(T, T.Remote(Down) + u' ' + Dir, N); }));
    if (!Opt.VeldrunOnly)
        Measure(tkDownload, true, u"rclone copy (default)"_s, Download([&](const QString& Dir) {
        return RunRclone({ u"copy"_s, RcloneRemote(T, T.Remote(Down)), Dir });
    }));
}

// ---------------------------------------------------------------------------
// The machine

QString FirstLine(const QByteArray& Text)
{
    return QString::fromUtf8(Text).trimmed().section(u'\n', 0, 0).trimmed();
}

void PrintMachine()
{
    QString Cpu;
    QFile Info(u"/proc/cpuinfo"_s);
    if (Info.open(QIODevice::ReadOnly))
        for (const QByteArray& Line : Info.readAll().split('\n'))
            if (Line.startsWith("model name")) {
                Cpu = QString::fromUtf8(Line.mid(Line.indexOf(':') + 1).trimmed());
                break;
            }
    QFile Load(u"/proc/loadavg"_s);
    Load.open(QIODevice::ReadOnly);
    const QString Versions = QString::fromUtf8(Run(u"dpkg-query"_s,
        { u"-W"_s, u"-f=${Package} ${Version}, "_s, u"vsftpd"_s, u"openssh-server"_s, u"lftp"_s,
            u"rclone"_s })
                                                   .Out);
    std::printf("Machine: %s, %d logical CPUs, load average %s\n", qPrintable(Cpu),
        QThread::idealThreadCount(),
        qPrintable(QString::fromUtf8(Load.readAll()).section(u' ', 0, 2)));
    std::printf("Runs: best of %d per step\n", Opt.Repeat);
    std::printf("Link: %s\n",
        Opt.Loopback ? "loopback (no proxy)"
                     : qPrintable(u"rttproxy.py on loopback, %1 ms round-trip time on every "
                                  u"connection"_s.arg(Opt.Rtt)));
    std::printf("Trees: compare %s files of %d bytes in %s folders, identical times; transfers %s "
                "files of 4 KiB, "
                "100 to a folder\n",
        qPrintable(Thousands(CompareFiles())), CompareFileSize,
        qPrintable(Thousands(CompareFolders())), qPrintable(Thousands(TransferFiles())));
    std::printf("Tools: %s; %s; veldrun %s\n",
        qPrintable(Versions.chopped(qMin(2, int(Versions.size())))),
        qPrintable(FirstLine(Run(u"rclone"_s, { u"version"_s }).Out)),
        Tools.VeldrunHasConnections ? "with --connections"
                                    : "without --connections (1 connection only)");
}

bool ParseOptions(const QStringList& Args)
{
    for (qsizetype i = 1; i < Args.size(); ++i) {
        const QString& A = Args[i];
        auto Value = [&]() { return i + 1 < Args.size() ? Args[++i] : QString(); };
        if (A == u"--rtt"_s)
            Opt.Rtt = Value().toDouble();
        else if (A == u"--loopback"_s)
            Opt.Loopback = true;
        else if (A == u"--scale"_s)
            Opt.Scale = Value().toDouble();
        else if (A == u"--repeat"_s)
            Opt.Repeat = Value().toInt();
        else if (A == u"--servers"_s) {
            const QStringList S = Value().split(u',');
            Opt.Ftp = S.contains(u"ftp"_s);
            Opt.Sftp = S.contains(u"sftp"_s);
        } else if (A == u"--veldrun"_s)
            Opt.Veldrun = Value();
        else if (A == u"--proxy"_s)
            Opt.Proxy = Value();
        else if (A == u"--veldrun-only"_s)
            Opt.VeldrunOnly = true;
        else if (A == u"--connections"_s) {
            VeldrunConnections.clear();
            for (const QString& N : Value().split(u','))
                VeldrunConnections.push_back(N.toInt());
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(A));
            return false;
        }
    }
    if (Opt.Repeat == 0)
        Opt.Repeat = Opt.Loopback ? 3 : 1;
    return Opt.Scale > 0 && Opt.Repeat > 0 && (Opt.Loopback || Opt.Rtt > 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    // A home of its own: the test sshd enters its host key in ~/.ssh/known_hosts,
    // which every tool here then trusts.
    QTemporaryDir BenchHome;
    qputenv("HOME", QFile::encodeName(BenchHome.path()));
    qputenv("VELDRUN_TEST_HOME", QFile::encodeName(BenchHome.path()));
    if (!ParseOptions(App.arguments())) {
        std::fprintf(stderr,
            "usage: bench_link_peers [--rtt MS] [--loopback] [--scale F] [--repeat N] "
            "[--servers ftp,sftp] [--veldrun PATH] [--proxy PATH] [--veldrun-only] [--connections 1,4,8]\n");
        return 2;
    }
    if (Opt.Veldrun.isEmpty())
        Opt.Veldrun = QCoreApplication::applicationDirPath() + u"/../app/veldrun"_s;
    Opt.Veldrun = QFileInfo(Opt.Veldrun).absoluteFilePath();
    if (Opt.Proxy.isEmpty()) {
        Opt.Proxy = QStringLiteral(VELDRUN_SERVERS_DIR) + u"/../../../shared/tools/rttproxy.py"_s;
        if (!QFileInfo::exists(Opt.Proxy))
            Opt.Proxy = u"/work/shared/tools/rttproxy.py"_s;
    }
    Opt.Proxy = QFileInfo(Opt.Proxy).absoluteFilePath();
    if (!QFileInfo(Opt.Veldrun).isExecutable()) {
        std::fprintf(stderr, "no program at %s (build the target veldrun, or pass --veldrun)\n",
            qPrintable(Opt.Veldrun));
        return 2;
    }
    if (!Opt.Loopback && !QFileInfo::exists(Opt.Proxy)) {
        std::fprintf(stderr, "no round-trip proxy at %s (pass --proxy)\n", qPrintable(Tools.Proxy));
        return 2;
    }
    Tools.VeldrunHasConnections = Run(Opt.Veldrun, { u"--help"_s }).Out.contains("--connections");
    QTemporaryDir Rclone;
    Tools.RcloneConfig = Rclone.path() + u"/rclone.conf"_s;
    QFile(Tools.RcloneConfig).open(QIODevice::WriteOnly);
    Tools.Veldrun = Opt.Veldrun;
    Tools.Proxy = Opt.Proxy;

    QStringList Servers;
    if (Opt.Ftp) {
        TestVsftpd Ftp;
        MeasureServer(Ftp, false, u"vsftpd"_s);
        Servers << u"vsftpd"_s;
    }
    if (Opt.Sftp) {
        TestSshd Sftp;
        MeasureServer(Sftp, true, u"SFTP (OpenSSH)"_s);
        Servers << u"SFTP (OpenSSH)"_s;
    }
    std::printf("\n");
    PrintMachine();
    std::printf("\n");
    PrintTable(Servers);
    return 0;
}
