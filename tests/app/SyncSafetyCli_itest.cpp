// What a two-way run must never do, through the real program on each kind of
// server: pair two names that differ only in case, copy what an ignore rule
// leaves out, delete because one side is empty, skip an empty file, or put a
// file over a folder. Each test ends by checking that every version the user
// made is still on one side.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

const QString None = u"\u00B7"_s;

struct TCli {
    TestServer &Server;
    QTemporaryDir Local;
    QString L; // local root with "/"
    CliRun::TSettings Settings;
    QTemporaryDir Config;
    QByteArray Password;

    // Builds a profile named P from the server's address, user and remote root and this object's
    // own local root. It turns deletion syncing on and appends More verbatim, so any extra lines
    // passed in must end with a newline. L is built from Local.path(), which works only because
    // Local is declared before L. The password gets a trailing newline because it is fed on stdin
    // for --password-stdin.
    TCli(TestServer &S, bool Sftp, const QString &More = QString())
        : Server(S), L(Local.path() + u'/'), Password(S.Password().toUtf8() + '\n')
    {
        Settings.Write((u"[*Profile* P]\nFTP Server="_s + S.Server() + u"\nUser Name="_s + S.User() +
                        u"\nFTP Security="_s + (Sftp ? u"SFTP"_s : u"FTP"_s) + u"\nLocal Root="_s + Local.path() +
                        u"\nRemote Root="_s + S.RemoteRoot() + u"\nTest Filename=timeslip.txt\nSync Deletions=1\n"_s +
                        More)
                           .toUtf8());
    }
    // Every run uses the same argument order: the password flag, the mode, the profile name P,
    // then any extra flags. It uses the same config directory each time, so profile changes and
    // recorded state carry over from one run to the next.
    CliRun::TRun Run(const QString &Mode, const QStringList &More = {}) const
    {
        return CliRun::Run(Settings.Args(QStringList{u"--password-stdin"_s, Mode, u"P"_s} + More), Config.path(),
                           Password);
    }
    // Accepts exit codes 0 and 1 as a finished comparison; a refusal such as exit 2 fails the
    // expectation. Returns the proposal parsed from stdout as a map from relative path to action
    // label.
    QMap<QString, QString> Compare() const
    {
        const CliRun::TRun R = Run(u"--compare"_s);
        EXPECT_LE(R.Exit, 1) << R.Err.toStdString();
        return CliRun::Proposal(R.Out);
    }
    QByteArray Here(const QString &Rel) const { return ReadAll(L + Rel); }
    // Reads the server's copy straight from its backing directory on disk, not over the protocol.
    QByteArray There(const QString &Rel) const { return ReadAll(Server.LocalPath(Rel)); }
    // Every version is still on one side.
    void ExpectKept(const QMap<QString, QByteArray> &Versions) const
    {
        // A key passes if either side holds the exact bytes, so a side that differs or is missing
        // is fine as long as the other side still has that version.
        for (auto It = Versions.cbegin(); It != Versions.cend(); ++It)
            EXPECT_TRUE(Here(It.key()) == It.value() || There(It.key()) == It.value())
                << It.key().toStdString() << ": the version \"" << It.value().toStdString() << "\" is lost";
    }
};

// Runs once per server kind; FServer and Sftp come from TServerTest.
class SyncSafety : public TServerTest {};

