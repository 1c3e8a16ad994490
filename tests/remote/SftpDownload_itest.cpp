// Downloads in a row on one SFTP session, around the read sizes where the
// client changes step: one or two reads, the size asked, many reads in flight.
// A cancelled download must leave no stray answers behind for the next one.
#include "SftpClient.h"
#include "TestServers.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray Pattern(qsizetype Size)
{
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i)
        data[i] = char((i * 7 + i / 65536) & 0xFF);
    return data;
}

} // namespace

TEST(SftpDownload, SizesAroundTheReadBlockAndACancelInBetween)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    const qsizetype block = 64 * 1024;
    const QList<qsizetype> sizes = {0, 5, block - 1, block, block + 1, 2 * block, 2 * block + 1, 3 * 1024 * 1024 + 17};
    for (qsizetype size : sizes)
        ASSERT_TRUE(server.WriteFile(u"f"_s + QString::number(size), Pattern(size)));
    TSftpClient client(nullptr);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();

    auto download = [&](qsizetype Size, int CancelAfter, QList<QPair<int, int>> &Calls, QByteArray &Data) {
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        const bool ok = client.Download(server.RemoteRoot() + u"f"_s + QString::number(Size), dest,
                                        [&](const QString &, int Pos, int Max, bool &Cancel) {
                                            Calls.append({Pos, Max});
                                            Cancel = CancelAfter >= 0 && Pos > CancelAfter;
                                        });
        Data = dest.data();
        return ok;
    };
    for (int round = 0; round < 2; ++round) {
        for (qsizetype size : sizes) {
            QList<QPair<int, int>> calls;
            QByteArray data;
            ASSERT_TRUE(download(size, -1, calls, data)) << size << ": " << client.LastError().toStdString();
            EXPECT_TRUE(data == Pattern(size)) << size;
            EXPECT_EQ(calls.last(), qMakePair(int(size), int(size))) << size;
        }
        // Cancelled while many reads are in flight.
        QList<QPair<int, int>> calls;
        QByteArray data;
        EXPECT_FALSE(download(sizes.last(), int(4 * block), calls, data));
        EXPECT_EQ(calls.last(), qMakePair(0, 0));
        EXPECT_LT(data.size(), sizes.last());
    }
    EXPECT_TRUE(client.Connected());
}
