// Loopback throughput of a large file, upload and download: our FTP client
// against the curl command line tool on the same vsftpd, the same over TLS
// (FTPS, vsftpd with TLS required), our SFTP client against OpenSSH's sftp on
// the same sshd, all in one run.
// Usage: bench_remote_throughput [MiB]   (default 1024)
#include "FtpClient.h"
#include "FtpsClient.h"
#include "KnownCertificates.h"
#include "SftpClient.h"
#include "TestServers.h"
#include "TlsServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// main changes this only in multiples of 8, because MakeFile writes whole 8 MiB blocks.
qint64 FileMiB = 1024;

void MakeFile(const QString &Path)
{
    QFile f(Path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // One 8 MiB block is filled with random data from a fixed seed and written FileMiB / 8 times.
    // For example, 1024 MiB takes 128 writes of the same block.
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(1);
    gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 i = 0; i < FileMiB / 8; ++i)
        f.write(block);
}

double Rate(qint64 Ms)
{
    // The result is MiB per second. For example, 1024 MiB in 2,000 ms is 512 MiB/s. A zero or
    // negative time gives 0.
    return Ms > 0 ? FileMiB * 1000.0 / Ms : 0;
}

// Best of three runs: the machine may be busy with other work, and the best
// run is the one that shows what the code can do.
qint64 Timed(const std::function<bool()> &Step, bool *Ok = nullptr)
{
    qint64 best = -1;
    bool allOk = true;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        // Step is called before the && so that it runs all three times, even after a failure.
        allOk = Step() && allOk;
        // The first run sets the best time, and later runs can only lower it.
        best = best < 0 ? t.elapsed() : qMin(best, t.elapsed());
    }
    if (Ok)
        *Ok = allOk;
    return best;
}

