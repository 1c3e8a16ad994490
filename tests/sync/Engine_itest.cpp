// The engine end to end against real FTP and SFTP servers on loopback.

#include "EngineHarness.h"

#include "Bib.h"
#include "SyncEngine.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QDirIterator>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

using EngineOnServer = TServerTest;

TEST_P(EngineOnServer, MixedTreeComparesRunsAndEndsInStep)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const TTree Tree = MakeMixedTree(H.Local(), Server);
    H.UseServer(Server, Sftp);

    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk()) << H.View.Log.join(u'\n').toStdString();
    QMap<QString, QString> Actions = H.Actions();
    // The names in EitherWay may be sent either way, so each is checked against both actions and
    // then removed, which lets the rest of the map be compared with Tree.Expected exactly.
    for (const QString &Name : Tree.EitherWay) {
        EXPECT_TRUE(Actions.value(Name) == u"Pumpen"_s || Actions.value(Name) == u"Saugen"_s)
            << Name.toStdString() << " got " << Actions.value(Name).toStdString();
        Actions.remove(Name);
    }
    EXPECT_EQ(Actions, Tree.Expected) << H.View.Log.join(u'\n').toStdString();
    EXPECT_TRUE(H.View.TimeSlip.startsWith(u"L = R"_s));

    H.Engine.DoIt(acNone, true);
    EXPECT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_EQ(H.View.Messages.value(H.View.Messages.size() - 1), u"Übertragung erfolgreich"_s);
    // Each new remote folder is made once, however many files go into it.
    const QString DeepA = Server.RemoteRoot() + u"deep/a/"_s;
    // A line is counted only when it is a folder creation that ends in the deep/a path itself, so
    // the creation of a deeper folder below it does not add to the count.
    int MkDeepA = 0;
    for (const QString &Line : H.View.Log)
        MkDeepA += Line.contains(u"Make remote folder"_s) && Line.endsWith(DeepA) ? 1 : 0;
    EXPECT_EQ(MkDeepA, 1);

    // Equal snapshots of both roots show that the run left the two trees in step.
    EXPECT_EQ(Snapshot(H.Local()), Snapshot(Server.Root()));
    EXPECT_TRUE(PartFiles(Server.Root()).isEmpty());
    EXPECT_TRUE(PartFiles(H.Local()).isEmpty());
    // A download carries the server's time (corrected by the offset).
    EXPECT_LE(qAbs(MTime(H.Local() + u"/remote_newer.txt"_s) - MTime(Server.LocalPath(u"remote_newer.txt"_s))), 60);

    H.View.Messages.clear();
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());
    // Messages was cleared just before, so the one expected message comes from this second
    // comparison, which finds nothing left to do.
    EXPECT_EQ(H.Engine.LastCompareActive(), 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_EQ(H.View.Messages, QStringList{u"Alle Dateien sind synchron."_s});
}

TEST_P(EngineOnServer, CancelledUploadLeavesTheServerFileAlone)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    Server.WriteFile(u"big.bin"_s, "the good old server copy", T0);
    // 24 << 20 = 25,165,824 bytes, big enough that the cancel falls during the transfer; the local
    // copy is one hour newer, so an upload is proposed.
    WriteLocal(H.Local(), u"big.bin"_s, QByteArray(24 << 20, 'x'), T0.addSecs(3600));
    WriteLocal(H.Local(), u"later.txt"_s, "later", T0);
    H.UseServer(Server, Sftp);
    // The order of the files is the point: one connection.
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.Connections = 1; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Actions().value(u"big.bin"_s), u"Pumpen"_s) << H.View.Log.join(u'\n').toStdString();

    // Shown once a worker has taken the transfer up.
    H.View.OnPump = [&] {
        // Earlier pumps do nothing; the cancel is asked for only once the file name is shown.
        if (H.View.CurrentFilename == u"big.bin"_s)
            H.Engine.RequestCancel();
    };
    H.Engine.DoIt(acNone, true);

    EXPECT_EQ(H.ResultOf(u"big.bin"_s), u"Abgebrochen"_s);
    // With one connection later.txt waits behind big.bin and is never started, so it has no
    // result.
    EXPECT_TRUE(H.ResultOf(u"later.txt"_s).isEmpty());
    EXPECT_TRUE(H.Engine.LastRun().Cancelled);
    EXPECT_EQ(H.Engine.LastRun().Errors, 0);
    EXPECT_EQ(H.View.Messages.last(), u"Übertragung durch Benutzer abgebrochen."_s);
    // The server file still has its old content, so the cancelled upload never wrote under the
    // final name.
    EXPECT_EQ(ReadAll(Server.LocalPath(u"big.bin"_s)), QByteArray("the good old server copy"));
    EXPECT_TRUE(PartFiles(Server.Root()).isEmpty()) << H.View.Log.join(u'\n').right(3000).toStdString();
    EXPECT_FALSE(QFile::exists(Server.LocalPath(u"later.txt"_s)));
}

