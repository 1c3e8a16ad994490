// One big file up and down: Veldrun's command line next to OpenSSH's sftp,
// lftp (put, get, pget -n 4), rclone and curl, on vsftpd and on OpenSSH's
// sftp server, through the round-trip proxy or straight on loopback. One run
// measures every tool on the same servers and machine and prints seconds,
// MB/s and the ratio to the best peer (above 1 is slower). Nothing here
// asserts a timing.
//
// Usage: bench_big_file_peers [--rtt MS] [--loopback] [--mib N] [--repeat N]
//                             [--servers ftp,sftp] [--veldrun PATH] [--proxy PATH]
//                             [--veldrun-only]
//   --rtt MS      round-trip time the proxy adds (default 20)
//   --loopback    no proxy; the file is then 1024 MiB unless --mib says otherwise
//   --mib N       file size (default 256 through the proxy)
//   --repeat N    best of N runs of each step (default 1)
// Needs root (the servers log in a system user), lftp, rclone, curl and sftp.

#include "link_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace LinkBench;

namespace
{

// Filled by ParseOptions from the command line. MiB 0 means "not given", and the default then
// depends on Loopback.
struct TOptions {
    double Rtt = 20;
    bool Loopback = false;
    qint64 MiB = 0;
    int Repeat = 1;
    bool Ftp = true;
    bool Sftp = true;
    bool VeldrunOnly = false;
    QString Veldrun;
    QString Proxy;
};

// Global, read by MakeFile, MeasureServer, PrintTable and main.
TOptions Opt;
const QString FileName = u"big.bin"_s;

// One measured tool in one direction on one server. Peer is false for veldrun's own rows, which
// get a ratio but are never chosen as best peer.
struct TRow {
    QString Server;
    QString Direction;
    QString Tool;
    bool Peer = false;
    TResult Result;
};

// Appended in measurement order. All rows of one server and direction end up next to each other,
// which PrintTable relies on.
std::vector<TRow> Rows;

// Writes Opt.MiB / 8 blocks of 8 MiB, so 256 MiB gives 32 blocks. ParseOptions keeps MiB a
// multiple of 8, so the file is exactly that size. The fixed seed gives the same bytes on every
// run.
void MakeFile(const QString& Path)
{
    QFile F(Path);
    F.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray Block(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator Gen(1);
    // The count is in 32-bit words: 8 MiB / 4 = 2,097,152 values fill the block.
    Gen.fillRange(reinterpret_cast<quint32*>(Block.data()), Block.size() / 4);
    for (qint64 i = 0; i < Opt.MiB / 8; ++i)
        F.write(Block);
}

// Credentials file for curl's --netrc-file, placed in the server's work folder.
QString WriteNetrc(const TestServer& Server)
{
    const QString Path = Server.WorkPath() + u"/netrc"_s;
    QFile F(Path);
    F.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Owner-only permissions are set before the password is written.
    F.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    F.write((u"machine 127.0.0.1 login "_s + Server.User() + u" password "_s + Server.Password() + u'\n')
                .toUtf8());
    return Path;
}

// Prefixes the command with settings and appends quit. cmd:fail-exit makes lftp stop at the first
// failing command, so FromOutput sees the failure. User and password travel in the URL.
TResult RunLftpCommand(const TTarget& T, const QString& Command)
{
    const QString Setup
        = u"set cmd:fail-exit yes; set net:max-retries 1; set ftp:ssl-allow no; set ftp:passive-mode yes; "
          u"set sftp:connect-program 'ssh -a -x -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'; "_s;
    const QString Url = (T.Sftp ? u"sftp://"_s : u"ftp://"_s) + T.Server->User() + u':' + T.Server->Password()
        + u'@' + T.HostPort();
    return FromOutput(Run(u"lftp"_s, { u"-e"_s, Setup + Command + u"; quit"_s, Url }), "lftp");
}

// Measures every tool against one server. Without --loopback, the connection goes through a proxy
// that adds Opt.Rtt. A missing server or a proxy that fails to start skips the server and adds no
// rows.
void MeasureServer(TestServer& Server, bool Sftp, const QString& Label, const QString& Local)
{
    if (!Server.Running()) {
        std::fprintf(stderr, "%s not running: %s%s\n", qPrintable(Label), qPrintable(Server.SkipReason()),
            qPrintable(Server.Error()));
        return;
    }
    // Lives until the function returns, so the proxy serves every measurement below. When started,
    // T.Port is switched to the proxy's port.
    TProxy Proxy;
    TTarget T { &Server, Sftp, Server.Port(), Label, {} };
    if (!Opt.Loopback) {
        if (!Proxy.Start(Server.Port(), Opt.Rtt, !Sftp)) {
            std::fprintf(stderr, "%s: the round-trip proxy did not start\n", qPrintable(Label));
            return;
        }
        T.Port = Proxy.Port();
    }
    // Relies on the caller passing a TestSshd whenever Sftp is true.
    if (Sftp)
        T.HostKey = KeyFingerprint(static_cast<TestSshd&>(Server).HostPublicKeyPath());
    std::fprintf(stderr, "%s on %s\n", qPrintable(Label), qPrintable(T.HostPort()));
    const QString Netrc = WriteNetrc(Server);
    const QString Key = Sftp ? static_cast<TestSshd&>(Server).MakeClientKey(QString()) : QString();

    QDir().mkpath(Server.Root() + u"/down"_s);
    // The download source is copied once into the server's down folder, and the tree is handed to
    // the login user.
    QFile::copy(Local, Server.Root() + u"/down/"_s + FileName);
    Server.GiveToUser(Server.Root());
    const QString RemoteDown = T.Remote(u"down/"_s + FileName);
    // The folder holding the local file; veldrun's upload takes this folder, while the other tools
    // name the file itself.
    const QString LocalUp = QFileInfo(Local).absolutePath();
    QTemporaryDir Scratch;
    // Counts across every measurement and run, giving t1, t2, and so on, so no run finds an
    // earlier run's file.
    int Fresh = 0;
    const qint64 Size = QFileInfo(Local).size();

    // Best of Opt.Repeat runs, each into a fresh folder; the file must arrive whole.
    auto Measure = [&](const QString& Direction, bool Peer, const QString& Tool,
                       const std::function<TResult(const QString& Target)>& Step) {
        if (Peer && Opt.VeldrunOnly)
            return;
        TResult Best;
        for (int i = 0; i < Opt.Repeat; ++i) {
            const bool Up = Direction == u"upload"_s;
            const QString Sub = u"t%1"_s.arg(++Fresh);
            QString Where;
            // An upload gets a new server folder owned by the login user and is given the relative
            // name. A download gets a new local folder under Scratch.
            if (Up) {
                QDir().mkpath(Server.Root() + u'/' + Sub);
                Server.GiveToUser(Server.Root() + u'/' + Sub);
                Where = Sub;
            } else {
                Where = Scratch.path() + u'/' + Sub;
                QDir().mkpath(Where);
            }
            TResult R = Step(Where);
            const QString Arrived = (Up ? Server.Root() + u'/' + Sub : Where) + u'/' + FileName;
            // A tool reporting success with a short file counts as failed, for example "1048576 of
            // 268435456 bytes arrived".
            if (R.Ok && QFileInfo(Arrived).size() != Size) {
                R.Ok = false;
                R.Note = u"%1 of %2 bytes arrived"_s.arg(QFileInfo(Arrived).size()).arg(Size);
            }
            // Removed after each run so the next run and the disk start clean.
            QFile::remove(Arrived);
            // The first run is always kept, then only faster ones. A failure replaces Best and
            // ends the repeats. With runs of 5.1, 4.8 and 5.0 s, the row shows 4.8 s.
            if (!R.Ok || i == 0 || R.Seconds < Best.Seconds)
                Best = R;
            if (!R.Ok)
                break;
        }
        Rows.push_back({ Label, Direction, Tool, Peer, Best });
    };

    const QString Up = u"upload"_s;
    const QString Down = u"download"_s;
    // Writes the single command to a batch file and runs sftp on it with the client key, skipping
    // host-key checks.
    auto Sftp1 = [&](const QString& Command) {
        const QString Batch = Scratch.path() + u"/batch"_s;
        QFile F(Batch);
        F.open(QIODevice::WriteOnly | QIODevice::Truncate);
        F.write(Command.toUtf8() + '\n');
        F.close();
        return FromOutput(Run(u"sftp"_s,
                              { u"-q"_s, u"-P"_s, QString::number(T.Port), u"-i"_s, Key, u"-o"_s,
                                  u"StrictHostKeyChecking=no"_s, u"-o"_s, u"UserKnownHostsFile=/dev/null"_s,
                                  u"-b"_s, Batch, Server.User() + u"@127.0.0.1"_s }),
            "sftp");
    };
    const QString CurlUrl = (Sftp ? u"sftp://"_s : u"ftp://"_s) + T.HostPort() + (Sftp ? u""_s : u"/%2F"_s);
    auto CurlPath = [&](const QString& Absolute) { return CurlUrl + (Sftp ? Absolute : Absolute.mid(1)); };
    // Silent but still showing errors, with credentials from the netrc file.
    const QStringList Curl { u"-s"_s, u"-S"_s, u"-k"_s, u"--netrc-file"_s, Netrc };

    // N 0 runs veldrun with its default connections and N 1 with one; both are own rows, not
    // peers.
    for (const int N : { 0, 1 })
        Measure(Up, false, N == 0 ? u"veldrun"_s : u"veldrun --connections 1"_s,
            [&, N](const QString& Sub) { return RunVeldrun(T, true, LocalUp, Sub, N); });
    if (Sftp)
        Measure(Up, true, u"sftp put"_s, [&](const QString& Sub) {
            return Sftp1(u"put "_s + Local + u' ' + T.Remote(Sub) + u'/' + FileName);
        });
    Measure(Up, true, u"lftp put"_s, [&](const QString& Sub) {
        return RunLftpCommand(T, u"put "_s + Local + u" -o "_s + T.Remote(Sub) + u'/' + FileName);
    });
    Measure(Up, true, u"rclone copyto"_s, [&](const QString& Sub) {
        return RunRclone({ u"copyto"_s, Local, RcloneRemote(T, T.Remote(Sub) + u'/' + FileName) });
    });
    Measure(Up, true, u"curl"_s, [&](const QString& Sub) {
        return FromOutput(Run(u"curl"_s, Curl + QStringList { u"-T"_s, Local, CurlPath(T.Remote(Sub) + u'/' + FileName) }),
            "curl");
    });

    // Veldrun downloads the server's down folder into the fresh local folder, which then holds the
    // file directly.
    for (const int N : { 0, 1 })
        Measure(Down, false, N == 0 ? u"veldrun"_s : u"veldrun --connections 1"_s,
            [&, N](const QString& Dir) { return RunVeldrun(T, true, Dir, u"down"_s, N); });
    if (Sftp)
        Measure(Down, true, u"sftp get"_s,
            [&](const QString& Dir) { return Sftp1(u"get "_s + RemoteDown + u' ' + Dir + u'/' + FileName); });
    Measure(Down, true, u"lftp get"_s, [&](const QString& Dir) {
        return RunLftpCommand(T, u"get "_s + RemoteDown + u" -o "_s + Dir + u'/' + FileName);
    });
    Measure(Down, true, u"lftp pget -n 4"_s, [&](const QString& Dir) {
        return RunLftpCommand(T, u"pget -n 4 "_s + RemoteDown + u" -o "_s + Dir + u'/' + FileName);
    });
    Measure(Down, true, u"rclone copyto"_s, [&](const QString& Dir) {
        return RunRclone({ u"copyto"_s, RcloneRemote(T, RemoteDown), Dir + u'/' + FileName });
    });
    Measure(Down, true, u"curl"_s, [&](const QString& Dir) {
        return FromOutput(Run(u"curl"_s, Curl + QStringList { u"-o"_s, Dir + u'/' + FileName, CurlPath(RemoteDown) }),
            "curl");
    });
}

// For each server and direction, finds the fastest successful peer, then prints every row with
// seconds, MB/s and the ratio to that peer. For example, 256 MiB is 268,435,456 bytes; in 2.0 s
// that is 134.2 MB/s, and against a best peer of 2.5 s the ratio is 0.80.
void PrintTable()
{
    const double Bytes = double(Opt.MiB) * 1024 * 1024;
    QString Group;
    for (const TRow& Row : Rows) {
        const QString G = Row.Server + u", "_s + Row.Direction;
        // Skips the remaining rows of a group already printed; this only works because a group's
        // rows are contiguous.
        if (G == Group)
            continue;
        Group = G;
        double BestPeer = 0;
        QString BestName;
        for (const TRow& R : Rows)
            if (R.Server == Row.Server && R.Direction == Row.Direction && R.Peer && R.Result.Ok
                && (BestPeer == 0 || R.Result.Seconds < BestPeer)) {
                BestPeer = R.Result.Seconds;
                BestName = R.Tool;
            }
        std::printf("\n%s (best peer: %s)\n", qPrintable(G), BestName.isEmpty() ? "none" : qPrintable(BestName));
        for (const TRow& R : Rows) {
            if (R.Server != Row.Server || R.Direction != Row.Direction)
                continue;
            if (!R.Result.Ok) {
                std::printf("  %-26s failed %s\n", qPrintable(R.Tool), qPrintable(R.Result.Note));
                continue;
            }
            std::printf("  %-26s %8.2f s %8.1f MB/s", qPrintable(R.Tool), R.Result.Seconds,
                Bytes / R.Result.Seconds / 1e6);
            // Without any successful peer, rows show time and speed but no ratio.
            if (BestPeer > 0)
                std::printf("   ratio %.2f", R.Result.Seconds / BestPeer);
            std::printf("\n");
        }
    }
}

bool ParseOptions(const QStringList& Args)
{
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < Args.size(); ++i) {
        const QString& A = Args[i];
        // Consumes the next argument by advancing i, so the loop does not read it as an option. At
        // the end of the list it gives an empty string.
        auto Value = [&]() { return i + 1 < Args.size() ? Args[++i] : QString(); };
        if (A == u"--rtt"_s)
            Opt.Rtt = Value().toDouble();
        else if (A == u"--loopback"_s)
            Opt.Loopback = true;
        else if (A == u"--mib"_s)
            Opt.MiB = Value().toLongLong();
        else if (A == u"--repeat"_s)
            Opt.Repeat = Value().toInt();
        else if (A == u"--servers"_s) {
            const QStringList S = Value().split(u',');
            // Each server is enabled only by its exact name, so "--servers sftp" turns FTP off.
            Opt.Ftp = S.contains(u"ftp"_s);
            Opt.Sftp = S.contains(u"sftp"_s);
        } else if (A == u"--veldrun"_s)
            Opt.Veldrun = Value();
        else if (A == u"--proxy"_s)
            Opt.Proxy = Value();
        else if (A == u"--veldrun-only"_s)
            Opt.VeldrunOnly = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(A));
            return false;
        }
    }
    if (Opt.MiB == 0)
        Opt.MiB = Opt.Loopback ? 1024 : 256;
    // Rounds down to a multiple of 8 MiB with a minimum of 8: --mib 100 gives 96, and --mib 5
    // gives 8.
    Opt.MiB = qMax<qint64>(8, Opt.MiB / 8 * 8);
    // Rejects a repeat count below 1, and an RTT of 0 or less when the proxy is used.
    return Opt.Repeat > 0 && (Opt.Loopback || Opt.Rtt > 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    QTemporaryDir BenchHome;
    // Child processes started later inherit these variables, so their per-user files land in a
    // temporary folder that is deleted at exit.
    qputenv("HOME", QFile::encodeName(BenchHome.path()));
    qputenv("VELDRUN_TEST_HOME", QFile::encodeName(BenchHome.path()));
    if (!ParseOptions(App.arguments())) {
        std::fprintf(stderr,
            "usage: bench_big_file_peers [--rtt MS] [--loopback] [--mib N] [--repeat N] [--servers ftp,sftp] "
            "[--veldrun PATH] [--proxy PATH] [--veldrun-only]\n");
        return 2;
    }
    // Defaults to the veldrun binary in ../app next to this program.
    Tools.Veldrun = QFileInfo(Opt.Veldrun.isEmpty() ? QCoreApplication::applicationDirPath() + u"/../app/veldrun"_s
                                                    : Opt.Veldrun)
                        .absoluteFilePath();
    Tools.Proxy = Opt.Proxy.isEmpty() ? u"/work/shared/tools/rttproxy.py"_s : Opt.Proxy;
    // Checks whether this veldrun build offers --connections by searching its help text.
    Tools.VeldrunHasConnections = Run(Tools.Veldrun, { u"--help"_s }).Out.contains("--connections");
    QTemporaryDir Rclone;
    Tools.RcloneConfig = Rclone.path() + u"/rclone.conf"_s;
    // Creates an empty rclone config file in a temporary folder.
    QFile(Tools.RcloneConfig).open(QIODevice::WriteOnly);

    QTemporaryDir LocalDir;
    const QString Local = LocalDir.path() + u"/up/"_s + FileName;
    QDir().mkpath(LocalDir.path() + u"/up"_s);
    MakeFile(Local);
    if (Opt.Ftp) {
        // Each server object lives only in its block, so the FTP server is destroyed before the
        // SFTP server is created.
        TestVsftpd Ftp;
        MeasureServer(Ftp, false, u"vsftpd"_s, Local);
    }
    if (Opt.Sftp) {
        TestSshd Sftp;
        MeasureServer(Sftp, true, u"SFTP (OpenSSH)"_s, Local);
    }
    // The first three load-average fields are printed with the results, for judging how busy the
    // machine was.
    QFile Load(u"/proc/loadavg"_s);
    Load.open(QIODevice::ReadOnly);
    std::printf("%lld MiB, %s, best of %d; load average %s\n", static_cast<long long>(Opt.MiB),
        Opt.Loopback ? "loopback" : qPrintable(u"rttproxy.py %1 ms round trip"_s.arg(Opt.Rtt)), Opt.Repeat,
        qPrintable(QString::fromUtf8(Load.readAll()).section(u' ', 0, 2)));
    PrintTable();
    return 0;
}
