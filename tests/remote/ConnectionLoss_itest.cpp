// A lost connection is not a refusal: both clients tell the two apart, give
// up at once once the connection is gone, honour a cancel request in every
// wait, and end a transfer on a frozen link after the stall limit.
#include "CollectLogger.h"
#include "FtpClient.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The stall limit is read once per process: shortened here for the whole
// program, so a frozen link ends in seconds.
constexpr int StallSeconds = 3;
// Runs during static initialization, before any test builds a client. The value must equal
// StallSeconds, since the time bounds and the expected "for 3 s" message rely on it.
const bool StallLimitSet = [] {
    ::setenv("VELDRUN_STALL_SECONDS", "3", 1);
    return true;
}();

// Filler content; at 64 MiB a download is still running when the first progress report arrives.
QByteArray Bytes(qsizetype Size)
{
    return QByteArray(Size, 'v');
}

// A cancel check that says yes once Armed is set; counts its calls.
struct TCancel {
    bool Armed = false;
    int Calls = 0;
    std::function<bool()> Check()
    {
        // The lambda holds this, so the TCancel must outlive every client it is given to; Calls
        // shows whether the client actually polled it.
        return [this] {
            ++Calls;
            return Armed;
        };
    }
};

} // namespace

TEST(ConnectionLoss, FtpRenameTellsRefusalFromDroppedConnection)
{
    // DropAt makes the rename fail by a broken connection rather than by an error reply.
    TestFtpServer server({.DropAt = u"RNFR"_s});
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(StallLimitSet);
    ASSERT_TRUE(server.WriteFile(u"a.part"_s, "new"));
    TCollectLogger log;
    TFtpClient client(&log);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));

    // The server drops the connection at the first RNFR.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.RenameFile(u"/a.part"_s, u"/a"_s));
    // ConnectionLost and the word "lost" in the error mark this failure as a loss, not a refusal.
    EXPECT_TRUE(client.ConnectionLost()) << client.LastError().toStdString();
    EXPECT_TRUE(client.LastError().contains(u"lost"_s)) << client.LastError().toStdString();
    EXPECT_FALSE(client.Connected());
    // Every further operation fails at once, none logs in again by itself.
    EXPECT_FALSE(client.Upload(u"x"_s, u"/b"_s, {}, TTextEncoding()));
    EXPECT_TRUE(client.ConnectionLost());
    EXPECT_FALSE(client.DeleteFile(u"/a.part"_s));
    EXPECT_TRUE(client.ConnectionLost());
    TDirList list;
    EXPECT_THROW(client.DirList(u"/"_s, list), ERemote);
    EXPECT_THROW(client.MkDir(u"/d"_s), ERemote);
    // All four calls fail within 3 s in total: none waits for a reply or a time limit once the
    // loss is known.
    EXPECT_LT(timer.elapsed(), 3000);
    // A single USER line in the whole log means no call logged in again by itself.
    EXPECT_EQ(log.Count(ltSend, u"USER "_s), 1);

    // After a new connection a refusal is a refusal.
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_FALSE(client.RenameFile(u"/missing"_s, u"/a"_s));
    EXPECT_FALSE(client.ConnectionLost()) << client.LastError().toStdString();
    EXPECT_TRUE(client.Connected());
    // The reconnected client still works, so the earlier loss left no state behind.
    EXPECT_TRUE(client.RenameFile(u"/a.part"_s, u"/a"_s)) << client.LastError().toStdString();
    EXPECT_FALSE(client.ConnectionLost());
}

TEST(ConnectionLoss, FtpRefusedRenameIsNoLostConnection)
{
    // The server answers RNFR with a refusal, which must fail the rename while keeping the
    // connection usable.
    TestFtpServer server({.Refuse = {u"RNFR"_s}});
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"a.part"_s, "new"));
    TFtpClient client(nullptr);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_FALSE(client.RenameFile(u"/a.part"_s, u"/a"_s));
    EXPECT_FALSE(client.ConnectionLost());
    // The refusal's reply code appears in the error text.
    EXPECT_TRUE(client.LastError().contains(u"502"_s)) << client.LastError().toStdString();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.DeleteFile(u"/a.part"_s));
}