TEST_P(SyncSafety, NamesThatDifferOnlyInCaseAreTwoFiles)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TCli Cli(*FServer, Sftp);
    const QDateTime T0 = BaseTime();
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"Readme.txt"_s, "mixed case\n", T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"README.txt"_s, "upper case, longer\n", T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"a.txt"_s, "first\n", T0));
    const CliRun::TRun First = Cli.Run(u"--auto"_s);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    EXPECT_EQ(Cli.There(u"Readme.txt"_s), "mixed case\n");
    EXPECT_EQ(Cli.There(u"README.txt"_s), "upper case, longer\n");
    // After the first run every row carries the None label, so the three names were recorded as
    // three separate pairs.
    const QMap<QString, QString> Synced{{u"Readme.txt"_s, None}, {u"README.txt"_s, None}, {u"a.txt"_s, None}};
    EXPECT_EQ(Cli.Compare(), Synced);

    // One of the two is edited; a case-only rename is followed by an edit.
    const QDateTime T1 = T0.addSecs(3600);
    // T1 is an hour later than T0, so the edit counts as newer than the recorded state.
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"README.txt"_s, "upper case, edited\n", T1));
    // The rename changes only the case, and the new content is written right after it. The
    // comparison below expects an upload of A.txt plus a remote delete of a.txt, not one renamed
    // row.
    ASSERT_TRUE(QFile::rename(Cli.L + u"a.txt"_s, Cli.L + u"A.txt"_s));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"A.txt"_s, "renamed and edited\n", T1));
    // Readme.txt must stay untouched even though its name differs from the edited README.txt only
    // in case.
    const QMap<QString, QString> Proposed{{u"Readme.txt"_s, None},
                                          {u"README.txt"_s, u"Pumpen"_s},
                                          {u"A.txt"_s, u"Pumpen"_s},
                                          {u"a.txt"_s, u"Löschen Remote"_s}};
    EXPECT_EQ(Cli.Compare(), Proposed);
    const CliRun::TRun Second = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Second.Exit, 0) << Second.Err.toStdString();
    EXPECT_EQ(Cli.There(u"Readme.txt"_s), "mixed case\n");
    EXPECT_EQ(Cli.There(u"README.txt"_s), "upper case, edited\n");
    EXPECT_EQ(Cli.Here(u"A.txt"_s), "renamed and edited\n");
    EXPECT_EQ(Cli.There(u"A.txt"_s), "renamed and edited\n");
    // The old lower-case spelling must be gone locally after the run, leaving only A.txt.
    EXPECT_FALSE(QFile::exists(Cli.L + u"a.txt"_s));
    Cli.ExpectKept({{u"Readme.txt"_s, "mixed case\n"},
                    {u"README.txt"_s, "upper case, edited\n"},
                    {u"A.txt"_s, "renamed and edited\n"}});
    // After the second run nothing is pending, so every row is back to None.
    for (const QString &Action : Cli.Compare())
        EXPECT_EQ(Action, None);
}

// A server that ignores case, as the profile says: one file under two
// spellings is one row, not an upload and a download.
TEST_P(SyncSafety, AProfileForACaseBlindServerPairsRegardlessOfCase)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TCli Cli(*FServer, Sftp);
    const QDateTime T0 = BaseTime();
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"Docs/Readme.txt"_s, "same\n", T0));
    // The spellings differ in both the folder and the file name. Without the ignore-case setting,
    // the rows below are two unrelated files going opposite ways.
    ASSERT_TRUE(FServer->WriteFile(u"DOCS/README.TXT"_s, "same\n", T0));
    EXPECT_EQ(Cli.Compare(), (QMap<QString, QString>{{u"Docs/Readme.txt"_s, u"Pumpen"_s},
                                                      {u"DOCS/README.TXT"_s, u"Saugen"_s}}));

    // Runs without a password and with the same Config directory, so the setting persists into the
    // next comparison.
    const CliRun::TRun Set =
        CliRun::Run(Cli.Settings.Args({u"profile"_s, u"set"_s, u"P"_s, u"ignore-case=ja"_s}), Cli.Config.path());
    ASSERT_EQ(Set.Exit, 0) << Set.Err.toStdString();
    const CliRun::TRun Paired = Cli.Run(u"--compare"_s);
    EXPECT_EQ(Paired.Exit, 0) << Paired.Err.toStdString();
    // With ignore-case on, the two spellings collapse into one row under the local spelling, with
    // nothing to do.
    EXPECT_EQ(CliRun::Proposal(Paired.Out), (QMap<QString, QString>{{u"Docs/Readme.txt"_s, None}}));
    EXPECT_TRUE(Paired.Err.contains(u"ohne Unterschied von Gro\u00DF- und Kleinschreibung"_s))
        << Paired.Err.toStdString();
}

