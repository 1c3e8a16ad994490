// The engine never acts on a picture it knows is wrong: mass deletions,
// leftovers of interrupted runs, names it cannot send, endless trees and two
// runs of one profile.

#include "EngineHarness.h"

#include "PartNames.h"
#include "ProfileLock.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

TEST(EngineGuard, AutomaticRunAsksBeforeMassDeletionAndStartDoesNot)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    for (int i = 0; i < 10; ++i)
        Server.WriteFile(u"gone%1.txt"_s.arg(i), "x");
    for (int i = 0; i < 9; ++i) {
        Server.WriteFile(u"same%1.txt"_s.arg(i), "s", BaseTime());
        WriteLocal(H.Local(), u"same%1.txt"_s.arg(i), "s", BaseTime());
    }
    H.UseServer(Server, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.DeleteRemote = true; });

    // 10 of 19 server files: more than half and at least 10.
    H.Engine.DoComparison(true);
    EXPECT_TRUE(H.Engine.LastRun().GuardTripped);
    EXPECT_FALSE(H.Engine.LastRun().Started);
    ASSERT_FALSE(H.View.Messages.isEmpty());
    EXPECT_TRUE(H.View.Messages.last().startsWith(
        u"Löschschutz|Der Lauf würde auf dem Server 10 von 19 Dateien löschen."_s))
        << H.View.Messages.last().toStdString();
    EXPECT_TRUE(QFile::exists(Server.LocalPath(u"gone0.txt"_s)));
    // "Nein" keeps the proposal for the user to look at.
    EXPECT_EQ(H.Actions().value(u"gone3.txt"_s), u"Löschen Remote"_s);

    // Start after looking at the list is the user's own decision.
    H.Engine.DoIt(acNone, false);
    EXPECT_FALSE(QFile::exists(Server.LocalPath(u"gone0.txt"_s)));
    EXPECT_TRUE(QFile::exists(Server.LocalPath(u"same0.txt"_s)));
}

TEST(EngineGuard, CountsBothSidesAndTheLimit)
{
    TQuietSyncView View;
    TSyncEngine Engine(View);
    auto Add = [&](int N, TFileAction Action, bool Local, bool Remote) {
        for (int i = 0; i < N; ++i) {
            auto *Node = new TFileNode;
            Node->Filename = u"f"_s + QString::number(Engine.FileList().Count());
            Node->LocalDate = Local ? 45000.5 : 0;
            Node->RemoteDate = Remote ? 45000.5 : 0;
            Node->FilenameRemote = Remote ? Node->Filename : QString();
            Node->Action = Action;
            AddFile(Engine, Node);
        }
    };
    Add(9, acDeleteRemote, false, true);
    Add(1, acNone, true, true);
    EXPECT_TRUE(Engine.DeletionGuardText().isEmpty()) << "fewer than 10 files";
    Add(1, acDeleteRemote, false, true);
    EXPECT_EQ(Engine.DeletionGuardText(), u"Der Lauf würde auf dem Server 10 von 11 Dateien löschen."_s);
    Add(10, acNone, true, true);
    EXPECT_TRUE(Engine.DeletionGuardText().isEmpty()) << "10 of 21 is not more than half";
    Add(12, acDeleteLocal, true, false);
    EXPECT_EQ(Engine.DeletionGuardText(), u"Der Lauf würde lokal 12 von 23 Dateien löschen."_s);

    Engine.SetMaxDelete(22);
    EXPECT_TRUE(Engine.DeletionGuardText().isEmpty());
    Engine.SetMaxDelete(21);
    EXPECT_EQ(Engine.DeletionGuardText(),
              u"Der Lauf würde 22 Dateien löschen (auf dem Server 10, lokal 12), mehr als die erlaubten 21 "
              u"(--max-delete)."_s);
}

