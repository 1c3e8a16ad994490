// The sync record as a user meets it on the command line: deletions carried
// over, conflicts left alone and settled on request, a clock shift of one
// hour ignored, a run cut short by a dying server, the option off, a record
// that cannot be used, and one record for all profiles of the same trees.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <csignal>
#include <functional>
#include <iostream>
#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

const QString None = u"\u00B7"_s;

QByteArray RecordProfile(const QString &Name, TestServer &Server, bool Sftp, const QString &LocalRoot,
                         bool SyncDeletions)
{
    return (u"[*Profile* "_s + Name + u"]\nFTP Server="_s + Server.Server() + u"\nUser Name="_s + Server.User() +
            u"\nFTP Security="_s + (Sftp ? u"SFTP"_s : u"FTP"_s) + u"\nLocal Root="_s + LocalRoot +
            u"\nRemote Root="_s + Server.RemoteRoot() + u"\nTest Filename=timeslip.txt\nSync Deletions="_s +
            (SyncDeletions ? u"1"_s : u"0"_s) + u'\n')
        .toUtf8();
}

// The seventh field of a --compare line: the conflict, path -> text.
QMap<QString, QString> ConflictsOf(const QString &Out)
{
    QMap<QString, QString> Map;
    for (const QString &Line : Out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList Fields = Line.split(u'\t');
        if (!Line.startsWith(u'#') && Fields.size() == 7)
            Map[Fields[1]] = Fields[6];
    }
    return Map;
}

bool SetMTime(const QString &Path, const QDateTime &Time)
{
    utimbuf Times;
    Times.actime = Times.modtime = time_t(Time.toSecsSinceEpoch());
    return ::utime(QFile::encodeName(Path).constData(), &Times) == 0;
}

// One profile on one server, run through the real program.
struct TCli {
    TestServer &Server;
    QString Profile;
    CliRun::TSettings Settings;
    QTemporaryDir Config;
    QByteArray Password;

    TCli(TestServer &S, const QString &Name) : Server(S), Profile(Name), Password(S.Password().toUtf8() + '\n') {}
    CliRun::TRun Run(const QString &Mode) const
    {
        return CliRun::Run(Settings.Args({u"--password-stdin"_s, Mode, Profile}), Config.path(), Password);
    }
    QMap<QString, QString> Compare() const
    {
        const CliRun::TRun R = Run(u"--compare"_s);
        EXPECT_EQ(R.Exit, 0) << R.Err.toStdString();
        return CliRun::Proposal(R.Out);
    }
};

} // namespace

class SyncRecordOnServer : public ::testing::TestWithParam<TServerKind> {};

