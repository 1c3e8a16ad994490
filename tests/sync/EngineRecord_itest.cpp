// The engine and the sync record: what a comparison keeps of what it could
// not see, and that only a complete comparison writes the record.

#include "EngineHarness.h"

#include "SyncRecord.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

QStringList RecordedPaths(const THomeProfile &Profile)
{
    TSyncRecord Record(TSyncRecordKey::FromProfile(Profile));
    Record.Open();
    QStringList Paths = Record.Entries().keys();
    Paths.sort();
    return Paths;
}

std::unique_ptr<THomeProfile> Changed(const THomeProfile &Profile, const std::function<void(THomeProfile &)> &Change)
{
    std::unique_ptr<THomeProfile> Copy(THomeProfile::Clone(Profile, Profile.Name));
    Change(*Copy);
    return Copy;
}

} // namespace

// A server folder that cannot be listed while a flag file exists.
// Both sides hold Names alike, deletions are carried over, and a first
// comparison has recorded every file.
void StartInSync(TEngineHarness &H, TestServer &Server, const QStringList &Names)
{
    H.UseServer(Server, false);
    H.Engine.SetProfile(Changed(*H.Engine.CurProfile(), [](THomeProfile &P) { P.SyncDeletions = true; }));
    const QDateTime T0 = BaseTime();
    for (const QString &Name : Names) {
        ASSERT_TRUE(WriteLocal(H.Local(), Name, Name.toUtf8(), T0));
        ASSERT_TRUE(Server.WriteFile(Name, Name.toUtf8(), T0));
    }
    ASSERT_TRUE(H.Engine.CompareDirectories());
    ASSERT_EQ(RecordedPaths(*H.Engine.CurProfile()), Names);
}

TEST(EngineRecord, UnseenFilesKeepTheirEntriesAndACancelledComparisonWritesNothing)
{
    QTemporaryDir Flags;
    const QByteArray Deny = QFile::encodeName(Flags.path() + u"/deny"_s);
    TPatchedFtpServer Server("ftp-deny", "import os, pyftpdlib.filesystems as _fs\n"
                                         "_orig = _fs.AbstractedFS.listdir\n"
                                         "def _listdir(self, path):\n"
                                         "    if path.rstrip('/').endswith('/shut') and os.path.exists('" +
                                             Deny + "'):\n"
                                                    "        raise PermissionError(13, 'Permission denied')\n"
                                                    "    return _orig(self, path)\n"
                                                    "_fs.AbstractedFS.listdir = _listdir\n");
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QStringList All{u"a.txt"_s, u"shut/b.txt"_s, u"shut/c.txt"_s};
    ASSERT_NO_FATAL_FAILURE(StartInSync(H, Server, All));

    // The server folder cannot be read: what is below it is neither deleted
    // nor forgotten, though one file there is gone locally.
    QFile(QString::fromLocal8Bit(Deny)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::remove(H.Local() + u"/shut/c.txt"_s));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_EQ(H.Actions().value(u"shut/b.txt"_s), FileActionNames[acNone]);
    EXPECT_EQ(RecordedPaths(*H.Engine.CurProfile()), All);

    // Readable again: the local deletion is carried over.
    ASSERT_TRUE(QFile::remove(QString::fromLocal8Bit(Deny)));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_EQ(H.Actions().value(u"shut/c.txt"_s), FileActionNames[acDeleteRemote]);

    // Gone on both sides, but the comparison is cancelled: the entry stays.
    ASSERT_TRUE(QFile::remove(H.Local() + u"/a.txt"_s));
    ASSERT_TRUE(QFile::remove(Server.LocalPath(u"a.txt"_s)));
    H.View.OnPump = [&] { H.Engine.RequestCancel(); };
    EXPECT_FALSE(H.Engine.CompareDirectories());
    EXPECT_EQ(H.Engine.Record(), nullptr);
    EXPECT_EQ(RecordedPaths(*H.Engine.CurProfile()), All);
    H.View.OnPump = nullptr;
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_EQ(RecordedPaths(*H.Engine.CurProfile()), (QStringList{u"shut/b.txt"_s, u"shut/c.txt"_s}));
}

