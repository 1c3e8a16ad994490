// A LIST server that lists in Europe/Berlin local time, each file with the
// daylight-saving rule of its own date. Files of the current season come out
// right either way (the measured clock offset covers them); files of the
// other season are an hour off unless the profile names the server's zone.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

// 10:00 UTC of the first day, counting back from today, whose Berlin offset
// (in seconds) is or is not Offset; invalid when none lies in [From, To] days.
QDateTime DayWithOffset(int From, int To, int Offset, bool Same)
{
    const QTimeZone Berlin("Europe/Berlin");
    const QDate Today = QDateTime::currentDateTimeUtc().date();
    for (int Days = From; Days <= To; ++Days) {
        const QDateTime T(Today.addDays(-Days), QTime(10, 0), Qt::UTC);
        if ((Berlin.offsetFromUtc(T) == Offset) == Same)
            return T;
    }
    return QDateTime();
}

} // namespace

class ServerTimeZone : public ::testing::TestWithParam<const char *> {};

// The parameter is the local zone of the machine running the program.
TEST_P(ServerTimeZone, BerlinListingConvergesOnlyWithTheZoneSet)
{
    const QString LocalZone = QString::fromLatin1(GetParam());
    const QTimeZone Berlin("Europe/Berlin");
    const int OffsetNow = Berlin.offsetFromUtc(QDateTime::currentDateTimeUtc());
    const QDateTime ThisSeason = DayWithOffset(3, 20, OffsetNow, true);
    // LIST shows a time of day only for the last six months.
    const QDateTime OtherSeason = DayWithOffset(20, 170, OffsetNow, false);
    if (!ThisSeason.isValid() || !OtherSeason.isValid())
        GTEST_SKIP() << "the last six months hold no other daylight-saving season";
    const bool OtherIsSummer = Berlin.offsetFromUtc(OtherSeason) > OffsetNow;

    TestFtpServerOptions Options;
    Options.ListOnly = true;
    TestFtpServerExtras Extras;
    Extras.ListTimeZone = u"Europe/Berlin"_s;
    TestFtpServer Server(Options, Extras);
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Local, Config;
    auto Both = [&](const QString &Name, const QByteArray &L, const QDateTime &LT, const QByteArray &R,
                    const QDateTime &RT) {
        ASSERT_TRUE(WriteLocal(Local.path(), Name, L, LT));
        ASSERT_TRUE(Server.WriteFile(Name, R, RT));
    };
    Both(u"this_season.txt"_s, "unchanged\n", ThisSeason, "unchanged\n", ThisSeason);
    Both(u"other_season.txt"_s, "unchanged too\n", OtherSeason, "unchanged too\n", OtherSeason);
    // Edited half an hour after the other side's last change.
    const QByteArray LocalEdit = "edited here half an hour later\n";
    const QByteArray RemoteEdit = "edited on the server half an hour later\n";
    Both(u"local_edit.txt"_s, LocalEdit, OtherSeason.addSecs(1800), "old\n", OtherSeason);
    Both(u"remote_edit.txt"_s, "old\n", OtherSeason, RemoteEdit, OtherSeason.addSecs(1800));
    ASSERT_TRUE(WriteLocal(Local.path(), u"only_local.txt"_s, "l\n", ThisSeason));
    ASSERT_TRUE(Server.WriteFile(u"only_remote.txt"_s, "r\n", ThisSeason));

    auto Ini = [&](const QString &Zone) {
        return (u"[*Profile* Berlin]\nFTP Server="_s + Server.Server() + u"\nUser Name="_s + Server.User()
                + u"\nFTP Security=FTP\nLocal Root="_s + Local.path() + u"\nRemote Root=/\nTest Filename=timeslip.txt\n"
                  u"Server Time Zone="_s + Zone + u'\n')
            .toUtf8();
    };
    CliRun::TSettings Settings;
    const QByteArray Password = Server.Password().toUtf8() + '\n';
    auto Run = [&](const char *Mode) {
        return CliRun::Run(Settings.Args({u"--password-stdin"_s, QString::fromLatin1(Mode), u"Berlin"_s}),
                           Config.path(), Password, LocalZone);
    };
    const QString None = u"\u00B7"_s;

    // Without the zone the other season is an hour off, so one of the two
    // edits would be overwritten by the older version.
    Settings.Write(Ini(QString()));
    const CliRun::TRun Wrong = Run("--compare");
    ASSERT_EQ(Wrong.Exit, 0) << Wrong.Err.toStdString();
    const QMap<QString, QString> WrongProposal = CliRun::Proposal(Wrong.Out);
    EXPECT_EQ(WrongProposal.value(u"this_season.txt"_s), None) << "the measured offset covers the current season";
    if (OtherIsSummer)
        EXPECT_EQ(WrongProposal.value(u"local_edit.txt"_s), u"Saugen"_s) << "the local edit would be overwritten";
    else
        EXPECT_EQ(WrongProposal.value(u"remote_edit.txt"_s), u"Pumpen"_s) << "the remote edit would be overwritten";

    // With the zone: every file right, then auto, then nothing left to do.
    Settings.Write(Ini(u"Europe/Berlin"_s));
    const CliRun::TRun First = Run("--compare");
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    const QMap<QString, QString> Expected{
        {u"this_season.txt"_s, None},     {u"other_season.txt"_s, None},    {u"local_edit.txt"_s, u"Pumpen"_s},
        {u"remote_edit.txt"_s, u"Saugen"_s}, {u"only_local.txt"_s, u"Pumpen"_s}, {u"only_remote.txt"_s, u"Saugen"_s}};
    EXPECT_EQ(CliRun::Proposal(First.Out), Expected) << First.Err.toStdString();
    EXPECT_TRUE(First.Err.contains(u"Zeitversatz: L = R\n"_s)) << "only clock skew is left: " << First.Err.toStdString();
    EXPECT_FALSE(First.Err.contains(u"anderen Jahreszeit"_s)) << "the setting fits: " << First.Err.toStdString();

    const CliRun::TRun Auto = Run("--auto");
    ASSERT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath(u"local_edit.txt"_s)), LocalEdit);
    EXPECT_EQ(ReadAll(Local.path() + u"/local_edit.txt"_s), LocalEdit);
    EXPECT_EQ(ReadAll(Local.path() + u"/remote_edit.txt"_s), RemoteEdit);

    const CliRun::TRun Again = Run("--compare");
    ASSERT_EQ(Again.Exit, 0) << Again.Err.toStdString();
    EXPECT_TRUE(Again.Err.contains(u"Alle Dateien sind synchron."_s)) << Again.Out.toStdString();
    for (const QString &Action : CliRun::Proposal(Again.Out))
        EXPECT_EQ(Action, None) << Again.Out.toStdString();
}