TEST(ConnectionLoss, FtpServerKilledDuringDownload)
{
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"big"_s, Bytes(64 * 1024 * 1024)));
    TFtpClient client(nullptr);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    QBuffer dest;
    dest.open(QIODevice::WriteOnly);
    bool killed = false;
    // The first report with data already received kills the server process outright; the flag
    // keeps it to one kill.
    const bool ok = client.Download(server.RemoteRoot() + u"big"_s, dest, [&](const QString &, int Pos, int, bool &) {
        if (!killed && Pos > 0) {
            killed = true;
            ::kill(server.Pid(), SIGKILL);
        }
    });
    ASSERT_TRUE(killed);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(client.ConnectionLost()) << client.LastError().toStdString();
    EXPECT_FALSE(client.Connected());
    QElapsedTimer timer;
    timer.start();
    // After the loss FileSize reports -1 without throwing, and both calls return within a second.
    EXPECT_EQ(client.FileSize(server.RemoteRoot() + u"big"_s), -1);
    EXPECT_FALSE(client.DeleteFile(server.RemoteRoot() + u"big"_s));
    EXPECT_TRUE(client.ConnectionLost());
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(ConnectionLoss, FtpFrozenLinkEndsWaitAndAnswersCancel)
{
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"a"_s, "x"));
    // Only the control connection goes through the relay: replies stop.
    TestFreezeProxy proxy(server.Port());
    VELDRUN_REQUIRE_SERVER(proxy);
    TFtpClient client(nullptr);
    ASSERT_TRUE(client.Connect(proxy.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    // Freezing only after login lets the connect succeed; the rename then waits for a reply that
    // never comes and must end as a lost connection.
    proxy.Freeze();

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.RenameFile(u"/a"_s, u"/b"_s));
    EXPECT_TRUE(client.ConnectionLost()) << client.LastError().toStdString();
    // The upper bound is the stall limit plus three seconds of slack.
    EXPECT_LT(timer.elapsed(), (StallSeconds + 3) * 1000);

    // A cancel request ends the wait long before any time limit.
    TestFreezeProxy proxy2(server.Port());
    VELDRUN_REQUIRE_SERVER(proxy2);
    TCancel cancel;
    client.SetCancelCheck(cancel.Check());
    ASSERT_TRUE(client.Connect(proxy2.Server(), server.User(), server.Password()));
    proxy2.Freeze();
    // Armed before the call, so the first poll during the wait already ends it.
    cancel.Armed = true;
    timer.restart();
    TDirList list;
    EXPECT_THROW(client.DirList(u"/"_s, list), ERemote);
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_GE(cancel.Calls, 1);
}

namespace {

// An SFTP client logged in through a relay that the test can freeze or kill.
struct TSftpThroughProxy {
    TestSshd Server;
    std::unique_ptr<TestFreezeProxy> Proxy;
    TCollectLogger Log;
    // Log is declared before Client, so it exists when the client is built with its address.
    TSftpClient Client{&Log};

    bool Start()
    {
        if (!Server.Running())
            return false;
        Proxy = std::make_unique<TestFreezeProxy>(Server.Port());
        // The client reaches the server through the relay's port, so the host key is trusted for
        // that port, and the client reads that known-hosts file.
        Server.TrustInUserKnownHosts(Proxy->Port());
        Client.SetKnownHostsFile(Server.WorkPath() + u"/known_hosts"_s);
        // Connect is tried only if the relay started.
        return Proxy->Running() && Client.Connect(Proxy->Server(), Server.User(), Server.Password());
    }
    QString Remote(const QString &Name) const { return Server.RemoteRoot() + Name; }
};

} // namespace

TEST(ConnectionLoss, SftpDroppedConnectionIsNoRefusal)
{
    TSftpThroughProxy s;
    VELDRUN_REQUIRE_SERVER(s.Server);
    ASSERT_TRUE(s.Start()) << s.Client.ConnectMsg().toStdString();
    ASSERT_TRUE(s.Server.WriteFile(u"a.part"_s, "new"));

    // Renaming a missing file is a refusal: it fails, but the connection stays.
    EXPECT_FALSE(s.Client.RenameFile(s.Remote(u"missing"_s), s.Remote(u"a"_s)));
    EXPECT_FALSE(s.Client.ConnectionLost()) << s.Client.LastError().toStdString();
    EXPECT_TRUE(s.Client.Connected());

    s.Proxy->Stop(); // the connection drops, as when the server goes down
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(s.Client.RenameFile(s.Remote(u"a.part"_s), s.Remote(u"a"_s)));
    EXPECT_TRUE(s.Client.ConnectionLost()) << s.Client.LastError().toStdString();
    EXPECT_TRUE(s.Client.LastError().contains(u"lost"_s)) << s.Client.LastError().toStdString();
    EXPECT_FALSE(s.Client.Connected());
    QBuffer dest;
    dest.open(QIODevice::WriteOnly);
    // A download on the dead connection fails at once as well.
    EXPECT_FALSE(s.Client.Download(s.Remote(u"a.part"_s), dest, {}));
    EXPECT_TRUE(s.Client.ConnectionLost());
    EXPECT_THROW(s.Client.MkDir(s.Remote(u"d"_s)), ERemote);
    EXPECT_LT(timer.elapsed(), 2000);
    // The rename never reached the server: the source file is still there.
    EXPECT_TRUE(QFile::exists(s.Server.LocalPath(u"a.part"_s)));
}

