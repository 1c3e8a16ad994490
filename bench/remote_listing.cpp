// Listing a folder of 10,000 entries, and 1,000 uploads of 1 KiB files over
// one connection, for each server the tests use.
#include "KtxFtpClient.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

void Measure(const char *Name, TestServer &Server, TFtpSecurity Kind)
{
    if (!Server.Running()) {
        std::printf("%-10s not running: %s\n", Name, qPrintable(Server.SkipReason() + Server.Error()));
        return;
    }
    // It makes 10,000 one-byte files named with five zero-padded digits, from file-00000 to
    // file-09999.
    Server.MakeDir(u"many"_s);
    for (int i = 0; i < 10000; ++i) {
        QFile f(Server.LocalPath(u"many/file-%1.txt"_s.arg(i, 5, 10, QLatin1Char('0'))));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    Server.GiveToUser(Server.Root());
    std::unique_ptr<TCustomFtpClient> client(MakeFtpClient(Kind, nullptr));
    // Only the SFTP client is given the known_hosts file that the test sshd fills in.
    if (auto *s = dynamic_cast<TSftpClient *>(client.get()))
        s->SetKnownHostsFile(Server.WorkPath() + u"/known_hosts"_s);
    if (!client->Connect(Server.Server(), Server.User(), Server.Password())) {
        std::printf("%-10s connect failed: %s\n", Name, qPrintable(client->ConnectMsg()));
        return;
    }
    TDirList list;
    QElapsedTimer t;
    t.start();
    // Only the listing is timed; connecting is left out.
    client->DirList(Server.RemoteRoot() + u"many"_s, list);
    const qint64 listMs = t.elapsed();

    Server.MakeDir(u"small"_s);
    QByteArray data(1024, 'k');
    t.restart();
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        // A new buffer over the same data for each upload starts every read at byte 0.
        QBuffer b(&data);
        b.open(QIODevice::ReadOnly);
        // A failed upload is counted and the loop goes on, so the time still covers all 1,000
        // attempts.
        failed += !client->Upload(b, Server.RemoteRoot() + u"small/f%1.bin"_s.arg(i), {});
    }
    const qint64 smallMs = t.elapsed();
    std::printf("%-10s list %d entries: %6lld ms    1000 x 1 KiB uploads: %6lld ms = %.2f ms/file%s\n", Name,
                list.Count(), static_cast<long long>(listMs), static_cast<long long>(smallMs), smallMs / 1000.0,
                failed ? " (some FAILED)" : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A home of its own: the test sshd enters its host key in ~/.ssh/known_hosts.
    QTemporaryDir BenchHome;
    qputenv("HOME", QFile::encodeName(BenchHome.path()));
    qputenv("VELDRUN_TEST_HOME", QFile::encodeName(BenchHome.path()));
    {
        // Each server is stopped at the end of its block, before the next one starts.
        TestFtpServer s;
        Measure("pyftpdlib", s, fsFTP);
    }
    {
        TestVsftpd s;
        Measure("vsftpd", s, fsFTP);
    }
    {
        TestSshd s;
        Measure("sshd", s, fsSFTP);
    }
    return 0;
}