// vsftpd with use_localtime=YES (Debian's default) shows every file, a
// summer one too, with the offset its zone has today. Read per date, an
// identical file of the other season looks an hour newer on one side; with
// today's offset it stays in sync. A comparison read the wrong way says which
// setting the server needs.
TEST_P(ServerTimeZone, VsftpdWithLocalTimeConvergesAtTodaysOffset)
{
    const QString LocalZone = QString::fromLatin1(GetParam());
    const QTimeZone Berlin("Europe/Berlin");
    const int OffsetNow = Berlin.offsetFromUtc(QDateTime::currentDateTimeUtc());
    const QDateTime OtherSeason = DayWithOffset(20, 170, OffsetNow, false);
    if (!OtherSeason.isValid())
        GTEST_SKIP() << "the last six months hold no other daylight-saving season";

    TestVsftpd Server(true, u"Europe/Berlin"_s);
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Local, Config;
    const QByteArray LocalEdit = "edited here half an hour later\n";
    const QByteArray RemoteEdit = "edited on the server half an hour later\n";
    ASSERT_TRUE(WriteLocal(Local.path(), u"other_season.txt"_s, "unchanged\n", OtherSeason));
    ASSERT_TRUE(Server.WriteFile(u"other_season.txt"_s, "unchanged\n", OtherSeason));
    ASSERT_TRUE(WriteLocal(Local.path(), u"local_edit.txt"_s, LocalEdit, OtherSeason.addSecs(1800)));
    ASSERT_TRUE(Server.WriteFile(u"local_edit.txt"_s, "old\n", OtherSeason));
    ASSERT_TRUE(WriteLocal(Local.path(), u"remote_edit.txt"_s, "old\n", OtherSeason));
    ASSERT_TRUE(Server.WriteFile(u"remote_edit.txt"_s, RemoteEdit, OtherSeason.addSecs(1800)));

    CliRun::TSettings Settings;
    auto Write = [&](const char *Offsets) {
        Settings.Write((u"[*Profile* Debian]\nFTP Server="_s + Server.Server() + u"\nUser Name="_s + Server.User()
                        + u"\nFTP Security=FTP\nLocal Root="_s + Local.path() + u"\nRemote Root="_s
                        + Server.RemoteRoot() + u"\nTest Filename=timeslip.txt\nServer Time Zone=Europe/Berlin\n"_s
                        + QString::fromLatin1(Offsets))
                           .toUtf8());
    };
    const QByteArray Password = Server.Password().toUtf8() + '\n';
    auto Run = [&](const char *Mode) {
        return CliRun::Run(Settings.Args({u"--password-stdin"_s, QString::fromLatin1(Mode), u"Debian"_s}),
                           Config.path(), Password, LocalZone);
    };
    const QString None = u"\u00B7"_s;

    // Read per date (what the profile has said so far): the identical file
    // would be copied, and the comparison names the setting that fits.
    Write("");
    const CliRun::TRun Wrong = Run("--compare");
    ASSERT_EQ(Wrong.Exit, 0) << Wrong.Err.toStdString();
    EXPECT_NE(CliRun::Proposal(Wrong.Out).value(u"other_season.txt"_s), None);
    EXPECT_TRUE(Wrong.Err.contains(u"\u201Ealle Dateien mit der heutigen Abweichung\u201C"_s))
        << Wrong.Err.toStdString();

    Write("Server Time Zone Offsets=Current\n");
    const CliRun::TRun First = Run("--compare");
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    const QMap<QString, QString> Expected{
        {u"other_season.txt"_s, None}, {u"local_edit.txt"_s, u"Pumpen"_s}, {u"remote_edit.txt"_s, u"Saugen"_s}};
    EXPECT_EQ(CliRun::Proposal(First.Out), Expected) << First.Err.toStdString();
    EXPECT_FALSE(First.Err.contains(u"anderen Jahreszeit"_s)) << First.Err.toStdString();

    const CliRun::TRun Auto = Run("--auto");
    ASSERT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath(u"local_edit.txt"_s)), LocalEdit);
    EXPECT_EQ(ReadAll(Local.path() + u"/remote_edit.txt"_s), RemoteEdit);
    EXPECT_EQ(ReadAll(Server.LocalPath(u"other_season.txt"_s)), "unchanged\n");

    const CliRun::TRun Again = Run("--compare");
    ASSERT_EQ(Again.Exit, 0) << Again.Err.toStdString();
    EXPECT_TRUE(Again.Err.contains(u"Alle Dateien sind synchron."_s)) << Again.Out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(LocalZones, ServerTimeZone, ::testing::Values("UTC", "America/New_York"),
                         [](const auto &Info) { return Info.param[0] == 'U' ? std::string("UTC") : std::string("NewYork"); });