TEST_P(EngineOnServer, CancelledDownloadLeavesTheLocalFileAlone)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    WriteLocal(H.Local(), u"big.bin"_s, "the good old local copy", T0);
    Server.WriteFile(u"big.bin"_s, QByteArray(24 << 20, 'y'), T0.addSecs(3600));
    H.UseServer(Server, Sftp);
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Actions().value(u"big.bin"_s), u"Saugen"_s);

    // Shown once a worker has taken the transfer up.
    H.View.OnPump = [&] {
        if (H.View.CurrentFilename == u"big.bin"_s)
            H.Engine.RequestCancel();
    };
    H.Engine.DoIt(acNone, true);

    EXPECT_EQ(H.ResultOf(u"big.bin"_s), u"Abgebrochen"_s);
    EXPECT_EQ(ReadAll(H.Local() + u"/big.bin"_s), QByteArray("the good old local copy"));
    // Beyond the content, the local modification time is still T0.
    EXPECT_EQ(MTime(H.Local() + u"/big.bin"_s), T0.toSecsSinceEpoch());
    EXPECT_TRUE(PartFiles(H.Local()).isEmpty());
}

TEST_P(EngineOnServer, ServerDyingMidRunFailsTheRestAndDamagesNothing)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    // Enough that a server whose sessions take a moment to die still leaves
    // files that were never tried.
    constexpr int Uploads = 12;
    // Two-digit padding (up00 … up11) keeps the names in numeric order when they are sorted as
    // text.
    const auto Up = [](int i) { return u"up%1.txt"_s.arg(i, 2, 10, QChar(u'0')); };
    for (int i = 0; i < Uploads; ++i)
        WriteLocal(H.Local(), Up(i), "upload " + QByteArray::number(i), T0);
    WriteLocal(H.Local(), u"keep.txt"_s, "local keeper", T0);
    // The server copy is one hour newer, so keep.txt is a download and runs before the uploads.
    Server.WriteFile(u"keep.txt"_s, "newer server text", T0.addSecs(3600));
    H.UseServer(Server, Sftp);
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.Connections = 1; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Actions().value(u"keep.txt"_s), u"Saugen"_s);

    // The run order is downloads first (grouped by action, descending), then
    // uploads; the server goes away once the first upload is booked, while
    // the next ones are running or waiting.
    H.View.OnPump = [&] {
        // The Running() check makes the kill happen once; later pumps find the server gone and do
        // nothing.
        if (H.ResultOf(Up(0)) == u"OK"_s && Server.Running())
            KillServer(Server);
    };
    H.Engine.DoIt(acNone, true);

    EXPECT_EQ(H.ResultOf(u"keep.txt"_s), u"OK"_s);
    EXPECT_EQ(H.ResultOf(Up(0)), u"OK"_s);
    // What ended before the kill is done; the first file that met the dead
    // server failed. One new connection is tried; when that fails too the run
    // ends at once instead of timing out file by file, and the rest stays
    // untouched.
    int Failed = 0;
    // Failed ends at the first upload without OK: if up00 and up01 are OK, Failed is 2, up02 must
    // have failed and up03 to up11 must have no result.
    while (Failed < Uploads && H.ResultOf(Up(Failed)) == u"OK"_s)
        ++Failed;
    ASSERT_GE(Failed, 1);
    // At least one file must be left after the failed one, or there would be no untouched file to
    // check.
    ASSERT_LT(Failed, Uploads - 1) << "the server outlived the run";
    EXPECT_TRUE(H.ResultOf(Up(Failed)).startsWith(u"Error: "_s));
    for (int i = Failed + 1; i < Uploads; ++i)
        EXPECT_EQ(H.ResultOf(Up(i)), QString()) << i;
    EXPECT_EQ(H.Engine.LastRun().Errors, 1);
    EXPECT_TRUE(H.Engine.LastRun().ConnectionLost);
    // Exactly one reconnect is logged, which matches the single error counted above.
    EXPECT_EQ(H.View.CountLog(u"W Verbindung zum Server verloren; neuer Verbindungsaufbau"_s), 1);
    EXPECT_TRUE(H.View.Messages.last().contains(u"Die Verbindung zum Server ist verloren"_s));
    EXPECT_FALSE(H.Engine.TransferRunning());
    for (int i = 0; i < Uploads; ++i)
        EXPECT_EQ(ReadAll(H.Local() + u'/' + Up(i)), "upload " + QByteArray::number(i));
    EXPECT_TRUE(PartFiles(H.Local()).isEmpty());
}

