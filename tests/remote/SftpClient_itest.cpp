// What only SFTP has: host keys and key-file logins.
#include "CollectLogger.h"
#include "ListParser.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SftpClient, HostKeyStoredOnFirstContactAcceptedAgainRefusedWhenChanged)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    const QString known = server.WorkPath() + u"/known_hosts"_s;
    TCollectLogger log;
    TSftpClient client(&log);
    client.SetKnownHostsFile(known);

    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    const QByteArray stored = ReadAll(known);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(known).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "which servers the user reaches is nobody else's business";
    EXPECT_TRUE(stored.startsWith(QByteArray(QByteArray("[127.0.0.1]:") + QByteArray::number(server.Port()) + " ssh-ed25519 ")));
    EXPECT_EQ(log.Count(ltInfo, u"New host key of 127.0.0.1:"_s), 1);
    EXPECT_TRUE(log.All().contains(u"SHA256:"_s));
    client.Disconnect();

    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    EXPECT_EQ(log.Count(ltInfo, u"New host key"_s), 1) << "a known key is not stored again";
    client.Disconnect();

    ASSERT_TRUE(server.RestartWithNewHostKey()) << server.Error().toStdString();
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_TRUE(client.ConnectMsg().contains(u"127.0.0.1:"_s + QString::number(server.Port())));
    EXPECT_TRUE(client.ConnectMsg().contains(u"SHA256:"_s));
    EXPECT_TRUE(client.ConnectMsg().contains(known));
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(ReadAll(known), stored) << "the stored key stays";
}

TEST(SftpClient, KeyFileLogin)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    const QString withPass = server.MakeClientKey(u"geheim 123"_s);
    const QString rsa = server.MakeClientKey(QString(), u"rsa"_s);
    TCollectLogger log;
    TSftpClient client(&log);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);

    ASSERT_TRUE(client.ConnectKeyFile(server.Server(), server.User(), u"geheim 123"_s, withPass))
        << client.ConnectMsg().toStdString();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(log.Count(ltAction, u"Read key file"_s), 1);
    client.Disconnect();
    ASSERT_TRUE(client.ConnectKeyFile(server.Server(), server.User(), QString(), rsa)) << client.ConnectMsg().toStdString();
    client.Disconnect();

    EXPECT_THROW(client.ConnectKeyFile(server.Server(), server.User(), u"wrong"_s, withPass), ERemote);
    EXPECT_THROW(client.ConnectKeyFile(server.Server(), server.User(), QString(), server.WorkPath() + u"/nokey"_s),
                 ERemote);
    EXPECT_FALSE(log.All().contains(u"geheim"_s));

    // A key the server does not know: false with a message, no exception.
    TestSshd other;
    VELDRUN_REQUIRE_SERVER(other);
    const QString stranger = other.MakeClientKey(QString());
    EXPECT_FALSE(client.ConnectKeyFile(server.Server(), server.User(), QString(), stranger));
    EXPECT_FALSE(client.ConnectMsg().isEmpty());
}

TEST(SftpClient, ServerTextPortAndMidnightTimestamp)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    TCollectLogger log;
    TSftpClient client(&log);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    ASSERT_TRUE(client.Connect(u"127.0.0.1:"_s + QString::number(server.Port()), server.User(), server.Password()));
    EXPECT_EQ(log.Count(ltAction, u"Connect to SFTP server 127.0.0.1:"_s + QString::number(server.Port())
                                      + u" as user "_s + server.User()),
              1);
    ASSERT_TRUE(server.WriteFile(u"m.txt"_s, "x", QDateTime(QDate(2021, 6, 1), QTime(0, 0), Qt::UTC)));
    const TDateTime t = client.FileDate(server.RemoteRoot() + u"m.txt"_s);
    // In local time, like FTP times: a whole day where local time is UTC.
    EXPECT_EQ(t, UtcToLocalDateTime(QDateTime(QDate(2021, 6, 1), QTime(0, 0), Qt::UTC)));
    EXPECT_EQ(client.FileDate(server.RemoteRoot() + u"missing"_s), 0);

    TSftpClient noPort(&log);
    noPort.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    EXPECT_FALSE(noPort.Connect(u"127.0.0.1"_s, server.User(), server.Password()));
    EXPECT_EQ(log.Count(ltAction, u"Connect to SFTP server 127.0.0.1:22 as user"_s), 1);
}

TEST(SftpClient, NamesWithLineBreaksAreLeftOutWithAWarning)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"bad\rname"_s, "x"));
    ASSERT_TRUE(server.WriteFile(u"bad\nname"_s, "x"));
    ASSERT_TRUE(server.WriteFile(u"good"_s, "x"));
    TCollectLogger log;
    TSftpClient client(&log);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    TDirList list;
    client.DirList(server.RemoteRoot(), list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.First<TDirEntry>()->Filename, u"good"_s);
    EXPECT_EQ(log.Count(ltWarning, u"Unsafe name left out of the listing of "_s), 2);
}