TEST_P(SyncRecordOnServer, DeletionsAreCarriedOverAndConflictsLeftAlone)
{
    auto Server = StartServer(GetParam());
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    const QString L = Local.path() + u'/';
    TCli Cli(*Server, u"Record"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, *Server, IsSftp(GetParam()), Local.path(), true));

    const QDateTime T0 = BaseTime();
    for (const QString &Name : {u"gone_here.txt"_s, u"gone_there.txt"_s, u"both_edited.txt"_s,
                                u"gone_and_edited.txt"_s, u"sub/kept.txt"_s})
        ASSERT_TRUE(WriteLocal(Local.path(), Name, Name.toUtf8() + " first\n", T0));
    const CliRun::TRun First = Cli.Run(u"--auto"_s);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    // Uploaded times come with the next listing: nothing to do straight after a run.
    for (const QString &Action : Cli.Compare())
        EXPECT_EQ(Action, None);

    // Deleted on one side: deleted on the other.
    ASSERT_TRUE(QFile::remove(L + u"gone_here.txt"_s));
    ASSERT_TRUE(QFile::remove(Server->LocalPath(u"gone_there.txt"_s)));
    // Changed on both sides, and deleted here but changed there: conflicts.
    const QDateTime T1 = T0.addSecs(3600);
    ASSERT_TRUE(WriteLocal(Local.path(), u"both_edited.txt"_s, "edited here\n", T1));
    ASSERT_TRUE(Server->WriteFile(u"both_edited.txt"_s, "edited on the server, longer\n", T1.addSecs(120)));
    ASSERT_TRUE(QFile::remove(L + u"gone_and_edited.txt"_s));
    ASSERT_TRUE(Server->WriteFile(u"gone_and_edited.txt"_s, "edited on the server\n", T1));

    const CliRun::TRun Compared = Cli.Run(u"--compare"_s);
    ASSERT_EQ(Compared.Exit, 0) << Compared.Err.toStdString();
    const QMap<QString, QString> Expected{{u"gone_here.txt"_s, u"Löschen Remote"_s},
                                          {u"gone_there.txt"_s, u"Löschen Lokal"_s},
                                          {u"both_edited.txt"_s, u"Konflikt"_s},
                                          {u"gone_and_edited.txt"_s, u"Konflikt"_s},
                                          {u"sub/kept.txt"_s, None}};
    EXPECT_EQ(CliRun::Proposal(Compared.Out), Expected) << Compared.Out.toStdString();
    const QMap<QString, QString> Conflicts{{u"both_edited.txt"_s, u"Konflikt: beide Seiten geändert"_s},
                                           {u"gone_and_edited.txt"_s, u"Konflikt: gelöscht und geändert"_s}};
    EXPECT_EQ(ConflictsOf(Compared.Out), Conflicts) << Compared.Out.toStdString();
    EXPECT_TRUE(Compared.Out.contains(u"# Konflikte\t2\n"_s)) << Compared.Out.toStdString();
    EXPECT_TRUE(Compared.Out.startsWith(u"Konflikt\t"_s) && Compared.Out.section(u'\n', 1, 1).startsWith(u"Konflikt\t"_s))
        << "conflicts come first, so head and grep find them: " << Compared.Out.toStdString();

    // The deletions are carried out, the conflicts are not touched: exit 1.
    const CliRun::TRun Auto = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Auto.Exit, 1) << Auto.Err.toStdString();
    EXPECT_TRUE(Auto.Err.contains(u"Konflikte: 2 Dateien wurden"_s)) << Auto.Err.toStdString();
    EXPECT_TRUE(Auto.Out.contains(u"both_edited.txt\tKonflikt: beide Seiten geändert"_s)) << Auto.Out.toStdString();
    EXPECT_FALSE(QFile::exists(Server->LocalPath(u"gone_here.txt"_s)));
    EXPECT_FALSE(QFile::exists(L + u"gone_there.txt"_s));
    EXPECT_EQ(ReadAll(L + u"both_edited.txt"_s), "edited here\n");
    EXPECT_EQ(ReadAll(Server->LocalPath(u"both_edited.txt"_s)), "edited on the server, longer\n");
    EXPECT_FALSE(QFile::exists(L + u"gone_and_edited.txt"_s));
    EXPECT_EQ(ReadAll(Server->LocalPath(u"gone_and_edited.txt"_s)), "edited on the server\n");
    EXPECT_EQ(ReadAll(Server->LocalPath(u"sub/kept.txt"_s)), "sub/kept.txt first\n");

    // Nothing came back, and the conflicts are still there.
    const QMap<QString, QString> After{{u"both_edited.txt"_s, u"Konflikt"_s}, {u"gone_and_edited.txt"_s, u"Konflikt"_s},
                                       {u"sub/kept.txt"_s, None}};
    const CliRun::TRun Again = Cli.Run(u"--compare"_s);
    EXPECT_EQ(CliRun::Proposal(Again.Out), After) << Again.Out.toStdString();
    EXPECT_EQ(ConflictsOf(Again.Out), Conflicts) << Again.Out.toStdString();
}