// Each test above runs once on each of the four server kinds and is named after it.
INSTANTIATE_TEST_SUITE_P(Servers, EngineOnServer, ::testing::Values(skPyftpd, skPyftpdList, skVsftpd, skSshd),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

// ---- clock offset ---------------------------------------------------------

struct TShiftCase {
    // The server clock shift given to StartServer; a shift of 120 s is expected to show as "L =
    // R–2 min".
    double ShiftSeconds;
    bool ListOnly;
    const char16_t *Label;
};

class ClockShift : public ::testing::TestWithParam<TShiftCase> {};

TEST_P(ClockShift, OffsetIsMeasuredShownAndApplied)
{
    const TShiftCase Case = GetParam();
    // ListOnly picks the list-only server kind.
    auto Server = StartServer(Case.ListOnly ? skPyftpdList : skPyftpd, Case.ShiftSeconds);
    VELDRUN_REQUIRE_SERVER(*Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    Server->WriteFile(u"same.txt"_s, "same\n", T0);
    WriteLocal(H.Local(), u"same.txt"_s, "same\n", T0);
    // One minute later locally, same size: only a corrected remote time sees it.
    Server->WriteFile(u"minute.txt"_s, "minute\n", T0);
    // Both texts are 7 bytes long, so the size cannot tell the files apart.
    WriteLocal(H.Local(), u"minute.txt"_s, "MINUTE\n", T0.addSecs(60));
    H.UseServer(*Server, false);

    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());
    EXPECT_EQ(H.View.TimeSlip, QString::fromUtf16(Case.Label));
    // A middle dot is the action shown for a file that is in step.
    EXPECT_EQ(H.Actions().value(u"same.txt"_s), u"\u00B7"_s);
    EXPECT_EQ(H.Actions().value(u"minute.txt"_s), u"Pumpen"_s);
    // The offset is logged exactly once for each comparison.
    EXPECT_EQ(H.View.CountLog(u"Versatz: "_s), 1);
    // The test file is gone again and never reached the list.
    EXPECT_FALSE(QFile::exists(Server->LocalPath(u"timeslip.txt"_s)));
    EXPECT_EQ(H.Node(u"timeslip.txt"_s), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, ClockShift,
                         ::testing::Values(TShiftCase{120, false, u"L = R\u20132 min"},
                                           TShiftCase{-3600, false, u"L = R+60 min"},
                                           TShiftCase{120, true, u"L = R\u20132 min"},
                                           TShiftCase{-3600, true, u"L = R+60 min"}));

// ---- single behaviours on pyftpdlib ----------------------------------------

class EngineFtp : public ::testing::Test {
protected:
    // Each test gets a fresh server, so no files are left over from another test.
    void SetUp() override { FServer = std::make_unique<TestFtpServer>(); }
    std::unique_ptr<TestFtpServer> FServer;
};

TEST_F(EngineFtp, CancelDuringRemoteScanGivesEmptyListAndNoMessage)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    for (const char *Folder : {"a", "b", "c"})
        for (int i = 0; i < 3; ++i)
            FServer->WriteFile(QString::fromLatin1(Folder) + u"/f%1.txt"_s.arg(i), "x");
    H.UseServer(*FServer, false);
    // Every pump asks for a cancel, so the first pump after the scan begins ends it.
    H.View.OnPump = [&] { H.Engine.RequestCancel(); };

    H.Engine.DoComparison(false);

    EXPECT_FALSE(H.Engine.LastCompareOk());
    EXPECT_TRUE(H.Engine.FileList().IsEmpty());
    EXPECT_TRUE(H.View.Messages.isEmpty());
    EXPECT_FALSE(H.Engine.TransferRunning());
    // No folder below the root was listed.
    EXPECT_EQ(H.View.CountLog(u"List remote folder /a/"_s), 0);
    EXPECT_EQ(H.View.CountLog(u"List remote folder /b/"_s), 0);
}

TEST_F(EngineFtp, FileLogHoldsOneListingBlockPerRemoteFolder)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    FServer->WriteFile(u"img/a.png"_s, "png");
    H.UseServer(*FServer, false);
    H.View.FileLogOn = true;
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());

    const QString FileLog =
        QString::fromUtf8(ReadAll(H.SettingsDir.path() + u"/FTP-Protokoll.txt"_s));
    // Lines of the file log end in CRLF, and each folder gets a heading of its own.
    EXPECT_TRUE(FileLog.contains(u"-  Liste von /:\r\n"_s)) << FileLog.toStdString();
    EXPECT_TRUE(FileLog.contains(u"-  Liste von /img/:\r\n"_s));
    EXPECT_TRUE(FileLog.contains(u"-    - /img/a.png : "_s));
    // Listings go to the log file only, not to the log pane.
    EXPECT_EQ(H.View.CountLog(u"Liste von"_s), 0);
    EXPECT_EQ(H.View.CountLog(u"A Lokale Ordner lesen"_s), 1);
}