bool Run(const QString &Program, const QStringList &Args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(Program, Args);
    p.waitForFinished(-1);
    // Success means a normal exit with code 0. The tool's stderr goes straight to this process's
    // stderr.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void Line(const char *What, qint64 OursMs, qint64 ToolMs, bool Ok)
{
    // The ratio is tool time over our time, so 2.00 means ours took half as long. It prints 0 when
    // either time is missing.
    std::printf("%-28s ours %8.1f MiB/s   tool %8.1f MiB/s   ratio %.2f%s\n", What, Rate(OursMs), Rate(ToolMs),
                ToolMs > 0 && OursMs > 0 ? double(ToolMs) / double(OursMs) : 0.0, Ok ? "" : "   (FAILED)");
}

// curl's login for the server, in a file only the user can read.
QString WriteNetrc(const TestServer &Server)
{
    const QString Path = Server.WorkPath() + u"/netrc"_s;
    QFile f(Path);
    f.open(QIODevice::WriteOnly);
    // Owner-only permissions are set before the login and password are written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write((u"machine 127.0.0.1 login "_s + Server.User() + u" password "_s + Server.Password() + u'\n').toUtf8());
    return Path;
}

void Ftp(const QString &Local)
{
    TestVsftpd server;
    if (!server.Running()) {
        std::printf("vsftpd: %s\n", qPrintable(server.SkipReason() + server.Error()));
        return;
    }
    const QString netrc = WriteNetrc(server);
    // The %2F makes curl's path start at the server's root, not the login folder. mid(1) drops the
    // leading slash of RemoteRoot.
    const QString url = u"ftp://"_s + server.Server() + u"/%2F"_s + server.RemoteRoot().mid(1);
    TFtpClient client(nullptr);
    // The result of Connect is not checked here; a failed connection shows up as failed transfers.
    client.Connect(server.Server(), server.User(), server.Password());
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    const qint64 upOurs = Timed([&] { return client.Upload(Local, server.RemoteRoot() + u"ours.bin"_s, {}); }, &ok1);
    const qint64 upTool = Timed([&] {
        return Run(u"curl"_s, {u"-s"_s, u"--netrc-file"_s, netrc, u"-T"_s, Local, url + u"tool.bin"_s});
    }, &ok2);
    const QString down = server.WorkPath() + u"/down.bin"_s;
    // This downloads ours.bin, the file our upload just wrote. The tool downloads tool.bin, which
    // curl uploaded.
    const qint64 downOurs = Timed([&] { return client.Download(server.RemoteRoot() + u"ours.bin"_s, down, {}); }, &ok3);
    const qint64 downTool = Timed([&] {
        // The earlier file is removed before each curl run, so every run writes a new file.
        QFile::remove(down);
        return Run(u"curl"_s, {u"-s"_s, u"--netrc-file"_s, netrc, u"-o"_s, down, url + u"tool.bin"_s});
    }, &ok4);
    Line("FTP upload (vsftpd, curl)", upOurs, upTool, ok1 && ok2);
    Line("FTP download (vsftpd, curl)", downOurs, downTool, ok3 && ok4);
}

void Ftps(const QString &Local)
{
    TestVsftpdTls server;
    if (!server.Running()) {
        std::printf("vsftpd with TLS: %s\n", qPrintable(server.SkipReason() + server.Error()));
        return;
    }
    const QString netrc = WriteNetrc(server);
    const QString url = u"ftp://"_s + server.Server() + u"/%2F"_s + server.RemoteRoot().mid(1);
    TFtpsClient client(nullptr);
    client.SetKnownCertificatesFile(server.WorkPath() + u"/known_certificates"_s);
    // Every certificate question is answered with yes, so connecting never stops to ask.
    client.SetCertificateQuestion([](const TCertificateInfo &) { return true; });
    if (!client.Connect(server.Server(), server.User(), server.Password())) {
        std::printf("FTPS connect: %s\n", qPrintable(client.ConnectMsg()));
        return;
    }
    // The tool with the same TLS version and the certificate file as its CA.
    const QStringList tls{u"-s"_s, u"--ssl-reqd"_s, u"--tlsv1.2"_s, u"--tls-max"_s, u"1.2"_s, u"--cacert"_s,
                          server.CertificatePath(), u"--netrc-file"_s, netrc};
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    const qint64 upOurs = Timed([&] { return client.Upload(Local, server.RemoteRoot() + u"ours.bin"_s, {}); }, &ok1);
    const qint64 upTool = Timed([&] { return Run(u"curl"_s, tls + QStringList{u"-T"_s, Local, url + u"tool.bin"_s}); },
                                &ok2);
    const QString down = server.WorkPath() + u"/down.bin"_s;
    const qint64 downOurs = Timed([&] { return client.Download(server.RemoteRoot() + u"ours.bin"_s, down, {}); }, &ok3);
    const qint64 downTool = Timed([&] {
        QFile::remove(down);
        return Run(u"curl"_s, tls + QStringList{u"-o"_s, down, url + u"tool.bin"_s});
    }, &ok4);
    Line("FTPS upload (vsftpd, curl)", upOurs, upTool, ok1 && ok2);
    Line("FTPS download (vsftpd, curl)", downOurs, downTool, ok3 && ok4);
}

void Sftp(const QString &Local)
{
    TestSshd server;
    if (!server.Running()) {
        std::printf("sshd: %s\n", qPrintable(server.SkipReason() + server.Error()));
        return;
    }
    // The client key is for the sftp tool's -i option. The tool also skips host key checks,
    // through the two -o options below.
    const QString key = server.MakeClientKey(QString());
    TSftpClient client(nullptr);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    client.Connect(server.Server(), server.User(), server.Password());
    auto sftp = [&](const QString &Command) {
        // The same batch file is rewritten for each command, with one command per file.
        const QString batch = server.WorkPath() + u"/batch"_s;
        QFile f(batch);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(Command.toUtf8() + '\n');
        f.close();
        return Run(u"sftp"_s, {u"-q"_s, u"-P"_s, QString::number(server.Port()), u"-i"_s, key, u"-o"_s,
                              u"StrictHostKeyChecking=no"_s, u"-o"_s, u"UserKnownHostsFile=/dev/null"_s, u"-b"_s,
                              batch, server.User() + u"@127.0.0.1"_s});
    };
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    const qint64 upOurs = Timed([&] { return client.Upload(Local, server.RemoteRoot() + u"ours.bin"_s, {}); }, &ok1);
    const qint64 upTool = Timed([&] { return sftp(u"put "_s + Local + u' ' + server.RemoteRoot() + u"tool.bin"_s); }, &ok2);
    const QString down = server.WorkPath() + u"/down.bin"_s;
    const qint64 downOurs = Timed([&] { return client.Download(server.RemoteRoot() + u"ours.bin"_s, down, {}); }, &ok3);
    const qint64 downTool = Timed([&] {
        QFile::remove(down);
        return sftp(u"get "_s + server.RemoteRoot() + u"tool.bin "_s + down);
    }, &ok4);
    Line("SFTP upload (sshd, sftp)", upOurs, upTool, ok1 && ok2);
    Line("SFTP download (sshd, sftp)", downOurs, downTool, ok3 && ok4);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A home of its own: the test sshd enters its host key in ~/.ssh/known_hosts.
    QTemporaryDir BenchHome;
    qputenv("HOME", QFile::encodeName(BenchHome.path()));
    qputenv("VELDRUN_TEST_HOME", QFile::encodeName(BenchHome.path()));
    // The size is rounded down to a multiple of 8, with at least 8. For example, "100" gives 96,
    // and "5" gives 0, which becomes 8.
    if (argc > 1)
        FileMiB = qMax(8, QString::fromLocal8Bit(argv[1]).toInt() / 8 * 8);
    QTemporaryDir dir;
    const QString local = dir.path() + u"/data.bin"_s;
    MakeFile(local);
    std::printf("file of %lld MiB on loopback, best of 3 runs; ratio = tool time / our time (>= 1 means we are as fast)\n",
                static_cast<long long>(FileMiB));
    // Each protocol starts and stops its own server. All three use the same local file.
    Ftp(local);
    Ftps(local);
    Sftp(local);
    return 0;
}
