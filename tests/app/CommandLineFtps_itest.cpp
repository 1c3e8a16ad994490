// FTPS through the command line against vsftpd with a self-signed certificate
// and TLS required for login and data: refused on first contact, trusted with
// --accept-certificate, pinned afterwards, refused once it changes.

#include "../sync/EngineFixture.h"
#include "CliRun.h"
#include "TlsServers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

TEST(CommandLineFtps, FirstContactAcceptPinnedCompareAutoCompareAndChangedCertificate)
{
    TestVsftpdTls Server;
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Local, Config;
    const TTree Tree = MakeMixedTree(Local.path(), Server);
    CliRun::TSettings Settings;
    Settings.Write(ProfileIni(u"Sicher"_s, Server, false, Local.path())
                       .replace("FTP Security=FTP\n", "FTP Security=FTPS\n"));
    const QByteArray Password = Server.Password().toUtf8() + '\n';
    const QString Pins = Config.path() + u"/Veldrun/known_certificates"_s;
    const QString Fingerprint = Server.Fingerprint();
    auto Compare = [&](const QStringList &More = {}) {
        return CliRun::Run(Settings.Args(QStringList{u"--password-stdin"_s} + More + QStringList{u"--compare"_s, u"Sicher"_s}),
                           Config.path(), Password);
    };

    // Unknown certificate: refused with exit 2, the fingerprint and how to accept it.
    const CliRun::TRun Refused = Compare();
    EXPECT_EQ(Refused.Exit, 2) << Refused.Err.toStdString();
    EXPECT_TRUE(Refused.Err.contains(u"--accept-certificate "_s + Fingerprint)) << Refused.Err.toStdString();
    EXPECT_TRUE(Refused.Err.contains(u"selbst signiert"_s));
    EXPECT_TRUE(Refused.Out.isEmpty());
    EXPECT_FALSE(QFile::exists(Pins));

    // A fingerprint that does not match is no acceptance.
    const QString Other = QString(Fingerprint).replace(0, 2, Fingerprint.startsWith(u"00"_s) ? u"11"_s : u"00"_s);
    const CliRun::TRun Mismatch = Compare({u"--accept-certificate"_s, Other});
    EXPECT_EQ(Mismatch.Exit, 2);
    EXPECT_TRUE(Mismatch.Err.contains(u"passt nicht"_s)) << Mismatch.Err.toStdString();

    // Named (without colons, lower case): compared, and pinned; with -q a
    // good run says nothing, the certificate it was told to trust included.
    const CliRun::TRun First =
        Compare({u"-q"_s, u"--accept-certificate"_s, QString(Fingerprint).remove(u':').toLower()});
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    EXPECT_TRUE(First.Err.isEmpty()) << First.Err.toStdString();
    QMap<QString, QString> Proposal = CliRun::Proposal(First.Out);
    for (const QString &Name : Tree.EitherWay)
        Proposal.remove(Name);
    EXPECT_EQ(Proposal, Tree.Expected) << First.Err.toStdString();
    EXPECT_TRUE(QFile::exists(Pins));
    EXPECT_EQ(QFile::permissions(Pins), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                            | QFileDevice::WriteUser);
    EXPECT_FALSE(First.Err.contains(Server.Password()));

    // Pinned: no option needed any more.
    const CliRun::TRun Auto = CliRun::Run(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"Sicher"_s}),
                                          Config.path(), Password);
    ASSERT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(Snapshot(Local.path()), Snapshot(Server.Root()));
    const CliRun::TRun Again = Compare();
    ASSERT_EQ(Again.Exit, 0) << Again.Err.toStdString();
    EXPECT_TRUE(Again.Err.contains(u"Alle Dateien sind synchron."_s)) << Again.Out.toStdString();

    // Changed certificate: refused even when the new one is named, the pin stays.
    const QByteArray Pinned = ReadAll(Pins);
    ASSERT_TRUE(Server.RestartWithNewCertificate()) << Server.Error().toStdString();
    const QString Changed = Server.Fingerprint();
    const CliRun::TRun Swapped = Compare({u"--accept-certificate"_s, Changed});
    EXPECT_EQ(Swapped.Exit, 2);
    for (const QString &Part : QStringList{Fingerprint, Changed, Pins, u"127.0.0.1:"_s + QString::number(Server.Port())})
        EXPECT_TRUE(Swapped.Err.contains(Part)) << Swapped.Err.toStdString() << "\nmissing: " << Part.toStdString();
    EXPECT_EQ(ReadAll(Pins), Pinned);

    const CliRun::TRun Bad = CliRun::Run(Settings.Args({u"--accept-certificate"_s, u"12:34"_s, u"--compare"_s, u"Sicher"_s}),
                                         Config.path());
    EXPECT_EQ(Bad.Exit, 2);
    EXPECT_TRUE(Bad.Err.contains(u"SHA-256"_s)) << Bad.Err.toStdString();
}
