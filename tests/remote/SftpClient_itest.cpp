// What only SFTP has: host keys and key-file logins.
#include "CollectLogger.h"
#include "ListParser.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a known_hosts file that is not there
// reads as holding no keys.
QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fingerprint as OpenSSH prints it ("SHA256:...").
QString OpenSshFingerprint(const QString &PublicKeyFile)
{
    QProcess p;
    // ssh-keygen -l prints "bits fingerprint comment (type)". Field 1 of the space-separated
    // output is therefore the fingerprint.
    p.start(u"/usr/bin/ssh-keygen"_s, {u"-l"_s, u"-f"_s, PublicKeyFile});
    // Waits at most Qt's default of 30 seconds; on failure the result is empty and the startsWith
    // check fails.
    p.waitForFinished();
    return QString::fromLatin1(p.readAllStandardOutput()).section(u' ', 1, 1);
}

// Counts the host-key questions and answers them with Answer.
struct THostKeyAsked {
    bool Answer = false;
    int Asked = 0;
    THostKeyInfo Last;
    // The lambda captures this, so the THostKeyAsked must outlive every client that holds the
    // callback. Each call records the key info it was last asked about.
    THostKeyQuestion Callback()
    {
        return [this](const THostKeyInfo &Info) {
            ++Asked;
            Last = Info;
            return Answer;
        };
    }
};

} // namespace

TEST(SftpClient, UnknownHostKeyIsAskedAboutBeforeAnythingIsSentThenStoredAndRefusedWhenChanged)
{
    TestSshd server(false);
    VELDRUN_REQUIRE_SERVER(server);
    const QString known = server.WorkPath() + u"/known_hosts"_s;
    const QString fingerprint = OpenSshFingerprint(server.HostPublicKeyPath());
    ASSERT_TRUE(fingerprint.startsWith(u"SHA256:"_s)) << fingerprint.toStdString();
    TCollectLogger log;
    TSftpClient client(&log);
    client.SetKnownHostsFile(known);

    // Nobody to ask, then "Abbrechen": refused with the fingerprint, and the
    // server never saw a login.
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_TRUE(client.ConnectMsg().contains(fingerprint)) << client.ConnectMsg().toStdString();
    THostKeyAsked no;
    client.SetHostKeyQuestion(no.Callback());
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_EQ(no.Asked, 1);
    EXPECT_EQ(no.Last.Fingerprint, fingerprint);
    EXPECT_EQ(no.Last.KeyType, u"ssh-ed25519"_s);
    EXPECT_EQ(no.Last.Port, server.Port());
    // A refused host key is reported as cfIdentity, not as a failed login.
    EXPECT_EQ(client.ConnectFailure(), cfIdentity);
    // sshd logs password attempts as "… password for <user>". No such line shows that no password
    // was ever sent.
    EXPECT_FALSE(server.LogText().contains(u"password for"_s)) << server.LogText().toStdString();
    // A refusal stores nothing.
    EXPECT_FALSE(ReadAll(known).contains("ssh-ed25519"));

    THostKeyAsked yes;
    yes.Answer = true;
    client.SetHostKeyQuestion(yes.Callback());
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    EXPECT_EQ(yes.Asked, 1);
    const QByteArray stored = ReadAll(known);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(known).constData(), &st), 0);
    // Only the owner's permission bits are compared; the file type bits are masked off by 0777.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "which servers the user reaches is nobody else's business";
    // Because the port is not the default, the host is stored in OpenSSH's "[host]:port" form,
    // followed by the key type.
    EXPECT_TRUE(stored.contains(QByteArray(QByteArray("[127.0.0.1]:") + QByteArray::number(server.Port()) + " ssh-ed25519 ")));
    EXPECT_TRUE(log.All().contains(u"accepted and stored: ssh-ed25519 "_s + fingerprint)) << log.All().toStdString();
    client.Disconnect();

    // The second connect is checked against the stored entry, so the callback's count stays at 1.
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    EXPECT_EQ(yes.Asked, 1) << "a stored key is not asked about again";
    client.Disconnect();

    // With a new host key the stored entry no longer matches. The message names host:port, the new
    // fingerprint and the known_hosts file.
    ASSERT_TRUE(server.RestartWithNewHostKey()) << server.Error().toStdString();
    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_EQ(yes.Asked, 1) << "a changed key is refused, not asked about";
    EXPECT_TRUE(client.ConnectMsg().contains(u"127.0.0.1:"_s + QString::number(server.Port())));
    EXPECT_TRUE(client.ConnectMsg().contains(OpenSshFingerprint(server.HostPublicKeyPath())));
    EXPECT_TRUE(client.ConnectMsg().contains(known));
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(ReadAll(known), stored) << "the stored key stays";
}