TEST(ConnectionLoss, SftpDownloadCutOffSaysTheConnectionIsLost)
{
    TSftpThroughProxy s;
    VELDRUN_REQUIRE_SERVER(s.Server);
    ASSERT_TRUE(s.Start()) << s.Client.ConnectMsg().toStdString();
    ASSERT_TRUE(s.Server.WriteFile(u"big"_s, Bytes(64 * 1024 * 1024)));
    QBuffer dest;
    dest.open(QIODevice::WriteOnly);
    bool cut = false;
    EXPECT_FALSE(s.Client.Download(s.Remote(u"big"_s), dest, [&](const QString &, int Pos, int, bool &) {
        if (!cut && Pos > 0) {
            cut = true;
            s.Proxy->Stop();
        }
    }));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(s.Client.ConnectionLost());
    // The error names the lost connection and is not followed by a library status of OK.
    EXPECT_TRUE(s.Client.LastError().contains(u"connection to the server lost"_s)) << s.Client.LastError().toStdString();
    EXPECT_FALSE(s.Client.LastError().endsWith(u": OK"_s));
}

TEST(ConnectionLoss, SftpTransferOnFrozenLinkEndsAfterStallLimit)
{
    TSftpThroughProxy s;
    VELDRUN_REQUIRE_SERVER(s.Server);
    ASSERT_TRUE(s.Start()) << s.Client.ConnectMsg().toStdString();
    ASSERT_TRUE(s.Server.WriteFile(u"big"_s, Bytes(64 * 1024 * 1024)));
    QBuffer dest;
    dest.open(QIODevice::WriteOnly);
    bool frozen = false;
    QElapsedTimer timer;
    const bool ok = s.Client.Download(s.Remote(u"big"_s), dest, [&](const QString &, int Pos, int, bool &) {
        if (!frozen && Pos > 0) {
            frozen = true;
            s.Proxy->Freeze();
            timer.start();
        }
    });
    ASSERT_TRUE(frozen);
    EXPECT_FALSE(ok);
    // The timer starts at the freeze, so the download must end between 2 and 6 s after it: not
    // before the stall limit has nearly passed, and not long after.
    EXPECT_GE(timer.elapsed(), (StallSeconds - 1) * 1000);
    EXPECT_LT(timer.elapsed(), (StallSeconds + 3) * 1000);
    EXPECT_TRUE(s.Client.ConnectionLost());
    // The message states the stall limit in seconds.
    EXPECT_TRUE(s.Client.LastError().contains(u"no data from the server for 3 s"_s))
        << s.Client.LastError().toStdString();
    EXPECT_FALSE(s.Client.Connected());
}

TEST(ConnectionLoss, SftpCancelEndsEveryWaitOnFrozenLink)
{
    TSftpThroughProxy s;
    VELDRUN_REQUIRE_SERVER(s.Server);
    ASSERT_TRUE(s.Start()) << s.Client.ConnectMsg().toStdString();
    TCancel cancel;
    s.Client.SetCancelCheck(cancel.Check());
    ASSERT_TRUE(s.Server.WriteFile(u"f"_s, "x"));
    // Before the freeze a call works and returns the one-byte size.
    EXPECT_EQ(s.Client.FileSize(s.Remote(u"f"_s)), 1);

    s.Proxy->Freeze();
    cancel.Armed = true;
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(s.Client.FileSize(s.Remote(u"f"_s)), ERemote);
    // Cancel ends the wait far sooner than the stall limit would.
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_GE(cancel.Calls, 1);
    // An upload in the same state ends as cancelled, without an error text.
    QBuffer in;
    in.setData(Bytes(1024));
    in.open(QIODevice::ReadOnly);
    EXPECT_FALSE(s.Client.Upload(in, s.Remote(u"g"_s), {}));

    // And the connect itself: the relay takes the connection, no greeting comes.
    TSftpClient other(nullptr);
    other.SetKnownHostsFile(s.Server.WorkPath() + u"/known_hosts"_s);
    other.SetCancelCheck(cancel.Check());
    timer.restart();
    // The new client connects through the frozen relay; with cancel already armed, the wait for
    // the greeting ends within 2.5 s.
    EXPECT_FALSE(other.Connect(s.Proxy->Server(), s.Server.User(), s.Server.Password()));
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST(ConnectionLoss, SftpListingOnFrozenLinkEndsAfterStallLimit)
{
    TSftpThroughProxy s;
    VELDRUN_REQUIRE_SERVER(s.Server);
    ASSERT_TRUE(s.Start()) << s.Client.ConnectMsg().toStdString();
    s.Proxy->Freeze();
    QElapsedTimer timer;
    timer.start();
    TDirList list;
    // No cancel here: only the stall limit ends the listing, and the client then counts itself
    // disconnected.
    EXPECT_THROW(s.Client.DirList(s.Server.RemoteRoot(), list), ERemote);
    EXPECT_LT(timer.elapsed(), (StallSeconds + 3) * 1000);
    EXPECT_TRUE(s.Client.ConnectionLost());
    EXPECT_FALSE(s.Client.Connected());
}
