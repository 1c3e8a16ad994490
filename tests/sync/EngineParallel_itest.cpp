// The remote scan and the run over several connections, against real servers.

#include "EngineHarness.h"

#include "Bib.h"
#include "SyncEngine.h"

#include <gtest/gtest.h>

#include <QDirIterator>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

// Folders several levels deep with files on both sides, some equal.
void MakeWideTree(const QString &Local, TestServer &Server)
{
    // Builds 12 folders dN/sub(N mod 3)/ with six files each. F 0 and 3 are only on the server,
    // two hours after T0. F 1 and 4 are only local, one hour after T0. F 2 and 5 are on both sides
    // with equal data at T0. With top.txt this makes 84 file nodes.
    const QDateTime T0 = BaseTime();
    for (int D = 0; D < 12; ++D) {
        const QString Dir = u"d%1/sub%2/"_s.arg(D).arg(D % 3);
        for (int F = 0; F < 6; ++F) {
            const QString Name = Dir + u"f%1.txt"_s.arg(F);
            const QByteArray Data = "file " + Name.toUtf8();
            if (F % 3 != 1)
                Server.WriteFile(Name, Data, T0.addSecs(F % 3 == 2 ? 0 : 7200));
            if (F % 3 != 0)
                WriteLocal(Local, Name, Data, T0.addSecs(F % 3 == 2 ? 0 : 3600));
        }
        // A server-only file one level up in each dN, so files turn up at more than one depth.
        Server.WriteFile(u"d%1/top.txt"_s.arg(D), "top", T0);
    }
    // A server folder chain with no files in it, so the scan also walks empty directories.
    Server.MakeDir(u"empty/inner"_s);
}

// Every node as one comparable line, in name order.
QStringList Listing(const TSyncEngine &Engine)
{
    QStringList Lines;
    // Each line holds the remote size, the remote date to six decimals, the local size and the
    // action. Two scans match only if every one of these agrees.
    for (const TFileNode *N : Engine.FileList().Nodes<TFileNode>())
        Lines << N->Path + N->Filename + u'|' + QString::number(N->RemoteSize) + u'|' +
                     QString::number(N->RemoteDate, 'f', 6) + u'|' + QString::number(N->LocalSize) + u'|' +
                     QString::number(int(N->Action));
    // Sorting makes the equality check in the test independent of the order in which the file list
    // hands out its nodes.
    Lines.sort();
    return Lines;
}

void SetConnections(TEngineHarness &H, int Count)
{
    // Only the connection count of the current profile changes; every other setting from UseServer
    // stays.
    ChangeProfile(H.Engine, [Count](THomeProfile &P) { P.Connections = Count; });
}

using EngineParallel = TServerTest;

TEST_P(EngineParallel, ScanGivesTheSerialListAndTheRunConverges)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    MakeWideTree(H.Local(), Server);
    H.UseServer(Server, Sftp);

    // The one-connection comparison is the reference listing for the parallel one.
    SetConnections(H, 1);
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk()) << H.View.Log.join(u'\n').toStdString();
    const QStringList Serial = Listing(H.Engine);
    // The tree yields 84 file nodes, so more than 60 shows that the scan reached the nested
    // subfolders.
    ASSERT_GT(Serial.size(), 60);

    SetConnections(H, 4);
    H.View.Log.clear();
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk()) << H.View.Log.join(u'\n').toStdString();
    // Four connections must produce exactly the same nodes, sizes, dates and actions as one.
    EXPECT_EQ(Listing(H.Engine), Serial);
    EXPECT_TRUE(H.Engine.UnreadableFolders().isEmpty());

    H.Engine.DoIt(acNone, true);
    EXPECT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_EQ(H.View.Messages.value(H.View.Messages.size() - 1), u"Übertragung erfolgreich"_s);
    // Every node that had something to do must report OK; nodes with acNone are not transferred
    // and are skipped.
    for (const TFileNode *N : H.Engine.FileList().Nodes<TFileNode>()) {
        if (N->Action != acNone) {
            EXPECT_EQ(N->TransferResult, u"OK"_s) << QString(N->Path + N->Filename).toStdString();
        }
    }
    // A successful run leaves no part files behind on either side.
    EXPECT_TRUE(PartFiles(Server.Root()).isEmpty());
    EXPECT_TRUE(PartFiles(H.Local()).isEmpty());

    H.View.Messages.clear();
    // A fresh comparison after the run must find nothing left to do, which proves the run
    // converged.
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk());
    EXPECT_EQ(H.Engine.LastCompareActive(), 0) << H.View.Log.join(u'\n').toStdString();
}