TEST(SftpClient, KeyThatOpenSshTrustsIsTrustedPlainOrHashed)
{
    // Runs once with plain host names in the user's OpenSSH file and once after ssh-keygen -H has
    // hashed them into "|1|" entries.
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed" : "plain");
        TestSshd server(false);
        VELDRUN_REQUIRE_SERVER(server);
        server.TrustInUserKnownHosts();
        const QString userFile = QDir::homePath() + u"/.ssh/known_hosts"_s;
        if (hashed) {
            ASSERT_EQ(QProcess::execute(u"/usr/bin/ssh-keygen"_s, {u"-q"_s, u"-H"_s, u"-f"_s, userFile}), 0);
            ASSERT_TRUE(ReadAll(userFile).startsWith("|1|")) << ReadAll(userFile).toStdString();
        }
        const QString known = server.WorkPath() + u"/known_hosts"_s;
        TSftpClient client(nullptr);
        client.SetKnownHostsFile(known);
        THostKeyAsked never;
        client.SetHostKeyQuestion(never.Callback());
        EXPECT_TRUE(client.Connect(server.Server(), server.User(), server.Password()))
            << client.ConnectMsg().toStdString();
        EXPECT_EQ(never.Asked, 0);
        // Trust found in OpenSSH's file is used for this connection only; it is not copied into
        // the client's own file.
        EXPECT_FALSE(ReadAll(known).contains("ssh-ed25519")) << "OpenSSH's trust is not copied";
        // A host OpenSSH knows with another key is refused, not asked about.
        client.Disconnect();
        ASSERT_TRUE(server.RestartWithNewHostKey()) << server.Error().toStdString();
        EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password()));
        EXPECT_EQ(never.Asked, 0);
        // A mismatch against OpenSSH's entry fails as cfIdentity without asking, just like a
        // mismatch against the client's own file.
        EXPECT_EQ(client.ConnectFailure(), cfIdentity);
    }
}

TEST(SftpClient, KeyFileLogin)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    // One key file is protected by a passphrase with a space in it, the other is an RSA key with
    // no passphrase.
    const QString withPass = server.MakeClientKey(u"geheim 123"_s);
    const QString rsa = server.MakeClientKey(QString(), u"rsa"_s);
    TCollectLogger log;
    TSftpClient client(&log);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);

    ASSERT_TRUE(client.ConnectKeyFile(server.Server(), server.User(), u"geheim 123"_s, withPass))
        << client.ConnectMsg().toStdString();
    EXPECT_TRUE(client.Connected());
    // The key file is read once per connect, and that read is logged as an action.
    EXPECT_EQ(log.Count(ltAction, u"Read key file"_s), 1);
    client.Disconnect();
    ASSERT_TRUE(client.ConnectKeyFile(server.Server(), server.User(), QString(), rsa)) << client.ConnectMsg().toStdString();
    client.Disconnect();

    // A wrong passphrase and a key file that is not there both throw ERemote. A valid key the
    // server rejects returns false instead, as shown further down.
    EXPECT_THROW(client.ConnectKeyFile(server.Server(), server.User(), u"wrong"_s, withPass), ERemote);
    EXPECT_THROW(client.ConnectKeyFile(server.Server(), server.User(), QString(), server.WorkPath() + u"/nokey"_s),
                 ERemote);
    // The passphrase never reaches the log, whether the login succeeded or failed.
    EXPECT_FALSE(log.All().contains(u"geheim"_s));

    // A key the server does not know: false with a message, no exception.
    TestSshd other;
    VELDRUN_REQUIRE_SERVER(other);
    // The key is valid but made for the other server, so this server does not accept it.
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
    // The port is given in the server text as host:port, and the log line shows it was used as
    // given.
    ASSERT_TRUE(client.Connect(u"127.0.0.1:"_s + QString::number(server.Port()), server.User(), server.Password()));
    EXPECT_EQ(log.Count(ltAction, u"Connect to SFTP server 127.0.0.1:"_s + QString::number(server.Port())
                                      + u" as user "_s + server.User()),
              1);
    // The file time is set to midnight UTC on 1 June 2021, which a conversion could easily push
    // into another day.
    ASSERT_TRUE(server.WriteFile(u"m.txt"_s, "x", QDateTime(QDate(2021, 6, 1), QTime(0, 0), Qt::UTC)));
    const TDateTime t = client.FileDate(server.RemoteRoot() + u"m.txt"_s);
    // In local time, like FTP times: a whole day where local time is UTC.
    EXPECT_EQ(t, UtcToLocalDateTime(QDateTime(QDate(2021, 6, 1), QTime(0, 0), Qt::UTC)));
    // A file that is not there has date 0; no exception is thrown.
    EXPECT_EQ(client.FileDate(server.RemoteRoot() + u"missing"_s), 0);

    TSftpClient noPort(&log);
    noPort.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);
    // Without a port the client goes to port 22, as the logged action shows, and Connect returns
    // false here.
    EXPECT_FALSE(noPort.Connect(u"127.0.0.1"_s, server.User(), server.Password()));
    EXPECT_EQ(log.Count(ltAction, u"Connect to SFTP server 127.0.0.1:22 as user"_s), 1);
}

TEST(SftpClient, NamesWithLineBreaksAreLeftOutWithAWarning)
{
    TestSshd server;
    VELDRUN_REQUIRE_SERVER(server);
    // Carriage-return and line-feed names are both dropped with one warning each, which gives the
    // count of 2, so only "good" is listed.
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
