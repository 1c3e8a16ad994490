// SFTP logins without a password, through the command line, against an sshd
// that takes no passwords: the agent, a key file, an encrypted key file whose
// passphrase is typed or stored like a password, and a Host alias of
// ~/.ssh/config with a port of its own. A login that needs no password must
// never ask for one: these runs have no terminal and no standard input.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

// An ssh-agent of the test's own holding Key; SSH_AUTH_SOCK points at it for
// the programs this test starts.
struct TAgent {
    // Starts ssh-agent with Bourne-shell output (-s) on a socket in its own temporary folder, then
    // adds Key to it. SSH_AUTH_SOCK is set in this process's environment, and CliRun::Environment
    // starts from the system environment, so the program under test sees the agent.
    QTemporaryDir Dir;
    qint64 Pid = 0;
    explicit TAgent(const QString &Key)
    {
        const QString Socket = Dir.filePath(u"agent"_s);
        QProcess Agent;
        Agent.start(u"/usr/bin/ssh-agent"_s, {u"-s"_s, u"-a"_s, Socket});
        Agent.waitForFinished();
        const QString Out = QString::fromLatin1(Agent.readAllStandardOutput());
        // Takes the number between "SSH_AGENT_PID=" and the next ';'. If that text is missing, the
        // result is 0 and the destructor sends no signal.
        Pid = Out.section(u"SSH_AGENT_PID="_s, 1).section(u';', 0, 0).toLongLong();
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(Socket));
        QProcess::execute(u"/usr/bin/ssh-add"_s, {u"-q"_s, Key});
    }
    ~TAgent()
    {
        // The variable is unset first, so the blocks after this scope run with no agent at all.
        qunsetenv("SSH_AUTH_SOCK");
        if (Pid > 0)
            ::kill(pid_t(Pid), SIGTERM);
    }
};

// Writes ~/.ssh/config in the real home folder for its lifetime, replacing any file there, and
// removes the file on destruction.
struct TSshConfig {
    explicit TSshConfig(const QByteArray &Text)
    {
        QDir().mkpath(QDir::homePath() + u"/.ssh"_s);
        QFile F(Path());
        if (F.open(QIODevice::WriteOnly))
            F.write(Text);
    }
    ~TSshConfig() { QFile::remove(Path()); }
    static QString Path() { return QDir::homePath() + u"/.ssh/config"_s; }
};

} // namespace

TEST(CommandLineSshLogin, AgentKeyFilesAndConfigAliasNeverAskForAPasswordTheyDoNotNeed)
{
    TestSshd Server(true, false);
    VELDRUN_REQUIRE_SERVER(Server);
    const QString Plain = Server.MakeClientKey(QString());
    const QString Encrypted = Server.MakeClientKey(u"geheim 123"_s, u"rsa"_s);
    ASSERT_TRUE(Server.WriteFile(u"remote.txt"_s, "from the server"));
    QTemporaryDir Local, Config;
    CliRun::TSettings Settings;
    // Rewrites the whole Ssh profile. It swaps the FTP Server line for Server_, so an alias can
    // stand in for the host and port, and appends the SSH Login and SSH Key File lines.
    auto Write = [&](const QString &Server_, const QString &Login, const QString &KeyFile) {
        QByteArray Ini = ProfileIni(u"Ssh"_s, Server, true, Local.path());
        Ini.replace(QByteArray("FTP Server=" + Server.Server().toUtf8()), QByteArray("FTP Server=" + Server_.toUtf8()));
        Ini += "SSH Login=" + Login.toUtf8() + "\nSSH Key File=" + KeyFile.toUtf8() + "\n";
        Settings.Write(Ini);
    };
    // Without Stdin the run gets no --password-stdin and empty input, so any login that asked for
    // a password would fail. With Stdin, one line is offered as the password.
    auto Compare = [&](const QByteArray &Stdin = QByteArray()) {
        const QStringList Args = Stdin.isEmpty() ? QStringList{u"--compare"_s, u"Ssh"_s}
                                                 : QStringList{u"--password-stdin"_s, u"--compare"_s, u"Ssh"_s};
        return CliRun::Run(Settings.Args(Args), Config.path(), Stdin);
    };
    // A good login: exit 0, remote.txt listed, and no mention of a password on standard error.
    auto ExpectCompared = [](const CliRun::TRun &Run) {
        EXPECT_EQ(Run.Exit, 0) << Run.Err.toStdString();
        EXPECT_TRUE(Run.Out.contains(u"remote.txt"_s)) << Run.Out.toStdString();
        EXPECT_FALSE(Run.Err.contains(u"Passwort"_s)) << Run.Err.toStdString();
    };

    {
        SCOPED_TRACE("the agent");
        Write(Server.Server(), u"Agent"_s, QString());
        const TAgent Agent(Plain);
        ExpectCompared(Compare());
    }
    {
        SCOPED_TRACE("a key file without a passphrase");
        Write(Server.Server(), u"Key File"_s, Plain);
        ExpectCompared(Compare());
    }
    {
        SCOPED_TRACE("a Host alias of ~/.ssh/config with its own port and key, through the agent choice");
        // The profile names only the alias, and no agent runs in this block. The host, the
        // server's port and the plain key can therefore come only from the ssh config entry.
        const TSshConfig SshConfig(u"Host veldrun-alias\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n"_s
                                       .arg(Server.Port())
                                       .arg(Plain)
                                       .toUtf8());
        Write(u"veldrun-alias"_s, u"Agent"_s, QString());
        ExpectCompared(Compare());
    }
    {
        SCOPED_TRACE("an encrypted key file: its passphrase is asked for like a password");
        Write(Server.Server(), u"Key File"_s, Encrypted);
        // An empty line counts as no passphrase and fails with exit 2. A wrong passphrase is
        // reported as not opening the key file, and the right one logs in.
        const CliRun::TRun Asked = Compare("\n");
        EXPECT_EQ(Asked.Exit, 2);
        EXPECT_TRUE(Asked.Err.contains(u"Kein Passwort"_s)) << Asked.Err.toStdString();
        const CliRun::TRun Wrong = Compare("falsch\n");
        EXPECT_EQ(Wrong.Exit, 2);
        EXPECT_TRUE(Wrong.Err.contains(u"Die Passphrase öffnet die Schlüsseldatei"_s)) << Wrong.Err.toStdString();
        const CliRun::TRun Typed = Compare("geheim 123\n");
        EXPECT_EQ(Typed.Exit, 0) << Typed.Err.toStdString();
    }
    {
        SCOPED_TRACE("an encrypted key file whose passphrase is stored like a password");
        // The passphrase is stored with the profile password command. The profile still points at
        // the encrypted key from the block before, and the next compare has no standard input.
        const CliRun::TRun Stored = CliRun::Run(
            Settings.Args({u"profile"_s, u"password"_s, u"Ssh"_s, u"--password-stdin"_s}), Config.path(),
            "geheim 123\n");
        ASSERT_EQ(Stored.Exit, 0) << Stored.Err.toStdString();
        ExpectCompared(Compare());
    }
    {
        SCOPED_TRACE("a key file that is not there");
        // A key path that does not exist fails with exit 2 and a message that the file cannot be
        // read.
        Write(Server.Server(), u"Key File"_s, Local.path() + u"/no-such-key"_s);
        const CliRun::TRun Missing = Compare();
        EXPECT_EQ(Missing.Exit, 2);
        EXPECT_TRUE(Missing.Err.contains(u"lässt sich nicht lesen"_s)) << Missing.Err.toStdString();
    }
}
