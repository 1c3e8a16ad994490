// A lost connection is not a refusal: both clients tell the two apart, give
// up at once once the connection is gone, honour a cancel request in every
// wait, and end a transfer on a frozen link after the stall limit.
#include "CollectLogger.h"
#include "FtpClient.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QBuffer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// The stall limit is read once per process: shortened here for the whole
// program, so a frozen link ends in seconds.
constexpr int StallSeconds = 3;
const bool StallLimitSet = [] {
    ::setenv("VELDRUN_STALL_SECONDS", "3", 1);
    return true;
}();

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
        return [this] {
            ++Calls;
            return Armed;
        };
    }
};

} // namespace

TEST(ConnectionLoss, FtpRenameTellsRefusalFromDroppedConnection)
{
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
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(log.Count(ltSend, u"USER "_s), 1);

    // After a new connection a refusal is a refusal.
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_FALSE(client.RenameFile(u"/missing"_s, u"/a"_s));
    EXPECT_FALSE(client.ConnectionLost()) << client.LastError().toStdString();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.RenameFile(u"/a.part"_s, u"/a"_s)) << client.LastError().toStdString();
    EXPECT_FALSE(client.ConnectionLost());
}

TEST(ConnectionLoss, FtpRefusedRenameIsNoLostConnection)
{
    TestFtpServer server({.Refuse = {u"RNFR"_s}});
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"a.part"_s, "new"));
    TFtpClient client(nullptr);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_FALSE(client.RenameFile(u"/a.part"_s, u"/a"_s));
    EXPECT_FALSE(client.ConnectionLost());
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
    proxy.Freeze();

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.RenameFile(u"/a"_s, u"/b"_s));
    EXPECT_TRUE(client.ConnectionLost()) << client.LastError().toStdString();
    EXPECT_LT(timer.elapsed(), (StallSeconds + 3) * 1000);

    // A cancel request ends the wait long before any time limit.
    TestFreezeProxy proxy2(server.Port());
    VELDRUN_REQUIRE_SERVER(proxy2);
    TCancel cancel;
    client.SetCancelCheck(cancel.Check());
    ASSERT_TRUE(client.Connect(proxy2.Server(), server.User(), server.Password()));
    proxy2.Freeze();
    cancel.Armed = true;
    timer.restart();
    TDirList list;
    EXPECT_THROW(client.DirList(u"/"_s, list), ERemote);
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_GE(cancel.Calls, 1);
}