// Parts of this pair of trees go at the end of the run, whatever their form;
// a part of another pair (another local folder on the same server folder) may
// be an upload still under way and stays. The new upload takes a name of its
// own and overwrites none of them.
TEST(EngineLeftovers, InterruptedUploadsAreCountedHiddenAndOnlyThisPairsGo)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    WriteLocal(H.Local(), u"sub/page.html"_s, "new page");
    H.UseServer(Server, false);
    const QString Mine = PartNames::PairMark(TProfileLock::Key(*H.Engine.CurProfile()));
    THomeProfile Other = *H.Engine.CurProfile();
    Other.LocalRoot += u"-other"_s;
    const QString Theirs = PartNames::PairMark(TProfileLock::Key(Other));
    ASSERT_NE(Mine, Theirs);
    const QStringList Gone = {u"sub/page.html.veldrun-part"_s, u"orphan.txt."_s + Mine + u"-abc123.veldrun-part"_s};
    const QString Running = u"sub/page.html."_s + Theirs + u"-abc123.veldrun-part"_s;
    for (const QString &Name : Gone + QStringList{Running})
        ASSERT_TRUE(Server.WriteFile(Name, "half"));
    // What a cut replace moved aside, the old page, whose place the upload takes.
    const QString Aside = u"sub/page.html.veldrun-old"_s;
    ASSERT_TRUE(Server.WriteFile(Aside, "old page"));

    H.Engine.DoComparison(false);
    for (const QString &Name : Gone + QStringList{Running, Aside})
        EXPECT_EQ(H.Node(Name), nullptr) << Name.toStdString();
    EXPECT_EQ(H.Actions(), (QMap<QString, QString>{{u"sub/page.html"_s, FileActionNames[acPump]}}));
    EXPECT_EQ(H.View.CountLog(u"3 Reste abgebrochener Uploads (*.veldrun-part) auf dem Server"_s), 1)
        << H.View.Log.join(u'\n').toStdString();

    H.Engine.DoIt(acNone, false);
    EXPECT_EQ(H.ResultOf(u"sub/page.html"_s), u"OK"_s);
    EXPECT_EQ(ReadAll(Server.LocalPath(u"sub/page.html"_s)), QByteArray("new page"));
    for (const QString &Name : Gone)
        EXPECT_FALSE(QFile::exists(Server.LocalPath(Name))) << Name.toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath(Running)), QByteArray("half"));
    EXPECT_EQ(H.View.CountLog(u"Reste abgebrochener Uploads auf dem Server entfernt: 2"_s), 1)
        << H.View.Log.join(u'\n').toStdString();
    EXPECT_EQ(H.View.CountLog(u"Temporärer Upload eines anderen Abgleichs bleibt: /sub/page.html."_s + Theirs), 1);
    EXPECT_FALSE(QFile::exists(Server.LocalPath(Aside)));
    EXPECT_EQ(H.View.CountLog(u"Zur Seite gelegte alte Fassungen auf dem Server entfernt: 1"_s), 1);
    EXPECT_EQ(H.View.CountLog(u"Rest eines abgebrochenen Uploads wird ersetzt"_s), 0);
}