TEST_P(SyncRecordOnServer, AKilledServerLeavesOnlyWhatWasNotDone)
{
    auto Server = StartServer(GetParam());
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    const QString L = Local.path() + u'/';
    TCli Cli(*Server, u"Killed"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, *Server, IsSftp(GetParam()), Local.path(), true));

    constexpr int Files = 300;
    auto Name = [](int I) { return u"many/f%1.txt"_s.arg(I, 3, 10, QChar(u'0')); };
    const QDateTime T0 = BaseTime();
    for (int I = 0; I < Files; ++I)
        ASSERT_TRUE(WriteLocal(Local.path(), Name(I), QByteArray(20000, 'a'), T0));
    ASSERT_EQ(Cli.Run(u"--auto"_s).Exit, 0);

    // Every file changes here; the server dies while they go up.
    const QByteArray New(30000, 'b');
    for (int I = 0; I < Files; ++I)
        ASSERT_TRUE(WriteLocal(Local.path(), Name(I), New, T0.addSecs(3600)));
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    for (const QString &Var : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"VELDRUN_HOME"_s})
        Env.remove(Var);
    Env.insert(u"XDG_CONFIG_HOME"_s, Cli.Config.path());
    Env.insert(u"XDG_STATE_HOME"_s, Cli.Config.path() + u"/state"_s);
    Env.insert(u"TZ"_s, u"UTC"_s);
    QProcess P;
    P.setProcessEnvironment(Env);
    P.start(QStringLiteral(VELDRUN_EXE), Cli.Settings.Args({u"--password-stdin"_s, u"--auto"_s, Cli.Profile}));
    ASSERT_TRUE(P.waitForStarted(10000));
    P.write(Cli.Password);
    P.closeWriteChannel();
    QByteArray Err;
    while (Err.count("A Upload many/") + Err.count("A Upload /") < 40 && P.state() == QProcess::Running) {
        P.waitForReadyRead(20);
        Err += P.readAllStandardError();
    }
    KillServer(*Server);
    ASSERT_TRUE(P.waitForFinished(120000));
    Err += P.readAllStandardError();
    EXPECT_EQ(P.exitCode(), 1) << Err.toStdString();
    ASSERT_TRUE(Server->Restart()) << Server->Error().toStdString();

    int Done = 0;
    int Redone = 0;
    const QMap<QString, QString> Proposal = Cli.Compare();
    for (int I = 0; I < Files; ++I) {
        const bool Arrived = ReadAll(Server->LocalPath(Name(I))) == New;
        const QString Action = Proposal.value(Name(I));
        if (!Arrived)
            EXPECT_EQ(Action, u"Pumpen"_s) << Name(I).toStdString() << ": " << Err.toStdString();
        else if (Action == None)
            ++Done;
        else
            ++Redone;
    }
    EXPECT_GT(Done, 0) << "the server died before any file was done: " << Err.toStdString();
    EXPECT_LT(Done, Files) << "the run ended before the server died";
    // Only the files that were on their way when the server died (one per
    // connection) may be sent twice.
    EXPECT_LE(Redone, 8);
}

TEST_P(SyncRecordOnServer, WithTheOptionOffDeletedFilesComeBackAsBefore)
{
    auto Server = StartServer(GetParam());
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    TCli Cli(*Server, u"Off"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, *Server, IsSftp(GetParam()), Local.path(), false));
    const QDateTime T0 = BaseTime();
    ASSERT_TRUE(WriteLocal(Local.path(), u"gone_here.txt"_s, "a\n", T0));
    ASSERT_TRUE(WriteLocal(Local.path(), u"gone_there.txt"_s, "b\n", T0));
    ASSERT_EQ(Cli.Run(u"--auto"_s).Exit, 0);

    ASSERT_TRUE(QFile::remove(Local.path() + u"/gone_here.txt"_s));
    ASSERT_TRUE(QFile::remove(Server->LocalPath(u"gone_there.txt"_s)));
    const QMap<QString, QString> Expected{{u"gone_here.txt"_s, u"Saugen"_s}, {u"gone_there.txt"_s, u"Pumpen"_s}};
    EXPECT_EQ(Cli.Compare(), Expected);
}