TEST_F(EngineFtp, ConnectFailureAndMissingPassword)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    H.UseServer(*FServer, false);
    // A wrong password gives exactly one message, headed as a failed connection.
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.Password = u"wrong"_s; });
    H.Engine.DoComparison(false);
    EXPECT_FALSE(H.Engine.LastCompareOk());
    ASSERT_EQ(H.View.Messages.size(), 1);
    EXPECT_TRUE(H.View.Messages[0].startsWith(u"Verbindungsaufbau fehlgeschlagen|"_s));
    EXPECT_FALSE(H.Engine.TransferRunning());

    // A cancelled password prompt changes nothing and connects nowhere.
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.Password.clear(); });
    H.View.Messages.clear();
    H.View.Log.clear();
    H.Engine.DoComparison(false);
    // The prompt was shown once, and an empty Log shows that no connection was tried.
    EXPECT_EQ(H.View.PasswordAsked, 1);
    EXPECT_TRUE(H.View.Log.isEmpty());
    EXPECT_TRUE(H.View.Messages.isEmpty());

    // A profile without server never connects and asks for the profile dialog.
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.Server.clear(); });
    // Without a server the profile dialog is asked for once, next to one message.
    H.Engine.DoComparison(false);
    EXPECT_EQ(H.View.EditProfileCalls, 1);
    EXPECT_EQ(H.View.Messages.size(), 1);
}

