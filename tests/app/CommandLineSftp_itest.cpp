// SFTP through the command line against an sshd nobody has met before: the
// host key is refused with exit 2 and its fingerprint until
// --accept-host-key names it; then it is stored and trusted, and names
// from the server reach the terminal without their escape sequences.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

TEST(CommandLineSftp, UnknownHostKeyRefusedUntilNamedThenStoredAndNamesEscaped)
{
    TestSshd Server(false);
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Local, Config;
    CliRun::TSettings Settings;
    Settings.Write(ProfileIni(u"Ssh"_s, Server, true, Local.path()));
    const QByteArray Password = Server.Password().toUtf8() + '\n';
    const QString Known = Config.path() + u"/Veldrun/known_hosts"_s;
    QProcess KeyGen;
    // ssh-keygen -l prints the key's fingerprint as its second space-separated field, in the
    // "SHA256:..." form. The refusal message must quote exactly this string after
    // --accept-host-key.
    KeyGen.start(u"/usr/bin/ssh-keygen"_s, {u"-l"_s, u"-f"_s, Server.HostPublicKeyPath()});
    KeyGen.waitForFinished();
    const QString Fingerprint = QString::fromLatin1(KeyGen.readAllStandardOutput()).section(u' ', 1, 1);
    ASSERT_TRUE(Fingerprint.startsWith(u"SHA256:"_s));
    auto Compare = [&](const QStringList &More = {}) {
        return CliRun::Run(Settings.Args(QStringList{u"--password-stdin"_s} + More + QStringList{u"--compare"_s, u"Ssh"_s}),
                           Config.path(), Password);
    };

    const CliRun::TRun Refused = Compare();
    EXPECT_EQ(Refused.Exit, 2) << Refused.Err.toStdString();
    EXPECT_TRUE(Refused.Err.contains(u"--accept-host-key "_s + Fingerprint)) << Refused.Err.toStdString();
    EXPECT_TRUE(Refused.Err.contains(u"ssh-ed25519"_s));
    // The server log must show no password attempt, so the key is refused before any login.
    EXPECT_FALSE(Server.LogText().contains(u"password for"_s)) << "no login before the key is trusted";
    EXPECT_FALSE(ReadAll(Known).contains("ssh-ed25519"));

    // A well-formed fingerprint of 43 'A' characters that is not the server's counts as a
    // mismatch, not as acceptance.
    const CliRun::TRun Mismatch = Compare({u"--accept-host-key"_s, u"SHA256:"_s + QString(43, u'A')});
    EXPECT_EQ(Mismatch.Exit, 2);
    EXPECT_TRUE(Mismatch.Err.contains(u"passt nicht"_s)) << Mismatch.Err.toStdString();

    // This remote name carries BEL and an ESC clear-screen sequence. Output must show them as \x07
    // and \x1B text, and no raw ESC may reach either stream.
    ASSERT_TRUE(Server.WriteFile(u"bell\x07\x1B[2Jname.txt"_s, "x"));
    const CliRun::TRun Named = Compare({u"--accept-host-key"_s, Fingerprint});
    ASSERT_EQ(Named.Exit, 0) << Named.Err.toStdString();
    EXPECT_TRUE(ReadAll(Known).contains("ssh-ed25519"));
    struct stat St {};
    ASSERT_EQ(::stat(QFile::encodeName(Known).constData(), &St), 0);
    // The stored known_hosts file must be readable and writable by its owner only (mode 0600).
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_TRUE(Named.Out.contains(u"bell\\x07\\x1B[2Jname.txt"_s)) << Named.Out.toStdString();
    EXPECT_FALSE(Named.Out.contains(QChar(0x1B)) || Named.Err.contains(QChar(0x1B)));

    // Once the key is stored, the run succeeds without naming it again.
    const CliRun::TRun Again = Compare();
    EXPECT_EQ(Again.Exit, 0) << Again.Err.toStdString();

    // A fingerprint of the wrong form, such as "12:34", is refused with exit 2, and the message
    // names the SHA256 form.
    const CliRun::TRun Bad = CliRun::Run(Settings.Args({u"--accept-host-key"_s, u"12:34"_s, u"--compare"_s, u"Ssh"_s}),
                                         Config.path());
    EXPECT_EQ(Bad.Exit, 2);
    EXPECT_TRUE(Bad.Err.contains(u"SHA256"_s)) << Bad.Err.toStdString();
}