// A killed run leaves files of ours on either side: a download's hidden
// temporary file, an upload's temporary name, a probe, the old copy a replace
// moved aside. None is a user's file; the next run removes them even when it
// has nothing else to do, except an old copy whose file is missing on the
// server: that is the only copy there.
TEST(EngineLeftovers, LeftoversOnEitherSideAreHiddenAndRemovedByTheNextRun)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QDateTime T0 = BaseTime();
    ASSERT_TRUE(WriteLocal(H.Local(), u"kept.txt"_s, "same", T0));
    ASSERT_TRUE(Server.WriteFile(u"kept.txt"_s, "same", T0));
    const QStringList LocalGone = {u".a.txt.Ab12Cd.veldrun-part"_s, u"sub/.kept.txt.zzzzzz.veldrun-part"_s};
    const QStringList RemoteGone = {u"orphan.txt.veldrun-part"_s, u"kept.txt.veldrun-old"_s,
                                    u"sub/.veldrun-probe-x1.veldrun-part"_s};
    const QString OnlyCopy = u"gone.txt.veldrun-old"_s;
    for (const QString &Name : LocalGone)
        ASSERT_TRUE(WriteLocal(H.Local(), Name, "half", T0));
    for (const QString &Name : RemoteGone + QStringList{OnlyCopy})
        ASSERT_TRUE(Server.WriteFile(Name, "half", T0));
    H.UseServer(Server, false);

    for (int Run = 0; Run < 2; ++Run) {
        H.View.Log.clear();
        H.Engine.DoComparison(false);
        // Never shown, so never copied.
        EXPECT_EQ(H.Actions(), (QMap<QString, QString>{{u"kept.txt"_s, FileActionNames[acNone]}})) << Run;
        for (const QString &Name : LocalGone + RemoteGone + QStringList{OnlyCopy, u"gone.txt"_s})
            EXPECT_EQ(H.Node(Name), nullptr) << Name.toStdString();
        H.View.Messages.clear();
        H.Engine.DoIt(acNone, false);
        if (Run == 0) {
            EXPECT_EQ(H.View.CountLog(u"Reste abgebrochener Downloads entfernt: 2"_s), 1);
            // A file moved aside is no upload: it is reported as what it is.
            EXPECT_EQ(H.View.CountLog(u"Reste abgebrochener Uploads auf dem Server entfernt: 2"_s), 1);
            EXPECT_EQ(H.View.CountLog(u"Zur Seite gelegte alte Fassungen auf dem Server entfernt: 1"_s), 1);
            EXPECT_EQ(H.View.CountLog(u"alte Fassung bleibt, die Datei fehlt auf dem Server: /gone.txt.veldrun-old"_s),
                      1) << H.View.Log.join(u'\n').toStdString();
        }
    }
    // The second run found nothing it could remove.
    EXPECT_EQ(H.View.Messages, QStringList{u"Es gibt nichts zu tun."_s});
    for (const QString &Name : LocalGone)
        EXPECT_FALSE(QFile::exists(H.Local() + u'/' + Name)) << Name.toStdString();
    for (const QString &Name : RemoteGone)
        EXPECT_FALSE(QFile::exists(Server.LocalPath(Name))) << Name.toStdString();
    EXPECT_TRUE(QFile::exists(Server.LocalPath(OnlyCopy)));
    EXPECT_FALSE(QFile::exists(H.Local() + u"/gone.txt"_s));
    EXPECT_FALSE(QFile::exists(H.Local() + u'/' + OnlyCopy));
}

TEST(EngineNames, LocalNamesThatAreNotUtf8AreNeverSentUnderAnotherName)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QByteArray Raw = QFile::encodeName(H.Local()) + "/caf\xE9.txt";
    const int Fd = ::open(Raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::write(Fd, "latin1", 6), 6);
    ::close(Fd);
    WriteLocal(H.Local(), u"plain.txt"_s, "plain");
    H.UseServer(Server, false);
    H.Engine.DoComparison(false);
    const QString Name = DecodeLocalFilename(QByteArrayView("caf\xE9.txt"));
    ASSERT_EQ(H.Actions().value(Name), u"Pumpen"_s);

    H.Engine.DoIt(acNone, false);
    EXPECT_EQ(H.ResultOf(Name), u"Error: Dateiname ist kein gültiges UTF-8"_s);
    EXPECT_EQ(H.ResultOf(u"plain.txt"_s), u"OK"_s);
    EXPECT_EQ(H.Engine.LastRun().Errors, 1);
    EXPECT_EQ(QDir(Server.Root()).entryList(QDir::Files), QStringList{u"plain.txt"_s});

    // Its time is set through the exact bytes of its name. No server can list
    // such a name, so the test gives the node a remote time by hand.
    auto *Node = const_cast<TFileNode *>(H.Node(Name));
    Node->RemoteDate = 45000.5; // 2023-03-15 12:00
    Node->Action = acTimeSync;
    ASSERT_TRUE(H.SetAction(u"plain.txt"_s, acNone));
    H.Engine.DoIt(acNone, false);
    EXPECT_EQ(H.ResultOf(Name), u"OK"_s);
    struct stat St {};
    ASSERT_EQ(::stat(Raw.constData(), &St), 0);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(St.st_mtime).date(), QDate(2023, 3, 15));
}