// The clock is measured with a file of our own: a user's file of the
// configured test name is neither overwritten nor deleted, and it is synced
// like any other file.
TEST_P(SyncRecordOnServer, TheUsersFileOfTheTestNameIsLeftAlone)
{
    auto Server = StartServer(GetParam());
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    TCli Cli(*Server, u"Clock"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, *Server, IsSftp(GetParam()), Local.path(), true));
    ASSERT_TRUE(Server->WriteFile(u"timeslip.txt"_s, "my own notes on the time\n", BaseTime()));

    EXPECT_EQ(Cli.Compare().value(u"timeslip.txt"_s), u"Saugen"_s);
    const CliRun::TRun Auto = Cli.Run(u"--auto"_s);
    ASSERT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(ReadAll(Server->LocalPath(u"timeslip.txt"_s)), "my own notes on the time\n");
    EXPECT_EQ(ReadAll(Local.path() + u"/timeslip.txt"_s), "my own notes on the time\n");
    EXPECT_TRUE(PartFiles(Server->Root()).isEmpty()) << PartFiles(Server->Root()).join(u' ').toStdString() << Auto.Err.toStdString();
}

// Conflicts settled from the command line: named ones with --resolve, the
// rest with --prefer; a name that is no conflict stops everything.
TEST_P(SyncRecordOnServer, ConflictsAreSettledFromTheCommandLine)
{
    auto Server = StartServer(GetParam());
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    const QString L = Local.path() + u'/';
    TCli Cli(*Server, u"Settle"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, *Server, IsSftp(GetParam()), Local.path(), true));
    const QDateTime T0 = BaseTime();
    const QStringList Names{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s, u"e.txt"_s};
    for (const QString &Name : Names)
        ASSERT_TRUE(WriteLocal(Local.path(), Name, "first\n", T0));
    ASSERT_EQ(Cli.Run(u"--auto"_s).Exit, 0);

    // a, b, c changed on both sides (b newer on the server, c newer here),
    // d deleted here and changed there, e deleted there and changed here.
    const QDateTime T1 = T0.addSecs(3600);
    for (const QString &Name : {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}) {
        const bool ServerNewer = Name != u"c.txt"_s;
        ASSERT_TRUE(WriteLocal(Local.path(), Name, "mine\n", ServerNewer ? T1 : T1.addSecs(600)));
        ASSERT_TRUE(Server->WriteFile(Name, "theirs, longer\n", ServerNewer ? T1.addSecs(600) : T1));
    }
    ASSERT_TRUE(QFile::remove(L + u"d.txt"_s));
    ASSERT_TRUE(Server->WriteFile(u"d.txt"_s, "theirs, longer\n", T1));
    ASSERT_TRUE(WriteLocal(Local.path(), u"e.txt"_s, "mine, longer\n", T1));
    ASSERT_TRUE(QFile::remove(Server->LocalPath(u"e.txt"_s)));
    const QMap<QString, QByteArray> LocalBefore = Snapshot(Local.path());
    const QMap<QString, QByteArray> RemoteBefore = Snapshot(Server->Root());

    // Only open conflicts can be named, exactly as --compare prints them.
    for (const QString &Wrong : {u"nope.txt=local"_s, u"A.txt=local"_s, u"/a.txt=remote"_s}) {
        const CliRun::TRun R = CliRun::Run(
            Cli.Settings.Args({u"--password-stdin"_s, u"--auto"_s, Cli.Profile, u"--resolve"_s, Wrong}),
            Cli.Config.path(), Cli.Password);
        EXPECT_EQ(R.Exit, 2) << Wrong.toStdString() << R.Err.toStdString();
        EXPECT_TRUE(R.Err.contains(Wrong.section(u'=', 0, 0))) << R.Err.toStdString();
    }
    EXPECT_EQ(Snapshot(Local.path()), LocalBefore);
    EXPECT_EQ(Snapshot(Server->Root()), RemoteBefore);

    const auto Auto = [&](const QStringList &More) {
        return CliRun::Run(Cli.Settings.Args(QStringList{u"--password-stdin"_s, u"--auto"_s, Cli.Profile} + More),
                           Cli.Config.path(), Cli.Password);
    };
    // Named: a keeps the local version, d the server's; the others stay open.
    const CliRun::TRun Named = Auto({u"--resolve"_s, u"a.txt=local"_s, u"--resolve=d.txt=remote"_s});
    EXPECT_EQ(Named.Exit, 1) << Named.Err.toStdString();
    EXPECT_EQ(ReadAll(Server->LocalPath(u"a.txt"_s)), "mine\n");
    EXPECT_EQ(ReadAll(L + u"d.txt"_s), "theirs, longer\n");
    EXPECT_EQ(ReadAll(L + u"b.txt"_s), "mine\n");
    EXPECT_EQ(ReadAll(Server->LocalPath(u"b.txt"_s)), "theirs, longer\n");

    // The rest by their times; a version beats a deletion.
    const CliRun::TRun Newer = Auto({u"--prefer"_s, u"newer"_s});
    EXPECT_EQ(Newer.Exit, 0) << Newer.Err.toStdString() << Newer.Out.toStdString();
    EXPECT_EQ(ReadAll(L + u"b.txt"_s), "theirs, longer\n");
    EXPECT_EQ(ReadAll(Server->LocalPath(u"c.txt"_s)), "mine\n");
    EXPECT_EQ(ReadAll(Server->LocalPath(u"e.txt"_s)), "mine, longer\n");
    for (const QString &Action : Cli.Compare())
        EXPECT_EQ(Action, None);
}