// Files the comparison leaves out on purpose are not deleted on the other
// side, and come back as in sync when the rule goes.
TEST(EngineRecord, FilesLeftOutByARuleAreNotDeletedElsewhere)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    const QStringList All{u"a.txt"_s, u"later/b.txt"_s, u"sub/c.txt"_s};
    ASSERT_NO_FATAL_FAILURE(StartInSync(H, Server, All));

    // "later" is now passed over by its name, "sub" by the list, on both sides alike.
    H.Engine.SetProfile(Changed(*H.Engine.CurProfile(), [](THomeProfile &P) {
        P.IgnoreDirStart = u"lat"_s;
        P.IgnoreDirs << u"/sub/"_s;
    }));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_FALSE(H.Actions().contains(u"later/b.txt"_s));
    EXPECT_FALSE(H.Actions().contains(u"sub/c.txt"_s));
    EXPECT_EQ(RecordedPaths(*H.Engine.CurProfile()), All);

    H.Engine.SetProfile(Changed(*H.Engine.CurProfile(), [](THomeProfile &P) {
        P.IgnoreDirStart = u"_"_s;
        P.IgnoreDirs.removeAll(u"/sub/"_s);
    }));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    for (const QString &Action : H.Actions())
        EXPECT_EQ(Action, FileActionNames[acNone]);
}

// A file uploaded in lower case and then deleted locally is found again under
// the server's spelling.
TEST(EngineRecord, ALowerCasedUploadIsFoundWhenDeletedLocally)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    H.UseServer(Server, false);
    H.Engine.SetProfile(Changed(*H.Engine.CurProfile(), [](THomeProfile &P) {
        P.SyncDeletions = true;
        P.Lowercase = true;
    }));
    ASSERT_TRUE(WriteLocal(H.Local(), u"Foto.JPG"_s, "jpeg", BaseTime()));
    // Another file, so the root is not an emptied side once the photo goes.
    ASSERT_TRUE(WriteLocal(H.Local(), u"keep.txt"_s, "keep", BaseTime()));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    H.Engine.DoIt(acNone, false);
    ASSERT_TRUE(QFile::exists(Server.LocalPath(u"foto.jpg"_s)));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_EQ(H.Actions(), (QMap<QString, QString>{{u"Foto.JPG"_s, FileActionNames[acNone]},
                                                   {u"keep.txt"_s, FileActionNames[acNone]}}));

    ASSERT_TRUE(QFile::remove(H.Local() + u"/Foto.JPG"_s));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_EQ(H.Actions(), (QMap<QString, QString>{{u"foto.jpg"_s, FileActionNames[acDeleteRemote]},
                                                   {u"keep.txt"_s, FileActionNames[acNone]}}));
    H.Engine.DoIt(acNone, false);
    EXPECT_FALSE(QFile::exists(Server.LocalPath(u"foto.jpg"_s)));
    EXPECT_EQ(RecordedPaths(*H.Engine.CurProfile()), QStringList{u"keep.txt"_s});
}

// Both sides changed into the same thing (as a transfer leaves it whose record
// write was lost when the program was killed): in sync, no conflict. Changed
// into different things: a conflict.
TEST(EngineRecord, BothSidesChangedAlikeIsNoConflict)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    H.UseServer(Server, false);
    const QDateTime T0 = BaseTime();
    for (const QString &Name : {u"alike.txt"_s, u"apart.txt"_s}) {
        ASSERT_TRUE(WriteLocal(H.Local(), Name, "old\n", T0));
        ASSERT_TRUE(Server.WriteFile(Name, "old\n", T0));
    }
    ASSERT_TRUE(H.Engine.CompareDirectories());
    const QDateTime T1 = T0.addSecs(3600);
    ASSERT_TRUE(WriteLocal(H.Local(), u"alike.txt"_s, "new text\n", T1));
    ASSERT_TRUE(Server.WriteFile(u"alike.txt"_s, "new text\n", T1));
    ASSERT_TRUE(WriteLocal(H.Local(), u"apart.txt"_s, "new here\n", T1));
    ASSERT_TRUE(Server.WriteFile(u"apart.txt"_s, "new there\n", T1));
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_FALSE(H.Node(u"alike.txt"_s)->Conflict);
    EXPECT_TRUE(H.Node(u"apart.txt"_s)->Conflict);
    EXPECT_EQ(H.Engine.Statistics().Conflicts, 1);
    EXPECT_EQ(H.Engine.Statistics().Active(), 0);
    // The user's choice settles it.
    ASSERT_TRUE(H.SetAction(u"apart.txt"_s, acPump));
    EXPECT_EQ(H.Engine.Statistics().Conflicts, 0);
    H.Engine.DoIt(acNone, false);
    EXPECT_EQ(H.ResultOf(u"apart.txt"_s), u"OK"_s);
    ASSERT_TRUE(H.Engine.CompareDirectories());
    for (const QString &Action : H.Actions())
        EXPECT_EQ(Action, FileActionNames[acNone]);
    EXPECT_EQ(H.Engine.Statistics().Conflicts, 0);
}