TEST_F(EngineFtp, NodesLeadingOutsideTheRootsAreNeverActedOn)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    QDir().mkpath(H.Local() + u"/root"_s);
    FServer->WriteFile(u"ok.txt"_s, "fine");
    H.UseServer(*FServer, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.LocalRoot = H.Local() + u"/root"_s; });
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());

    // Each node points at the real remote ok.txt (4 bytes, "fine") and is set to download, but its
    // local path or name leads outside the local root.
    auto AddHostile = [&](const QString &Path, const QString &Name) {
        auto *Node = new TFileNode;
        Node->Path = Path;
        Node->Filename = Name;
        Node->FilenameRemote = u"ok.txt"_s;
        Node->RemoteSize = 4;
        Node->RemoteDate = 45000.5;
        Node->HasRemoteTime = true;
        Node->Action = acSuck;
        AddFile(H.Engine, Node);
    };
    AddHostile(u"../"_s, u"escaped.txt"_s);
    AddHostile(QString(), u"../escaped2.txt"_s);
    AddHostile(u"/tmp/"_s, u"escaped3.txt"_s);
    // A listed remote folder named "..\\x" would turn into "../x" on the server.
    AddHostile(u"..\\x/"_s, u"escaped4.txt"_s);
    // This node is turned into a remote deletion, so the remote side of the path check is tested
    // too.
    ASSERT_TRUE(H.SetAction(u"..\\x/escaped4.txt"_s, acDeleteRemote));
    H.Engine.DoIt(acNone, false);

    EXPECT_EQ(H.ResultOf(u"ok.txt"_s), u"OK"_s);
    EXPECT_TRUE(H.ResultOf(u"../escaped.txt"_s).startsWith(u"Error: "_s));
    EXPECT_TRUE(H.ResultOf(u"../escaped2.txt"_s).startsWith(u"Error: "_s));
    EXPECT_TRUE(H.ResultOf(u"/tmp/escaped3.txt"_s).startsWith(u"Error: "_s));
    EXPECT_TRUE(H.ResultOf(u"..\\x/escaped4.txt"_s).startsWith(u"Error: "_s));
    // Four errors, one for each hostile node, while the ordinary ok.txt still downloads.
    EXPECT_EQ(H.Engine.LastRun().Errors, 4);
    EXPECT_FALSE(QFile::exists(H.Local() + u"/escaped.txt"_s));
    EXPECT_FALSE(QFile::exists(H.Local() + u"/escaped2.txt"_s));
    EXPECT_FALSE(QFile::exists(u"/tmp/escaped3.txt"_s));
}

TEST_F(EngineFtp, DownloadRefusesAFolderThatIsASymlink)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    QTemporaryDir Outside;
    QDir().mkpath(H.Local() + u"/root"_s);
    // root/link is a symbolic link to a folder outside the local root, and the server holds a file
    // under the same folder name.
    ASSERT_TRUE(QFile::link(Outside.path(), H.Local() + u"/root/link"_s));
    FServer->WriteFile(u"link/x.txt"_s, "would land outside");
    H.UseServer(*FServer, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.LocalRoot = H.Local() + u"/root"_s; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Actions().value(u"link/x.txt"_s), u"Saugen"_s);

    H.Engine.DoIt(acNone, false);
    EXPECT_TRUE(H.ResultOf(u"link/x.txt"_s).startsWith(u"Error: "_s));
    EXPECT_FALSE(QFile::exists(Outside.path() + u"/x.txt"_s));
    // Nothing arrived, and the bytes say so.
    ASSERT_FALSE(H.View.Progress.isEmpty());
    // The bytes text starts with a count of zero: no byte of the refused download is counted.
    EXPECT_TRUE(H.View.Progress.last().BytesText.startsWith(CountText(0) + u"  /"_s))
        << H.View.Progress.last().BytesText.toStdString();
}