namespace {

// A file system of its own, so it can be filled or made read-only; needs root.
struct TOwnMount {
    QString Path;
    bool Mounted = false;
    explicit TOwnMount(const QString &Where, const char *Options = "size=4m") : Path(Where)
    {
        QDir().mkpath(Path);
        if (::geteuid() == 0)
            Mounted = ::mount("tmpfs", QFile::encodeName(Path).constData(), "tmpfs", 0, Options) == 0;
    }
    bool Remount(unsigned long Flags) const
    {
        return ::mount("tmpfs", QFile::encodeName(Path).constData(), "tmpfs", MS_REMOUNT | Flags, "size=4m") == 0;
    }
    ~TOwnMount()
    {
        if (Mounted)
            ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
    }
};

bool FillUp(const QString &Folder)
{
    QFile Filler(Folder + u"/filler"_s);
    if (!Filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray Block(4096, 'f');
    while (Filler.write(Block) == Block.size() && Filler.flush()) {
    }
    return true;
}

QString RecordFile(const QString &StateHome)
{
    const QDir Dir(StateHome + u"/Veldrun"_s);
    const QStringList Files = Dir.entryList({u"*.sqlite"_s}, QDir::Files);
    return Files.size() == 1 ? Dir.filePath(Files.first()) : QString();
}

} // namespace

// A record that cannot be used never turns into "the newer one wins":
// --auto stops and says why, and every version stays where it was.
TEST_P(SyncRecordOnServer, AnUnusableRecordStopsAutoAndKeepsEveryVersion)
{
    enum TCure { ForgetIt, Nothing };
    const struct {
        const char *Note;
        bool NeedsRoot;
        std::function<void(const QString &File, TOwnMount &State)> Break;
        TCure Cure;
        std::function<void(TOwnMount &State)> Mend;
    } Cases[] = {
        {"deleted after --compare", false, [](const QString &F, TOwnMount &) { QFile::remove(F); }, ForgetIt, nullptr},
        {"0 bytes", false, [](const QString &F, TOwnMount &) { QFile::resize(F, 0); }, ForgetIt, nullptr},
        {"cut short", false, [](const QString &F, TOwnMount &) { QFile::resize(F, 4096 + 100); }, ForgetIt, nullptr},
        {"damaged", false,
         [](const QString &F, TOwnMount &) {
             QFile File(F);
             if (File.open(QIODevice::ReadWrite))
                 File.write(QByteArray(100, '\x5a'));
         },
         ForgetIt, nullptr},
        {"state folder read-only", true,
         [](const QString &, TOwnMount &State) { EXPECT_TRUE(State.Remount(MS_RDONLY)); }, Nothing,
         [](TOwnMount &State) { EXPECT_TRUE(State.Remount(0)); }},
        {"disk full", true, [](const QString &, TOwnMount &State) { EXPECT_TRUE(FillUp(State.Path)); }, Nothing,
         [](TOwnMount &State) { QFile::remove(State.Path + u"/filler"_s); }},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Note);
        auto Server = StartServer(GetParam());
        VELDRUN_REQUIRE_SERVER(*Server);
        QTemporaryDir Local;
        const QString L = Local.path() + u'/';
        TCli Cli(*Server, u"Lost"_s);
        TOwnMount State(Cli.Config.path() + u"/state"_s);
        if (C.NeedsRoot && !State.Mounted) {
            std::cout << "[ SKIPPED  ] " << C.Note << ": needs root" << std::endl;
            continue;
        }
        // The lock has a second home, so a read-only state folder leaves one.
        QTemporaryDir Runtime;
        const QByteArray SavedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Runtime.path()));
        const auto Restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", SavedRuntime); });
        Cli.Settings.Write(RecordProfile(Cli.Profile, *Server, IsSftp(GetParam()), Local.path(), true));
        const QDateTime T0 = BaseTime();
        for (const QString &Name : {u"edited.txt"_s, u"gone.txt"_s, u"kept.txt"_s})
            ASSERT_TRUE(WriteLocal(Local.path(), Name, "first\n", T0));
        ASSERT_EQ(Cli.Run(u"--auto"_s).Exit, 0);

        // Edited on both sides (the server's is newer), deleted here.
        ASSERT_TRUE(WriteLocal(Local.path(), u"edited.txt"_s, "mine\n", T0.addSecs(3600)));
        ASSERT_TRUE(Server->WriteFile(u"edited.txt"_s, "theirs, longer\n", T0.addSecs(7200)));
        ASSERT_TRUE(QFile::remove(L + u"gone.txt"_s));
        EXPECT_EQ(Cli.Compare().value(u"edited.txt"_s), u"Konflikt"_s);

        C.Break(RecordFile(State.Path), State);
        const CliRun::TRun Auto = Cli.Run(u"--auto"_s);
        EXPECT_EQ(Auto.Exit, 2) << Auto.Err.toStdString();
        EXPECT_TRUE(Auto.Err.contains(u"Sync-Gedächtnis"_s)) << Auto.Err.toStdString();
        EXPECT_EQ(ReadAll(L + u"edited.txt"_s), "mine\n");
        EXPECT_EQ(ReadAll(Server->LocalPath(u"edited.txt"_s)), "theirs, longer\n");
        EXPECT_FALSE(QFile::exists(L + u"gone.txt"_s)) << "a deletion is not undone";
        // The window's proposal: what might have been a conflict is one.
        const CliRun::TRun Compared = Cli.Run(u"--compare"_s);
        EXPECT_EQ(CliRun::Proposal(Compared.Out).value(u"edited.txt"_s), u"Konflikt"_s) << Compared.Err.toStdString();

        if (C.Mend)
            C.Mend(State);
        if (C.Cure == Nothing) {
            // Usable again: the record holds, the conflict stays one.
            const CliRun::TRun Again = Cli.Run(u"--auto"_s);
            EXPECT_EQ(Again.Exit, 1) << Again.Err.toStdString();
            EXPECT_EQ(ReadAll(L + u"edited.txt"_s), "mine\n");
            continue;
        }
        // Lost stays lost until the user forgets it.
        EXPECT_EQ(Cli.Run(u"--auto"_s).Exit, 2);
        const CliRun::TRun Forgot = CliRun::Run(
            Cli.Settings.Args({u"--password-stdin"_s, u"--auto"_s, Cli.Profile, u"--forget-record"_s}),
            Cli.Config.path(), Cli.Password);
        EXPECT_EQ(Forgot.Exit, 0) << Forgot.Err.toStdString();
        for (const QString &Action : Cli.Compare())
            EXPECT_EQ(Action, None);
    }
}