// "Lowercase" uploads under another spelling; the next comparison still
// pairs the two, and a deletion on one side reaches the other.
TEST_P(SyncSafety, LowercasedUploadsAreFoundAgain)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    // The profile text gets the extra line Lowercase=1.
    TCli Cli(*FServer, Sftp, u"Lowercase=1\n"_s);
    const QDateTime T0 = BaseTime();
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"Fotos/Urlaub.JPG"_s, "picture\n", T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"Fotos/Gone.txt"_s, "to be deleted\n", T0));
    const CliRun::TRun First = Cli.Run(u"--auto"_s);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    // The upload lands under an all-lower-case folder and file name on the server.
    EXPECT_EQ(Cli.There(u"fotos/urlaub.jpg"_s), "picture\n");
    const QMap<QString, QString> Synced{{u"Fotos/Urlaub.JPG"_s, None}, {u"Fotos/Gone.txt"_s, None}};
    // The comparison still lists the local spelling with None, so the lower-cased server copy is
    // paired with it rather than reported as a second file.
    EXPECT_EQ(Cli.Compare(), Synced);

    ASSERT_TRUE(QFile::remove(Cli.L + u"Fotos/Gone.txt"_s));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"Fotos/Urlaub.JPG"_s, "picture, edited\n", T0.addSecs(3600)));
    const CliRun::TRun Second = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Second.Exit, 0) << Second.Err.toStdString();
    EXPECT_EQ(Cli.There(u"fotos/urlaub.jpg"_s), "picture, edited\n");
    // The local deletion must reach the lower-cased server name.
    EXPECT_FALSE(QFile::exists(FServer->LocalPath(u"fotos/gone.txt"_s)));
    EXPECT_EQ(Cli.Here(u"Fotos/Urlaub.JPG"_s), "picture, edited\n");
}

TEST_P(SyncSafety, IgnoredFoldersAreLeftAloneOnBothSides)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    // Only /skip/ is named in the profile. .well-known and _drafts are not, yet the test expects
    // them left alone as well.
    TCli Cli(*FServer, Sftp, u"Ignore Folders=/skip/\n"_s);
    const QDateTime T0 = BaseTime();
    for (const QString &Folder : {u".well-known/"_s, u"_drafts/"_s, u"skip/"_s}) {
        // The server copy is two hours newer than the local edit, so an unexcluded folder would
        // have had its local file overwritten. The checks below show that neither side changed.
        ASSERT_TRUE(FServer->WriteFile(Folder + u"x.txt"_s, "server copy, newer\n", T0.addSecs(7200)));
        ASSERT_TRUE(WriteLocal(Cli.Local.path(), Folder + u"x.txt"_s, "edited here\n", T0));
    }
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"kept.txt"_s, "kept\n", T0));

    const CliRun::TRun Auto = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    for (const QString &Folder : {u".well-known/"_s, u"_drafts/"_s, u"skip/"_s}) {
        EXPECT_EQ(Cli.Here(Folder + u"x.txt"_s), "edited here\n") << Folder.toStdString();
        EXPECT_EQ(Cli.There(Folder + u"x.txt"_s), "server copy, newer\n") << Folder.toStdString();
    }
    EXPECT_EQ(Cli.There(u"kept.txt"_s), "kept\n");
    // Nothing is left out silently. vsftpd does not list dot-folders at all.
    EXPECT_TRUE(Auto.Err.contains(u"Ordner nach den Ausnahmen des Profils ausgelassen"_s)) << Auto.Err.toStdString();
    // Each skipped folder must appear in the notice with a leading and trailing slash.
    for (const QString &Shown : {u"/.well-known/"_s, u"/_drafts/"_s, u"/skip/"_s})
        EXPECT_TRUE(Auto.Err.contains(Shown)) << Shown.toStdString() << Auto.Err.toStdString();
    const QMap<QString, QString> Synced{{u"kept.txt"_s, None}};
    // Only kept.txt shows up in the comparison, with nothing pending; the skipped folders produce
    // no rows at all.
    EXPECT_EQ(Cli.Compare(), Synced);
}