// An upload cut off between removing the old copy and renaming the new one
// leaves only our temporary file: nobody deleted the file, it goes up again.
TEST(EngineRecord, AReplaceCutOffOnTheServerIsNoDeletion)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    H.UseServer(Server, false);
    H.Engine.SetProfile(Changed(*H.Engine.CurProfile(), [](THomeProfile &P) { P.SyncDeletions = true; }));
    const QDateTime T0 = BaseTime();
    for (const QString &Name : {u"same.txt"_s, u"edited.txt"_s}) {
        ASSERT_TRUE(WriteLocal(H.Local(), Name, "old\n", T0));
        ASSERT_TRUE(Server.WriteFile(Name, "old\n", T0));
    }
    ASSERT_TRUE(H.Engine.CompareDirectories());
    ASSERT_TRUE(WriteLocal(H.Local(), u"edited.txt"_s, "new text\n", T0.addSecs(3600)));
    for (const QString &Name : {u"same.txt"_s, u"edited.txt"_s}) {
        ASSERT_TRUE(QFile::remove(Server.LocalPath(Name)));
        ASSERT_TRUE(Server.WriteFile(Name + u".veldrun-part"_s, "half"));
    }
    ASSERT_TRUE(H.Engine.CompareDirectories());
    EXPECT_EQ(H.Actions(), (QMap<QString, QString>{{u"same.txt"_s, FileActionNames[acPump]},
                                                   {u"edited.txt"_s, FileActionNames[acPump]}}));
    EXPECT_EQ(H.Engine.Statistics().Conflicts, 0);
}

// A record that is gone is said, and F9 runs nothing: what it might have
// called a conflict is one, and only a file missing on one side is copied.
TEST(EngineRecord, ALostRecordIsSaidAndNothingRunsByItself)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    TEngineHarness H;
    ASSERT_NO_FATAL_FAILURE(StartInSync(H, Server, {u"edited.txt"_s, u"kept.txt"_s}));
    const QDateTime T1 = BaseTime().addSecs(3600);
    ASSERT_TRUE(WriteLocal(H.Local(), u"edited.txt"_s, "mine\n", T1));
    ASSERT_TRUE(Server.WriteFile(u"edited.txt"_s, "theirs, longer\n", T1.addSecs(600)));
    ASSERT_TRUE(WriteLocal(H.Local(), u"new.txt"_s, "new\n", T1));
    ASSERT_TRUE(QFile::remove(TSyncRecord(TSyncRecordKey::FromProfile(*H.Engine.CurProfile())).FileName()));

    H.Engine.DoComparison(true);
    EXPECT_TRUE(H.Engine.LastRun().RecordUnusable);
    EXPECT_FALSE(H.Engine.LastRun().Started);
    ASSERT_FALSE(H.View.Messages.isEmpty());
    EXPECT_TRUE(H.View.Messages.last().startsWith(u"Sync-Gedächtnis nicht verwendbar|"_s)) << H.View.Messages.last().toStdString();
    EXPECT_TRUE(H.View.Messages.last().contains(u"fehlt"_s)) << H.View.Messages.last().toStdString();
    const TFileNode *Edited = H.Node(u"edited.txt"_s);
    ASSERT_NE(Edited, nullptr);
    EXPECT_TRUE(Edited->OpenConflict());
    EXPECT_EQ(Edited->TransferResult, RecordUnusableText);
    EXPECT_EQ(H.Actions().value(u"new.txt"_s), FileActionNames[acPump]);
    EXPECT_EQ(H.Actions().value(u"kept.txt"_s), FileActionNames[acNone]);
    EXPECT_EQ(ReadAll(H.Local() + u"/edited.txt"_s), "mine\n");
    EXPECT_FALSE(QFile::exists(Server.LocalPath(u"new.txt"_s)));
}