TEST_F(EngineFtp, TheOverallBarWeighsFilesAndBytesAlike)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    // One big file among many small ones: by bytes alone the bar would stand
    // near 0 % or near 100 % while half the files are still to go.
    WriteLocal(H.Local(), u"big.bin"_s, QByteArray(3 << 20, 'b'));
    for (int I = 0; I < 20; ++I)
        WriteLocal(H.Local(), u"small%1.txt"_s.arg(I, 2, 10, QChar(u'0')), "s");
    H.UseServer(*FServer, false);
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.Connections = 1; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Engine.LastCompareActive(), 21);
    H.Engine.DoIt(acNone, false);

    ASSERT_FALSE(H.View.Progress.isEmpty());
    const QRegularExpression Counter(u"^Datei (\\d+) von 21$"_s);
    for (const TProgressFigures &F : H.View.Progress) {
        const QRegularExpressionMatch M = Counter.match(F.FilesText);
        ASSERT_TRUE(M.hasMatch()) << F.FilesText.toStdString();
        // The file being worked on is number N: N - 1 are finished. Files
        // count half, so the bar is never below nor far above their share.
        const double FilesShare = 50.0 * (M.captured(1).toInt() - 1) / 21.0;
        EXPECT_GE(F.AllPercent, int(FilesShare) - 1) << F.FilesText.toStdString();
        EXPECT_LE(F.AllPercent, int(FilesShare) + 53) << F.FilesText.toStdString();
    }
    EXPECT_EQ(H.View.Progress.last().FilesText, u"Datei 21 von 21"_s);
    // The last figures show the final file and a full bar.
    EXPECT_EQ(H.View.Progress.last().AllPercent, 100);
}

TEST_F(EngineFtp, LowercaseUploadsLowerCaseNamesAndFolders)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    WriteLocal(H.Local(), u"Sub/Dir/File.TXT"_s, "mixed case");
    H.UseServer(*FServer, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.Lowercase = true; });
    H.Engine.DoComparison(false);
    // Local paths keep their case (a lower-cased one would name no file here);
    // the upload lower-cases the whole remote name.
    ASSERT_EQ(H.Actions().value(u"Sub/Dir/File.TXT"_s), u"Pumpen"_s);
    H.Engine.DoIt(acNone, false);

    EXPECT_EQ(ReadAll(FServer->LocalPath(u"sub/dir/file.txt"_s)), QByteArray("mixed case"));
    // The node keeps its local mixed-case name; only the remote name is lower-cased.
    EXPECT_EQ(H.Node(u"Sub/Dir/File.TXT"_s)->FilenameRemote, u"file.txt"_s);
    H.Engine.DoComparison(false);
    // A second comparison pairs the lower-cased remote names with the mixed-case local ones and
    // finds nothing to do.
    EXPECT_EQ(H.Engine.LastCompareActive(), 0);
}