TEST_P(SyncSafety, AnEmptiedSideDeletesNothingOnTheOther)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TCli Cli(*FServer, Sftp);
    const QDateTime T0 = BaseTime();
    QMap<QString, QByteArray> Versions;
    // Nine top-level files and nine under mount/. Each file's content is its own path plus a
    // newline, so ExpectKept can tell every version apart.
    for (int I = 0; I < 9; ++I) {
        const QString Top = u"t%1.txt"_s.arg(I), Sub = u"mount/s%1.txt"_s.arg(I);
        Versions[Top] = Top.toUtf8() + '\n';
        Versions[Sub] = Sub.toUtf8() + '\n';
        ASSERT_TRUE(WriteLocal(Cli.Local.path(), Top, Versions[Top], T0));
        ASSERT_TRUE(WriteLocal(Cli.Local.path(), Sub, Versions[Sub], T0));
    }
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"old/x.txt"_s, "folder deleted on purpose\n", T0));
    const CliRun::TRun First = Cli.Run(u"--auto"_s);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();

    // The server folder is emptied (a mount that is gone); a local folder is
    // deleted whole, on purpose.
    for (int I = 0; I < 9; ++I)
        ASSERT_TRUE(QFile::remove(FServer->LocalPath(u"mount/s%1.txt"_s.arg(I))));
    ASSERT_TRUE(QDir(Cli.L + u"old"_s).removeRecursively());
    // The deletion limit is raised to 1000 so the 9 pending deletions cannot be what stops the
    // run. Exit code 2 must come from the emptied-side check.
    const CliRun::TRun Auto = Cli.Run(u"--auto"_s, {u"--max-delete"_s, u"1000"_s});
    EXPECT_EQ(Auto.Exit, 2) << Auto.Err.toStdString();
    EXPECT_TRUE(Auto.Err.contains(u"Die Server-Seite sieht geleert aus: \u201E/mount/\u201C ist leer"_s))
        << Auto.Err.toStdString();
    Cli.ExpectKept(Versions);
    const QMap<QString, QString> Proposal = Cli.Compare();
    // A file whose server folder was emptied is shown as a conflict, not as a deletion to carry
    // out.
    EXPECT_EQ(Proposal.value(u"mount/s0.txt"_s), u"Konflikt"_s);
    // old/ vanished locally as a whole folder, which must still count as a deliberate deletion.
    EXPECT_EQ(Proposal.value(u"old/x.txt"_s), u"Löschen Remote"_s) << "a folder that is gone is no emptied side";

    // The local root emptied: nothing goes on the server either.
    for (const QString &Name : QDir(Cli.L).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        ASSERT_TRUE(QFileInfo(Cli.L + Name).isDir() ? QDir(Cli.L + Name).removeRecursively()
                                                     : QFile::remove(Cli.L + Name));
    const CliRun::TRun Emptied = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Emptied.Exit, 2) << Emptied.Err.toStdString();
    EXPECT_TRUE(Emptied.Err.contains(u"Die lokale Seite sieht geleert aus: \u201E/\u201C ist leer"_s))
        << Emptied.Err.toStdString();
    // The top-level files remain on the server after the refused run.
    for (int I = 0; I < 9; ++I)
        EXPECT_EQ(Cli.There(u"t%1.txt"_s.arg(I)), Versions[u"t%1.txt"_s.arg(I)]);
}

// "Delete Remote" without a record: an empty local root is no order to empty
// the server; the first upload into an empty server folder deletes nothing.
TEST_P(SyncSafety, DeleteRemoteNeverEmptiesTheServerFromAnEmptyRoot)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    // A fresh profile with Delete Remote=1 has no recorded state yet; the three files exist only
    // on the server.
    TCli Cli(*FServer, Sftp, u"Delete Remote=1\n"_s);
    const QDateTime T0 = BaseTime();
    for (int I = 0; I < 3; ++I)
        ASSERT_TRUE(FServer->WriteFile(u"r%1.txt"_s.arg(I), "only on the server\n", T0));
    const CliRun::TRun Auto = Cli.Run(u"--auto"_s);
    // With an empty local root the run refuses with exit code 2 instead of deleting the server
    // files.
    EXPECT_EQ(Auto.Exit, 2) << Auto.Err.toStdString();
    EXPECT_TRUE(Auto.Err.contains(u"Die lokale Seite sieht geleert aus"_s)) << Auto.Err.toStdString();
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(Cli.There(u"r%1.txt"_s.arg(I)), "only on the server\n");

    for (int I = 0; I < 3; ++I)
        ASSERT_TRUE(QFile::remove(FServer->LocalPath(u"r%1.txt"_s.arg(I))));
    // A second TCli gets new temporary local and config directories, so no state from the first
    // profile carries over.
    TCli Upload(*FServer, Sftp, u"Delete Remote=1\n"_s);
    ASSERT_TRUE(WriteLocal(Upload.Local.path(), u"new/first.txt"_s, "first upload\n", T0));
    // Uploading into the now empty server root with Delete Remote on must succeed and delete
    // nothing.
    const CliRun::TRun First = Upload.Run(u"--auto"_s);
    EXPECT_EQ(First.Exit, 0) << First.Err.toStdString();
    EXPECT_EQ(Upload.There(u"new/first.txt"_s), "first upload\n");
}

