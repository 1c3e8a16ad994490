// Where the clock offset measurement takes the server's time from, and remote
// times of both protocols in local time.

#include "EngineFixture.h"
#include "EngineTestView.h"

#include "Bib.h"
#include "SyncEngine.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

struct TOffsetHarness {
    QTemporaryDir LocalDir;
    QTemporaryDir SettingsDir;
    TTestView View;
    // Members are built in declaration order, so View exists before Engine takes a reference to
    // it.
    TSyncEngine Engine{View};

    TOffsetHarness(TestServer &Server, bool Sftp, const QString &TestFilename)
    {
        // The view needs the engine back, in both directions.
        View.Engine = &Engine;
        // These process-wide variables point the engine's settings at this harness's own
        // SettingsDir; a later harness overwrites them.
        qputenv("VELDRUN_HOME", QFile::encodeName(SettingsDir.path() + u'/'));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(SettingsDir.path() + u"/config"_s));
        auto Profile = std::make_unique<THomeProfile>();
        Profile->Name = u"Test"_s;
        Profile->Server = Server.Server();
        Profile->User = Server.User();
        Profile->Password = Server.Password();
        Profile->FtpSecurity = Sftp ? fsSFTP : fsFTP;
        Profile->LocalRoot = LocalDir.path();
        Profile->RemoteRoot = Server.RemoteRoot();
        // An empty name turns off the clock offset measurement.
        Profile->TestFilename = TestFilename;
        Engine.SetProfile(std::move(Profile));
    }

    QString Action(const QString &Name)
    {
        // Name is the whole relative path, because Path and Filename are joined before the match;
        // an unknown name gives an empty string.
        for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>())
            if (Node->Path + Node->Filename == Name)
                return FileActionNames[Node->Action];
        return {};
    }
};

// Local time of this process set to a zone far from UTC for one test.
struct TZone {
    // The old value is read before the constructor body sets the new zone.
    QByteArray Old = qgetenv("TZ");
    explicit TZone(const char *Zone)
    {
        qputenv("TZ", Zone);
        ::tzset();
    }
    ~TZone()
    {
        // An empty Old unsets TZ, which also covers a TZ that was set but empty.
        if (Old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", Old);
        ::tzset();
    }
};

} // namespace

// ListOnly and HideDotFiles leave the dot test file out of the listing. The measurement must then
// take the server's time from MDTM, log that source once, find no slip and remove the test file
// afterwards.
TEST(ClockOffset, HiddenDotTestFileFallsBackToMdtm)
{
    TestFtpServerOptions Options;
    Options.ListOnly = true;
    Options.HideDotFiles = true;
    TestFtpServer Server(Options);
    VELDRUN_REQUIRE_SERVER(Server);
    TOffsetHarness H(Server, false, u".veldrun-offset.txt"_s);
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());
    EXPECT_EQ(H.View.CountLog(u"Kann Datei-Datum für Uhrenvergleich nicht ermitteln."_s), 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_EQ(H.View.CountLog(u"Quelle der Remote-Uhrzeit: MDTM (die Verzeichnisliste zeigt die Testdatei nicht)"_s), 1);
    EXPECT_EQ(H.View.TimeSlip, u"L = R"_s);
    EXPECT_FALSE(QFile::exists(Server.LocalPath(u".veldrun-offset.txt"_s)));
}

// vsftpd lists offset.txt, so the time comes from the listing itself.
TEST(ClockOffset, VisibleTestFileUsesTheListing)
{
    TestVsftpd Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TOffsetHarness H(Server, false, u"offset.txt"_s);
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());
    EXPECT_EQ(H.View.CountLog(u"Quelle der Remote-Uhrzeit: Verzeichnisliste"_s), 1);
    EXPECT_EQ(H.View.TimeSlip, u"L = R"_s);
}

TEST(ClockOffset, RemoteTimesAreLocalOnBothProtocolsWithoutAnOffset)
{
    // A half-hour offset shows any remote time read as UTC or converted twice.
    const TZone Zone("Asia/Kolkata"); // UTC+5:30, no daylight saving
    for (TServerKind Kind : {skSshd, skVsftpd, skPyftpd}) {
        SCOPED_TRACE(KindName(Kind));
        auto Server = StartServer(Kind);
        VELDRUN_REQUIRE_SERVER(*Server);
        // Each kind gets its own server and harness. Equal content and equal times must give "·",
        // nothing to do.
        TOffsetHarness H(*Server, IsSftp(Kind), QString()); // no measurement
        const QDateTime T0 = BaseTime();
        ASSERT_TRUE(Server->WriteFile(u"same.txt"_s, "same\n", T0));
        ASSERT_TRUE(WriteLocal(H.LocalDir.path(), u"same.txt"_s, "same\n", T0));
        H.Engine.DoComparison(false);
        ASSERT_TRUE(H.Engine.LastCompareOk());
        EXPECT_EQ(H.Action(u"same.txt"_s), u"\u00B7"_s);
    }
}