TEST_F(EngineFtp, DeletionsTimeSyncAndPartialRuns)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    WriteLocal(H.Local(), u"up.txt"_s, QByteArray(1000, 'u'), T0);
    WriteLocal(H.Local(), u"up2.txt"_s, QByteArray(234, 'u'), T0);
    FServer->WriteFile(u"down.txt"_s, QByteArray(5000, 'd'), T0);
    FServer->WriteFile(u"gone.txt"_s, "remote only", T0);
    WriteLocal(H.Local(), u"dellocal.txt"_s, "bye", T0);
    // Same content, but the local copy is one day (86,400 s) older, which makes sync.txt a
    // candidate for a time sync.
    WriteLocal(H.Local(), u"sync.txt"_s, "synced", T0.addSecs(-86400));
    FServer->WriteFile(u"sync.txt"_s, "synced", T0);
    H.UseServer(*FServer, false);
    // With DeleteRemote set, files that exist only on the server are proposed for deletion there,
    // down.txt included, until it is set back to a download below.
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.DeleteRemote = true; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Actions().value(u"gone.txt"_s), u"Löschen Remote"_s);
    ASSERT_EQ(H.Actions().value(u"down.txt"_s), u"Löschen Remote"_s);
    ASSERT_TRUE(H.SetAction(u"down.txt"_s, acSuck));

    // Only the uploads (up, up2 and the local-only dellocal), and the byte
    // total counts only them.
    H.Engine.DoIt(acPump, true);
    EXPECT_EQ(H.ResultOf(u"up.txt"_s), u"OK"_s);
    EXPECT_TRUE(H.ResultOf(u"down.txt"_s).isEmpty());
    ASSERT_FALSE(H.View.Progress.isEmpty());
    EXPECT_TRUE(H.View.Progress.last().BytesText.endsWith(u"  /  "_s + CountText(1237)))
        << H.View.Progress.last().BytesText.toStdString();
    EXPECT_EQ(H.View.Progress.last().AllPercent, 100);

    H.View.Progress.clear();
    // Now only the download runs, and its total is the 5000 bytes of down.txt alone.
    H.Engine.DoIt(acSuck, true);
    EXPECT_EQ(ReadAll(H.Local() + u"/down.txt"_s), QByteArray(5000, 'd'));
    EXPECT_TRUE(H.View.Progress.last().BytesText.endsWith(u"  /  "_s + CountText(5000)));

    // The user's own choices: delete locally, synchronise a time, and a time
    // sync of a file that is not there.
    ASSERT_TRUE(H.SetAction(u"dellocal.txt"_s, acDeleteLocal));
    ASSERT_TRUE(H.SetAction(u"sync.txt"_s, acTimeSync));
    ASSERT_TRUE(H.SetAction(u"up.txt"_s, acNone));
    ASSERT_TRUE(H.SetAction(u"up2.txt"_s, acNone));
    ASSERT_TRUE(H.SetAction(u"down.txt"_s, acNone));
    // This node has no local file and no remote name; its time sync reports "Datei existiert
    // nicht", which is the run's one error.
    auto *Missing = new TFileNode;
    Missing->Filename = u"missing.txt"_s;
    Missing->RemoteDate = H.Node(u"sync.txt"_s)->RemoteDate;
    Missing->Action = acTimeSync;
    AddFile(H.Engine, Missing);
    H.View.Log.clear();
    H.Engine.DoIt(acNone, true);

    EXPECT_EQ(H.ResultOf(u"gone.txt"_s), u"OK"_s);
    EXPECT_FALSE(QFile::exists(FServer->LocalPath(u"gone.txt"_s)));
    EXPECT_EQ(H.ResultOf(u"dellocal.txt"_s), u"OK"_s);
    EXPECT_FALSE(QFile::exists(H.Local() + u"/dellocal.txt"_s));
    // A local deletion is logged with its full local path behind the "A" marker.
    EXPECT_EQ(H.View.CountLog(u"A Delete "_s + H.Local() + u"/dellocal.txt"_s), 1);
    EXPECT_EQ(H.ResultOf(u"sync.txt"_s), u"OK"_s);
    // The local time of sync.txt now matches the server's T0 within a second.
    EXPECT_LE(qAbs(MTime(H.Local() + u"/sync.txt"_s) - T0.toSecsSinceEpoch()), 1);
    EXPECT_EQ(H.ResultOf(u"missing.txt"_s), u"Datei existiert nicht"_s);
    EXPECT_EQ(H.Engine.LastRun().Errors, 1);
    EXPECT_EQ(H.View.Messages.last(), u"Übertragung mit 1 Fehler abgeschlossen."_s);

    // Nothing of the asked kind left.
    H.View.Messages.clear();
    // No uploads are left, so the run only reports that there is nothing to do.
    H.Engine.DoIt(acPump, true);
    EXPECT_EQ(H.View.Messages, QStringList{u"Es gibt nichts zu tun."_s});
}

TEST_F(EngineFtp, LocalOnlyRunMakesNoConnectionAndBeepsWhenAutomatic)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    WriteLocal(H.Local(), u"a.txt"_s, "a");
    H.UseServer(*FServer, false);
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.SetAction(u"a.txt"_s, acDeleteLocal));
    // With the server stopped, a run that only deletes a local file succeeds only if it never
    // connects.
    FServer->Stop(); // a connection attempt would now fail
    H.View.Messages.clear();
    H.Engine.DoIt(acNone, false);
    EXPECT_EQ(H.ResultOf(u"a.txt"_s), u"OK"_s);
    EXPECT_TRUE(H.View.Messages.isEmpty());
    // A run called with a second argument of false ends with one beep and no message.
    EXPECT_EQ(H.View.Beeps, 1);
    // No bytes to move, but the file counter still counts.
    ASSERT_FALSE(H.View.Progress.isEmpty());
    EXPECT_EQ(H.View.Progress.last().FilesText, u"Datei 1 von 1"_s);
    EXPECT_EQ(H.View.Progress.last().AllPercent, 100);
}

