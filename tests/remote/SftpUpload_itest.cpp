// Uploads in a row on one SFTP session with many writes in flight: sizes
// around the write block, a cancel and a server that refuses writes half way.
// Each must leave the session in step for the next upload.
#include "SftpClient.h"
#include "TestServers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray Pattern(qsizetype Size)
{
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i)
        data[i] = char((i * 13 + i / 65536) & 0xFF);
    return data;
}

QByteArray ServerFile(const TestServer &Server, const QString &Name)
{
    QFile f(Server.Root() + u'/' + Name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

TEST(SftpUpload, SizesAroundTheWriteBlockACancelAndAFullDiskKeepTheSessionInStep)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    TSftpClient client(nullptr);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();

    auto upload = [&](const QByteArray &Data, const QString &Name, int CancelAfter, QList<QPair<int, int>> &Calls) {
        QBuffer source;
        source.setData(Data);
        source.open(QIODevice::ReadOnly);
        return client.Upload(source, server.RemoteRoot() + Name, [&](const QString &, int Pos, int Max, bool &Cancel) {
            Calls.append({Pos, Max});
            Cancel = CancelAfter >= 0 && Pos > CancelAfter;
        });
    };
    const qsizetype block = 64 * 1024;
    // The last is larger than all the writes that may be in flight at once.
    const QList<qsizetype> sizes = {0, 5, block - 1, block, block + 1, 9 * 1024 * 1024 + 17};
    for (int round = 0; round < 2; ++round) {
        for (qsizetype size : sizes) {
            const QString name = u"up%1-%2"_s.arg(round).arg(size);
            QList<QPair<int, int>> calls;
            ASSERT_TRUE(upload(Pattern(size), name, -1, calls)) << size << ": " << client.LastError().toStdString();
            EXPECT_TRUE(ServerFile(server, name) == Pattern(size)) << size;
            if (size > 0) {
                EXPECT_EQ(calls.last(), qMakePair(int(size), int(size))) << size;
            }
        }
        // Cancelled while many writes are in flight.
        QList<QPair<int, int>> calls;
        EXPECT_FALSE(upload(Pattern(sizes.last()), u"cancelled"_s, int(4 * block), calls));
        EXPECT_LT(ServerFile(server, u"cancelled"_s).size(), sizes.last());
        EXPECT_TRUE(client.Connected());
    }

    // Writes the server refuses half way (a file system of 1 MiB) fail the
    // upload; the answers behind them do not end up in the next operation.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QString small = server.Root() + u"/small"_s;
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m,mode=0777"), 0);
    QList<QPair<int, int>> calls;
    const bool full = upload(Pattern(sizes.last()), u"small/big"_s, -1, calls);
    const QString error = client.LastError();
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    EXPECT_FALSE(full);
    EXPECT_TRUE(error.contains(u"small/big"_s)) << error.toStdString();
    EXPECT_TRUE(client.Connected()) << error.toStdString();
    ASSERT_TRUE(upload(Pattern(block + 1), u"after"_s, -1, calls)) << client.LastError().toStdString();
    EXPECT_TRUE(ServerFile(server, u"after"_s) == Pattern(block + 1));
}
