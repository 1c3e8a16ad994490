// Downloads in a row on one FTP connection: the size comes with the transfer
// (curl's SIZE on the first, the 150 reply after that where the server gives
// it), and a short or failed transfer never passes for a complete one.
#include "CollectLogger.h"
#include "FtpClient.h"
#include "TestServers.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

void DownloadInARow(TestServer &Server, bool AnnouncesSize)
{
    const QList<QPair<QString, QByteArray>> files = {
        {u"empty"_s, QByteArray()},
        {u"small"_s, QByteArray("abc\r\n")},
        {u"large"_s, QByteArray(700 * 1024 + 3, 'x')},
        {u"small2"_s, QByteArray("def")},
    };
    for (const auto &f : files)
        ASSERT_TRUE(Server.WriteFile(f.first, f.second));
    TCollectLogger log;
    TFtpClient client(&log);
    ASSERT_TRUE(client.Connect(Server.Server(), Server.User(), Server.Password()));
    for (const auto &f : files) {
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        QList<QPair<int, int>> calls;
        const bool ok = client.Download(Server.RemoteRoot() + f.first, dest,
                                        [&](const QString &, int Pos, int Max, bool &) { calls.append({Pos, Max}); });
        ASSERT_TRUE(ok) << f.first.toStdString() << ": " << client.LastError().toStdString();
        EXPECT_EQ(dest.data(), f.second) << f.first.toStdString();
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(calls.last(), qMakePair(int(f.second.size()), int(f.second.size()))) << f.first.toStdString();
    }
    // A missing file fails cleanly, and the connection serves the next one.
    QBuffer dest;
    dest.open(QIODevice::WriteOnly);
    EXPECT_FALSE(client.Download(Server.RemoteRoot() + u"missing"_s, dest, {}));
    EXPECT_FALSE(client.LastError().isEmpty());
    dest.buffer().clear();
    ASSERT_TRUE(client.Download(Server.RemoteRoot() + u"small"_s, dest, {}));
    EXPECT_EQ(dest.data(), QByteArray("abc\r\n"));
    EXPECT_EQ(log.Count(ltSend, u"USER "_s), 1);
    if (AnnouncesSize) { // only the first download needed a SIZE command
        EXPECT_EQ(log.Count(ltSend, u"SIZE "_s), 1);
    }
}

} // namespace

TEST(FtpDownload, SizeFromTheReplyOfAServerThatGivesIt)
{
    TestVsftpd server;
    VELDRUN_REQUIRE_SERVER(server);
    DownloadInARow(server, true);
}

TEST(FtpDownload, SizeFromCurlWhereTheReplyLacksIt)
{
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    DownloadInARow(server, false);
}