TEST_F(EngineFtp, NoSecondOperationStartsFromAPumpedEvent)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TEngineHarness H;
    WriteLocal(H.Local(), u"a.txt"_s, QByteArray(1 << 20, 'a'));
    WriteLocal(H.Local(), u"b.txt"_s, QByteArray(1 << 20, 'b'));
    H.UseServer(*FServer, false);
    H.Engine.DoComparison(false);
    int Refused = 0;
    // Each pump calls DoComparison again while the run is going; a call that leaves the list size
    // unchanged while a transfer is running counts as refused.
    H.View.OnPump = [&] {
        const int Before = H.Engine.FileList().Count();
        H.Engine.DoComparison(false); // what F5 during a run would do
        Refused += H.Engine.FileList().Count() == Before && H.Engine.TransferRunning() ? 1 : 0;
    };
    H.Engine.DoIt(acNone, false);
    EXPECT_GT(Refused, 0);
    // EnableControls was called at least once while a transfer was running.
    EXPECT_TRUE(H.View.RunningSeenInEnable);
    EXPECT_EQ(H.ResultOf(u"a.txt"_s), u"OK"_s);
    EXPECT_EQ(H.ResultOf(u"b.txt"_s), u"OK"_s);
    EXPECT_FALSE(H.Engine.TransferRunning());
}

// pyftpdlib without RNFR/RNTO: a server that cannot rename.
class TNoRenameFtpServer : public TPatchedFtpServer {
public:
    // The patch removes RNFR and RNTO from the server's command table, so any rename is rejected
    // as an unknown command.
    TNoRenameFtpServer()
        : TPatchedFtpServer("ftp-norename", "import pyftpdlib.handlers as h\n"
                                            "for c in ('RNFR', 'RNTO'):\n"
                                            "    h.proto_cmds.pop(c, None)\n")
    {
    }
};

TEST(EngineNoRename, UploadsInPlaceWhenTheServerCannotRename)
{
    TNoRenameFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    WriteLocal(H.Local(), u"a.txt"_s, "first");
    WriteLocal(H.Local(), u"b.txt"_s, "second");
    WriteLocal(H.Local(), u"c.txt"_s, "third");
    H.UseServer(Server, false);
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.Connections = 1; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Engine.LastCompareActive(), 3);
    H.Engine.DoIt(acNone, false);

    EXPECT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath(u"a.txt"_s)), QByteArray("first"));
    EXPECT_EQ(ReadAll(Server.LocalPath(u"c.txt"_s)), QByteArray("third"));
    EXPECT_TRUE(PartFiles(Server.Root()).isEmpty());
    // Said once, then the rest goes up directly without trying again.
    EXPECT_EQ(H.View.CountLog(u"W Der Server benennt Dateien nicht um"_s), 1);
    // No upload of c.txt under a temporary name is logged: after the first refusal the rest go up
    // under their final names.
    EXPECT_EQ(H.View.CountLog(u"Upload /c.txt.veldrun-part"_s), 0);
}

TEST(EngineTimeSlip, LabelText)
{
    // Minutes are divided by 1440 before the call, so TimeSlipText takes days.
    const struct {
        double Minutes;
        const char16_t *Text;
    } Cases[] = {
        {0, u"L = R"}, {0.4, u"L = R"}, {-0.4, u"L = R"}, {5, u"L = R+5 min"},
        {-2, u"L = R\u20132 min"}, {60.2, u"L = R+60 min"}, {-1.6, u"L = R\u20132 min"},
    };
    // The label is rounded to whole minutes: 0.4 gives "L = R", -1.6 gives "L = R–2 min" and 60.2
    // gives "L = R+60 min".
    for (const auto &Case : Cases)
        EXPECT_EQ(TSyncEngine::TimeSlipText(Case.Minutes / 1440.0), QString::fromUtf16(Case.Text)) << Case.Minutes;
}

} // namespace
