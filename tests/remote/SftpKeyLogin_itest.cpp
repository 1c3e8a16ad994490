// SFTP the way Linux users have it, against an sshd that takes no passwords:
// a key in ssh-agent, a key file named by ~/.ssh/config (encrypted too, the
// profile's password being its passphrase), and a Host alias of
// ~/.ssh/config with another port.
#include "SftpClient.h"
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// ~/.ssh/config of the test home for the time of a test.
struct TSshConfig {
    explicit TSshConfig(const QString &Text)
    {
        QDir().mkpath(QDir::homePath() + u"/.ssh"_s);
        QFile f(Path());
        if (f.open(QIODevice::WriteOnly))
            f.write(Text.toUtf8());
    }
    ~TSshConfig() { QFile::remove(Path()); }
    static QString Path() { return QDir::homePath() + u"/.ssh/config"_s; }
};

// An ssh-agent of the test's own holding Key; SSH_AUTH_SOCK points at it.
struct TAgent {
    QTemporaryDir Dir;
    qint64 Pid = 0;
    explicit TAgent(const QString &Key)
    {
        const QString socket = Dir.filePath(u"agent"_s);
        QProcess agent;
        agent.start(u"/usr/bin/ssh-agent"_s, {u"-s"_s, u"-a"_s, socket});
        agent.waitForFinished();
        const QString out = QString::fromLatin1(agent.readAllStandardOutput());
        Pid = out.section(u"SSH_AGENT_PID="_s, 1).section(u';', 0, 0).toLongLong();
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
        QProcess::execute(u"/usr/bin/ssh-add"_s, {u"-q"_s, Key});
    }
    ~TAgent()
    {
        qunsetenv("SSH_AUTH_SOCK");
        if (Pid > 0)
            ::kill(pid_t(Pid), SIGTERM);
    }
};

} // namespace

TEST(SftpKeyLogin, AgentKeyFileEncryptedKeyAndConfigAlias)
{
    TestSshd server(true, false);
    VELDRUN_REQUIRE_SERVER(server);
    const QString plain = server.MakeClientKey(QString());
    const QString encrypted = server.MakeClientKey(u"geheim 123"_s);
    TSftpClient client(nullptr);
    client.SetKnownHostsFile(server.WorkPath() + u"/known_hosts"_s);

    EXPECT_FALSE(client.Connect(server.Server(), server.User(), server.Password())) << "passwords are switched off";

    {
        SCOPED_TRACE("agent");
        const TAgent agent(plain);
        EXPECT_TRUE(client.Connect(server.Server(), server.User(), QString())) << client.ConnectMsg().toStdString();
        client.Disconnect();
    }
    const QString alias = u"Host veldrun-test\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n"_s;
    {
        SCOPED_TRACE("key file of a Host alias with its own port and user");
        const TSshConfig config(alias.arg(server.Port()).arg(server.User(), plain));
        EXPECT_TRUE(client.Connect(u"veldrun-test"_s, QString(), QString())) << client.ConnectMsg().toStdString();
        client.Disconnect();
    }
    {
        SCOPED_TRACE("encrypted key file, the password as its passphrase");
        const TSshConfig config(alias.arg(server.Port()).arg(server.User(), encrypted));
        EXPECT_TRUE(client.Connect(u"veldrun-test"_s, QString(), u"geheim 123"_s)) << client.ConnectMsg().toStdString();
        client.Disconnect();
        EXPECT_FALSE(client.Connect(u"veldrun-test"_s, QString(), u"falsch"_s));
        EXPECT_EQ(client.ConnectFailure(), cfRefused);
    }
}