TEST_P(SyncSafety, EmptyFilesAndFilesThatBecameFoldersConverge)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TCli Cli(*FServer, Sftp);
    const QDateTime T0 = BaseTime();
    // A zero-byte file on the server must still be downloaded; the check after the run expects an
    // empty file locally.
    ASSERT_TRUE(FServer->WriteFile(u"empty.txt"_s, QByteArray(), T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"was_file"_s, "a file first\n", T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"becomes_folder"_s, "a file first\n", T0));
    const CliRun::TRun First = Cli.Run(u"--auto"_s);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    EXPECT_EQ(Cli.Here(u"empty.txt"_s), QByteArray());

    // On the server a file became a folder; here another one did.
    ASSERT_TRUE(QFile::remove(FServer->LocalPath(u"was_file"_s)));
    // On the server the plain file was_file is replaced by a folder of the same name, with a file
    // an hour newer.
    ASSERT_TRUE(FServer->WriteFile(u"was_file/inside.txt"_s, "now in a folder\n", T0.addSecs(3600)));
    ASSERT_TRUE(QFile::remove(Cli.L + u"becomes_folder"_s));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"becomes_folder/inside.txt"_s, "local folder\n", T0.addSecs(3600)));
    // The file here cannot go up over the server's folder.
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"clash"_s, "a local file\n", T0));
    ASSERT_TRUE(FServer->WriteFile(u"clash/inside.txt"_s, "a server folder\n", T0));
    // Two runs are made and their exit codes are not checked, so only the final state below is
    // tested.
    for (int Run = 0; Run < 2; ++Run)
        Cli.Run(u"--auto"_s);
    EXPECT_EQ(Cli.Here(u"was_file/inside.txt"_s), "now in a folder\n");
    EXPECT_EQ(Cli.There(u"becomes_folder/inside.txt"_s), "local folder\n");
    EXPECT_EQ(Cli.Here(u"clash"_s), "a local file\n");
    EXPECT_EQ(Cli.There(u"clash/inside.txt"_s), "a server folder\n");
    // The server must hold no file named clash.veldrun-old, so the local file was not moved there
    // next to the folder.
    EXPECT_FALSE(QFileInfo::exists(FServer->LocalPath(u"clash.veldrun-old"_s)));
    // The clash stays pending as a conflict on both its rows, while the type changes on the other
    // paths settle with nothing left to do.
    const QMap<QString, QString> Settled{{u"empty.txt"_s, None},
                                         {u"was_file/inside.txt"_s, None},
                                         {u"becomes_folder/inside.txt"_s, None},
                                         {u"clash"_s, u"Konflikt"_s},
                                         {u"clash/inside.txt"_s, u"Konflikt"_s}};
    EXPECT_EQ(Cli.Compare(), Settled);
}

// A folder renamed on one side: its files move, and the old folder goes on
// the other side too, instead of staying there empty.
TEST_P(SyncSafety, FoldersEmptiedByARenameGoOnTheOtherSide)
{
    VELDRUN_REQUIRE_SERVER(*FServer);
    TCli Cli(*FServer, Sftp);
    const QDateTime T0 = BaseTime();
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"docs/deep/a.txt"_s, "a\n", T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"pics/b.txt"_s, "b\n", T0));
    ASSERT_TRUE(WriteLocal(Cli.Local.path(), u"keep.txt"_s, "keep\n", T0));
    ASSERT_EQ(Cli.Run(u"--auto"_s).Exit, 0);

    // docs is renamed locally and pics on the server, so each side has a rename the other must
    // follow.
    ASSERT_TRUE(QDir().rename(Cli.L + u"docs"_s, Cli.L + u"papers"_s));
    ASSERT_TRUE(QDir().rename(FServer->LocalPath(u"pics"_s), FServer->LocalPath(u"photos"_s)));
    const CliRun::TRun Auto = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(Cli.There(u"papers/deep/a.txt"_s), "a\n");
    EXPECT_EQ(Cli.Here(u"photos/b.txt"_s), "b\n");
    // The old folder names must be gone on the opposite side, not left behind empty.
    EXPECT_FALSE(QFileInfo::exists(FServer->LocalPath(u"docs"_s))) << Auto.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Cli.L + u"pics"_s)) << Auto.Err.toStdString();
    for (const QString &Action : Cli.Compare())
        EXPECT_EQ(Action, None);
}

// Runs every test once per server kind, with each instance named by KindName of its parameter.
INSTANTIATE_TEST_SUITE_P(Servers, SyncSafety, ::testing::Values(skPyftpd, skVsftpd, skSshd),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

} // namespace