TEST_P(EngineParallel, CancelLeavesNoPartialFileUnderAFinalName)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    // Eight 6 MiB uploads (6 << 20 = 6,291,456 bytes, local copy an hour newer) and eight 6 MiB
    // downloads (server copy newer). That gives the 16 active nodes checked below.
    for (int I = 0; I < 8; ++I) {
        Server.WriteFile(u"up%1.bin"_s.arg(I), "old server copy", T0);
        WriteLocal(H.Local(), u"up%1.bin"_s.arg(I), QByteArray(6 << 20, char('a' + I)), T0.addSecs(3600));
        WriteLocal(H.Local(), u"down%1.bin"_s.arg(I), "old local copy", T0);
        Server.WriteFile(u"down%1.bin"_s.arg(I), QByteArray(6 << 20, char('A' + I)), T0.addSecs(3600));
    }
    H.UseServer(Server, Sftp);
    SetConnections(H, 4);
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Engine.LastCompareActive(), 16);

    // The hook cancels once overall progress reaches 10%, while large files are still in flight.
    H.View.OnPump = [&] {
        if (!H.View.Progress.isEmpty() && H.View.Progress.last().AllPercent >= 10)
            H.Engine.RequestCancel();
    };
    H.Engine.DoIt(acNone, true);
    H.View.OnPump = nullptr;

    EXPECT_TRUE(H.Engine.LastRun().Cancelled);
    EXPECT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_FALSE(H.Engine.TransferRunning());
    // Each file is either the old copy or the whole new one, on both sides.
    for (int I = 0; I < 8; ++I) {
        const QByteArray Up = ReadAll(Server.LocalPath(u"up%1.bin"_s.arg(I)));
        EXPECT_TRUE(Up == "old server copy" || Up == QByteArray(6 << 20, char('a' + I))) << I;
        const QByteArray Down = ReadAll(H.Local() + u"/down%1.bin"_s.arg(I));
        EXPECT_TRUE(Down == "old local copy" || Down == QByteArray(6 << 20, char('A' + I))) << I;
    }
    // A cancelled download must not leave its part file in the local folder.
    EXPECT_TRUE(PartFiles(H.Local()).isEmpty());

    // A second run finishes the job.
    H.Engine.DoComparison(true);
    EXPECT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();
    H.Engine.DoComparison(false);
    // After the second run and a fresh comparison, nothing is left to do.
    EXPECT_EQ(H.Engine.LastCompareActive(), 0);
    EXPECT_TRUE(PartFiles(Server.Root()).isEmpty());
}

TEST_P(EngineParallel, ServerKilledMidRunGivesACleanError)
{
    TestServer &Server = *FServer;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    // Enough files that four fast connections on loopback cannot finish them
    // all between the first progress report and the kill.
    for (int I = 0; I < 400; ++I)
        WriteLocal(H.Local(), u"up%1.txt"_s.arg(I, 3, 10, QChar(u'0')), QByteArray(256 << 10, 'u'), T0);
    H.UseServer(Server, Sftp);
    SetConnections(H, 4);
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Engine.LastCompareActive(), 400);

    // The Running check makes the kill happen once, at the first report of at least 1%.
    H.View.OnPump = [&] {
        if (!H.View.Progress.isEmpty() && H.View.Progress.last().AllPercent >= 1 && Server.Running())
            KillServer(Server);
    };
    H.Engine.DoIt(acNone, true);

    EXPECT_TRUE(H.Engine.LastRun().ConnectionLost) << H.View.Log.join(u'\n').toStdString();
    EXPECT_GT(H.Engine.LastRun().Errors, 0);
    EXPECT_TRUE(H.View.Messages.last().contains(u"Die Verbindung zum Server ist verloren"_s));
    EXPECT_FALSE(H.Engine.TransferRunning());
    // Nodes with an empty TransferResult were never attempted before the connection was lost.
    int Untouched = 0;
    for (const TFileNode *N : H.Engine.FileList().Nodes<TFileNode>())
        Untouched += N->TransferResult.isEmpty() ? 1 : 0;
    EXPECT_GT(Untouched, 0) << "the files not reached stay untouched";
    // Whatever reached the server under its final name is complete.
    QDirIterator It(Server.Root(), QDir::Files);
    while (It.hasNext()) {
        const QString Path = It.next();
        // Part files and timeslip.txt are left out; every other file on the server must be
        // complete.
        if (!Path.endsWith(TSyncEngine::PartSuffix) && !Path.endsWith(u"timeslip.txt"_s)) {
            EXPECT_EQ(ReadAll(Path).size(), 256 << 10) << Path.toStdString();
        }
    }
}

// Runs each parameterised test against four server kinds, and each instance is named by KindName.
INSTANTIATE_TEST_SUITE_P(Servers, EngineParallel, ::testing::Values(skPyftpd, skPyftpdList, skVsftpd, skSshd),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

TEST(EngineParallelLimit, AServerThatTakesTwoConnectionsStillCompletesTheRun)
{
    // Patched pyftpdlib that accepts only two connections per client address, while the profile
    // below asks for eight.
    TPatchedFtpServer Server("ftp-twocons", "from pyftpdlib.servers import FTPServer\n"
                                            "FTPServer.max_cons_per_ip = 2\n");
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    MakeWideTree(H.Local(), Server);
    H.UseServer(Server, false);
    SetConnections(H, 8);
    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk()) << H.View.Log.join(u'\n').toStdString();
    EXPECT_TRUE(H.Engine.UnreadableFolders().isEmpty());
    // The connection limit must be logged as a warning exactly once, not once for each refused
    // connection.
    EXPECT_EQ(H.View.CountLog(u"W Der Server nimmt nur 2 Verbindungen an"_s), 1)
        << H.View.Log.join(u'\n').toStdString();

    // With only the two accepted connections, the run must still finish without errors or a lost
    // connection.
    H.Engine.DoIt(acNone, true);
    EXPECT_EQ(H.Engine.LastRun().Errors, 0) << H.View.Log.join(u'\n').toStdString();
    EXPECT_FALSE(H.Engine.LastRun().ConnectionLost);
    H.Engine.DoComparison(false);
    EXPECT_EQ(H.Engine.LastCompareActive(), 0) << H.View.Log.join(u'\n').toStdString();
}

} // namespace