// An entry listed with a size no file has is there but unreadable: the local
// file of its name must not be sent over it, nor anything below a folder so
// listed be deleted.
TEST(EngineTrees, AnEntryWithAnImpossibleSizeIsLeftAlone)
{
    TestFtpServer Server({.ListOnly = true, .Scripted = true});
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    WriteLocal(H.Local(), u"huge.txt"_s, "local copy");
    WriteLocal(H.Local(), u"hugedir/inner.txt"_s, "local inner");
    WriteLocal(H.Local(), u"new.txt"_s, "new");
    Server.WriteFile(u".listing"_s, "-rw-r--r--   1 ftp  ftp  9007199254740993 Jan 02  2020 huge.txt\r\n"
                                    "drwxr-xr-x   2 ftp  ftp  9007199254740993 Jan 02  2020 hugedir\r\n");
    H.UseServer(Server, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) {
        P.TestFilename.clear();
        P.DeleteRemote = true;
    });

    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk()) << H.View.Log.join(u'\n').toStdString();
    const QMap<QString, QString> Actions = H.Actions();
    EXPECT_EQ(Actions.value(u"huge.txt"_s), FileActionNames[acNone]);
    EXPECT_EQ(Actions.value(u"hugedir/inner.txt"_s), FileActionNames[acNone]);
    EXPECT_EQ(Actions.value(u"new.txt"_s), FileActionNames[acPump]);
    EXPECT_EQ(H.Engine.UnreadableFolders().size(), 2);
}

TEST(EngineTrees, AFolderListedInsideItselfEndsAtTheDepthLimit)
{
    // Every "/loop" of a path leads back to the root, which holds "loop".
    TPatchedFtpServer Server("ftp-loop", "import re\n"
                                         "from pyftpdlib.filesystems import AbstractedFS\n"
                                         "_ftp2fs = AbstractedFS.ftp2fs\n"
                                         "AbstractedFS.ftp2fs = lambda self, p: _ftp2fs(self, re.sub('(/loop)+', '', p) or '/')\n");
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    Server.WriteFile(u"a.txt"_s, "a");
    Server.MakeDir(u"loop"_s);
    H.UseServer(Server, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) { P.TestFilename.clear(); });

    H.Engine.DoComparison(false);
    ASSERT_TRUE(H.Engine.LastCompareOk()) << H.View.Log.join(u'\n').right(1500).toStdString();
    ASSERT_EQ(H.Engine.UnreadableFolders().size(), 1) << H.View.Log.join(u'\n').right(1500).toStdString();
    EXPECT_EQ(H.Engine.UnreadableFolders().first().count(u"loop/"_s), TSyncEngine::MaxFolderDepth + 1);
    EXPECT_EQ(H.View.CountLog(u"Ordner zu tief verschachtelt"_s), 1);
    EXPECT_EQ(H.Engine.FileList().Count(), TSyncEngine::MaxFolderDepth + 1);
    EXPECT_EQ(H.View.Messages.size(), 1);
    EXPECT_TRUE(H.View.Messages.first().startsWith(u"Nicht alle Ordner konnten gelesen werden|"_s));
}

TEST(EngineConnection, ADroppedConnectionIsNotARefusalToRename)
{
    // The server drops the control connection at every RNFR.
    TPatchedFtpServer Server("ftp-droprnfr", "from pyftpdlib.handlers import FTPHandler\n"
                                             "FTPHandler.ftp_RNFR = lambda self, path: self.close()\n");
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    for (const char *Name : {"a.txt", "b.txt", "c.txt"})
        WriteLocal(H.Local(), QString::fromLatin1(Name), "new " + QByteArray(Name));
    H.UseServer(Server, false);
    ChangeProfile(H.Engine, [&](THomeProfile &P) {
        P.TestFilename.clear();
        P.Connections = 1;
    });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Engine.LastCompareActive(), 3);

    H.Engine.DoIt(acNone, false);
    // Never uploaded directly under the final name: a later crash would leave
    // a truncated file there that the next run downloads over the good one.
    EXPECT_EQ(H.View.CountLog(u"Der Server benennt Dateien nicht um"_s), 0) << H.View.Log.join(u'\n').toStdString();
    for (const char *Name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_FALSE(QFile::exists(Server.LocalPath(QString::fromLatin1(Name)))) << Name;
    // One new connection after the first loss; the second loss ends the run.
    EXPECT_TRUE(H.ResultOf(u"a.txt"_s).startsWith(u"Error: "_s));
    EXPECT_TRUE(H.ResultOf(u"b.txt"_s).startsWith(u"Error: "_s));
    EXPECT_EQ(H.ResultOf(u"c.txt"_s), QString());
    EXPECT_TRUE(H.Engine.LastRun().ConnectionLost);
    EXPECT_EQ(H.Engine.LastRun().Errors, 2);
}