// Two profiles on the same trees share what they know, and a renamed
// profile keeps it.
TEST_P(SyncRecordOnServer, ProfilesOnTheSameTreesShareOneRecord)
{
    auto Server = StartServer(GetParam());
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    const QString L = Local.path() + u'/';
    QTemporaryDir Links;
    const QString Link = Links.path() + u"/site"_s;
    ASSERT_TRUE(QFile::link(Local.path(), Link));
    TCli A(*Server, u"Site"_s);
    const bool Sftp = IsSftp(GetParam());
    // The second spells the trees otherwise: through a symlink, the root with a slash.
    const QByteArray Both = RecordProfile(u"Site"_s, *Server, Sftp, Local.path(), true) +
                            RecordProfile(u"Mirror"_s, *Server, Sftp, Link + u'/', true);
    A.Settings.Write(Both);
    const QDateTime T0 = BaseTime();
    for (const QString &Name : {u"a.txt"_s, u"b.txt"_s})
        ASSERT_TRUE(WriteLocal(Local.path(), Name, "first\n", T0));
    ASSERT_EQ(A.Run(u"--auto"_s).Exit, 0);
    const auto CompareAs = [&](const QString &Profile) {
        const CliRun::TRun R = CliRun::Run(A.Settings.Args({u"--password-stdin"_s, u"--compare"_s, Profile}),
                                           A.Config.path(), A.Password);
        EXPECT_EQ(R.Exit, 0) << R.Err.toStdString();
        return CliRun::Proposal(R.Out);
    };
    for (const QString &Action : CompareAs(u"Mirror"_s))
        EXPECT_EQ(Action, None);

    // What one uploads is no conflict for the other.
    ASSERT_TRUE(WriteLocal(Local.path(), u"a.txt"_s, "edited here\n", T0.addSecs(3600)));
    ASSERT_EQ(A.Run(u"--auto"_s).Exit, 0);
    for (const QString &Action : CompareAs(u"Mirror"_s))
        EXPECT_EQ(Action, None);

    // Renamed in the settings file: a change on both sides is still a conflict.
    A.Settings.Write(QString::fromUtf8(Both).replace(u"[*Profile* Site]"_s, u"[*Profile* Renamed]"_s).toUtf8());
    ASSERT_TRUE(WriteLocal(Local.path(), u"b.txt"_s, "mine\n", T0.addSecs(3600)));
    ASSERT_TRUE(Server->WriteFile(u"b.txt"_s, "theirs, longer\n", T0.addSecs(7200)));
    EXPECT_EQ(CompareAs(u"Renamed"_s).value(u"b.txt"_s), u"Konflikt"_s);
    EXPECT_EQ(ReadAll(L + u"b.txt"_s), "mine\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRecordOnServer, ::testing::Values(skPyftpd, skVsftpd, skSshd),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

// What a daylight-saving change does to a LIST server that lists in local time:
// the measured clock offset moves by an hour, the listed times do not.
TEST(SyncRecordClock, AnHourOfClockShiftProposesNothing)
{
    TestFtpServerOptions Options;
    Options.ListOnly = true;
    TestFtpServer Server(Options);
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Local;
    TCli Cli(Server, u"Shift"_s);
    TCli Fresh(Server, u"Fresh"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, Server, false, Local.path(), true));
    Fresh.Settings.Write(RecordProfile(Fresh.Profile, Server, false, Local.path(), true));

    const QDateTime T0 = BaseTime();
    const QStringList Names{u"a.txt"_s, u"b/c.txt"_s, u"d.txt"_s};
    for (const QString &Name : Names) {
        ASSERT_TRUE(WriteLocal(Local.path(), Name, Name.toUtf8(), T0));
        ASSERT_TRUE(Server.WriteFile(Name, Name.toUtf8(), T0));
    }
    for (const QString &Action : Cli.Compare())
        EXPECT_EQ(Action, None);

    // The server's clock goes an hour ahead; its files keep their listed times.
    ASSERT_TRUE(Server.RestartWithClockShift(3600)) << Server.Error().toStdString();
    for (const QString &Name : Names)
        ASSERT_TRUE(SetMTime(Server.LocalPath(Name), T0.addSecs(-3600)));

    const CliRun::TRun Shifted = Cli.Run(u"--compare"_s);
    ASSERT_EQ(Shifted.Exit, 0) << Shifted.Err.toStdString();
    EXPECT_TRUE(Shifted.Err.contains(u"Zeitversatz: L = R\u201360 min"_s)) << Shifted.Err.toStdString();
    for (const QString &Name : Names)
        EXPECT_EQ(CliRun::Proposal(Shifted.Out).value(Name), None) << Name.toStdString();
    // Without a record the same trees look changed by an hour.
    const QMap<QString, QString> Unknown = Fresh.Compare();
    for (const QString &Name : Names)
        EXPECT_EQ(Unknown.value(Name), u"Pumpen"_s) << Name.toStdString();
}

// With deletions carried over, a root that is missing, or empty by mistake,
// must not wipe out the other side.
TEST(SyncRecordSafety, AMissingOrEmptiedRootDeletesNothing)
{
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    QTemporaryDir Parent;
    const QString Root = Parent.path() + u"/site"_s;
    TCli Cli(Server, u"Safe"_s);
    Cli.Settings.Write(RecordProfile(Cli.Profile, Server, false, Root, true));
    const QDateTime T0 = BaseTime();
    for (int I = 0; I < 12; ++I)
        ASSERT_TRUE(WriteLocal(Root, u"f%1.txt"_s.arg(I), "x\n", T0));
    ASSERT_EQ(Cli.Run(u"--auto"_s).Exit, 0);
    const QMap<QString, QByteArray> Remote = Snapshot(Server.Root());
    ASSERT_EQ(Remote.size(), 12);

    // The local root is gone (a drive not mounted): refused before any proposal.
    ASSERT_TRUE(QDir().rename(Root, Parent.path() + u"/elsewhere"_s));
    const CliRun::TRun Missing = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Missing.Exit, 2) << Missing.Err.toStdString();
    EXPECT_EQ(Snapshot(Server.Root()), Remote);

    // The local root is there but empty: every file looks deleted here, and the
    // emptied side stops the run before any count is weighed.
    ASSERT_TRUE(QDir().mkpath(Root));
    const CliRun::TRun Emptied = Cli.Run(u"--auto"_s);
    EXPECT_EQ(Emptied.Exit, 2) << Emptied.Err.toStdString();
    EXPECT_TRUE(Emptied.Err.contains(u"Die lokale Seite sieht geleert aus"_s)) << Emptied.Err.toStdString();
    EXPECT_EQ(Snapshot(Server.Root()), Remote);

    // The local files are back, the server's folder is gone: nothing is deleted here.
    ASSERT_TRUE(QDir(Root).removeRecursively());
    ASSERT_TRUE(QDir().rename(Parent.path() + u"/elsewhere"_s, Root));
    const QString Moved = Server.Root() + u"_moved"_s;
    ASSERT_TRUE(QDir().rename(Server.Root(), Moved));
    const CliRun::TRun NoRemote = Cli.Run(u"--auto"_s);
    EXPECT_EQ(NoRemote.Exit, 2) << NoRemote.Err.toStdString();
    EXPECT_EQ(Snapshot(Root).size(), 12);
    ASSERT_TRUE(QDir().rename(Moved, Server.Root()));
}