TEST(EngineLock, ASecondRunOfTheProfileIsRefused)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    Server.WriteFile(u"a.txt"_s, "a");
    H.UseServer(Server, false);

    // Another profile on the same trees.
    THomeProfile Copy = *H.Engine.CurProfile();
    Copy.Name = u"Kopie"_s;
    TProfileLock Other;
    ASSERT_EQ(Other.Acquire(Copy), TProfileLock::lrTaken);
    H.Engine.DoComparison(true);
    EXPECT_TRUE(H.Engine.LastLockRefused());
    EXPECT_FALSE(H.Engine.LastCompareOk());
    EXPECT_EQ(H.View.Messages,
              QStringList{u"Profil wird gerade verwendet|Das Profil \u201ETest\u201C wird gerade von einem anderen "
                          u"Veldrun-Vorgang abgeglichen. Bitte warten Sie, bis er fertig ist."_s});
    EXPECT_TRUE(H.View.Log.isEmpty()) << "no connection was made";

    Other.Release();
    H.Engine.DoComparison(true);
    EXPECT_TRUE(H.Engine.LastCompareOk());
    EXPECT_EQ(ReadAll(H.Local() + u"/a.txt"_s), QByteArray("a"));
    EXPECT_FALSE(H.Engine.ProfileLocked());
}

} // namespace

// A proposal belongs to the trees it was compared for: another server under
// the same profile (switched, or edited in the profile dialog) empties it, so
// Start cannot carry the first server's deletions out on the second.
class EngineProfile : public ::testing::TestWithParam<TServerKind> {};

TEST_P(EngineProfile, AListComparedForOneServerIsNeverRunOnAnother)
{
    const std::unique_ptr<TestServer> FirstServer = StartServer(GetParam());
    const std::unique_ptr<TestServer> SecondServer = StartServer(GetParam());
    TestServer &First = *FirstServer;
    TestServer &Second = *SecondServer;
    VELDRUN_REQUIRE_SERVER(First);
    VELDRUN_REQUIRE_SERVER(Second);
    for (int i = 0; i < 12; ++i) {
        First.WriteFile(u"f%1.txt"_s.arg(i), "first");
        Second.WriteFile(u"f%1.txt"_s.arg(i), "second");
    }
    TEngineHarness H;
    H.UseServer(First, IsSftp(GetParam()));
    // Not an emptied side: the deletions are proposed.
    ASSERT_TRUE(WriteLocal(H.Local(), u"own.txt"_s, "own"));
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.DeleteRemote = true; });
    H.Engine.DoComparison(false);
    ASSERT_EQ(H.Actions().value(u"f0.txt"_s), u"Löschen Remote"_s);

    // Only the password or what to do with deletions: the list stays.
    ChangeProfile(H.Engine, [](THomeProfile &P) { P.SyncDeletions = !P.SyncDeletions; });
    EXPECT_EQ(H.Engine.FileList().Count(), 13);

    ChangeProfile(H.Engine, [&](THomeProfile &P) {
        P.Server = Second.Server();
        P.RemoteRoot = Second.RemoteRoot();
    });
    EXPECT_EQ(H.Engine.FileList().Count(), 0);
    H.Engine.DoIt(acNone, false);
    EXPECT_FALSE(H.Engine.LastRun().Started);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(ReadAll(Second.LocalPath(u"f%1.txt"_s.arg(i))), "second") << i;
        EXPECT_EQ(ReadAll(First.LocalPath(u"f%1.txt"_s.arg(i))), "first") << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineProfile, ::testing::Values(skPyftpd, skPyftpdList, skVsftpd, skSshd),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });
