// The headless command line as a user runs it: the real program, without any
// display, against real servers, in two time zones.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <QDirIterator>
#include <QElapsedTimer>

#include "Bib.h"
#include "ProfileLock.h"

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

using CliRun::TRun;

// Known host keys of the throw-away sshd instances and the password key must
// not reach the real user's configuration.
QString UserConfig()
{
    // A function-local static, so the folder is created on the first call, shared by every run in
    // this test process, and removed only when the process exits.
    static QTemporaryDir Dir;
    return Dir.path();
}

QProcessEnvironment HeadlessEnv(const QString &Tz)
{
    // Gives the same shared configuration folder as RunVeldrun. It is used where the test starts
    // the process itself, so it knows the process id and can send signals. An empty Tz is passed
    // through unchanged.
    return CliRun::Environment(UserConfig(), Tz);
}

TRun RunVeldrun(const QStringList &Args, const QByteArray &Stdin = QByteArray(), const QString &Tz = QString())
{
    // With the defaults the program gets empty standard input and an empty time zone. The
    // no-password cases rely on that empty input.
    return CliRun::Run(Args, UserConfig(), Stdin, Tz);
}

// File lines of --compare: path -> action.
QMap<QString, QString> ProposalOf(const QString &Out)
{
    // Summary lines start with '#' and are skipped. Only lines of exactly six tab-separated fields
    // count, with field 0 the action and field 1 the path. For example, "Saugen\ta.txt\t…" with
    // six fields gives {"a.txt": "Saugen"}. If a path repeats, the later line wins.
    QMap<QString, QString> Map;
    for (const QString &Line : Out.split(u'\n', Qt::SkipEmptyParts)) {
        if (Line.startsWith(u'#'))
            continue;
        const QStringList Fields = Line.split(u'\t');
        if (Fields.size() == 6)
            Map[Fields[1]] = Fields[0];
    }
    return Map;
}

// Each instance is a fresh temporary folder, removed when the instance is destroyed. Write
// replaces Veldrun.ini in it, and Args puts --settings-dir ahead of the given options.
class SettingsDir {
public:
    QTemporaryDir Dir;
    void Write(const QByteArray &Ini)
    {
        QFile F(Dir.path() + u"/Veldrun.ini"_s);
        // A fatal assertion here leaves only Write, not the calling test, so the test goes on and
        // fails later on the missing file.
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Ini);
    }
    QStringList Args(const QStringList &More) const { return QStringList{u"--settings-dir"_s, Dir.path()} + More; }
};

// --help must exit 0 and name each listed option. Every malformed command line must exit 2 with a
// one-line error that points to --help.
TEST(CommandLine, HelpAndUsageErrors)
{
    const TRun Help = RunVeldrun({u"--help"_s});
    EXPECT_EQ(Help.Exit, 0);
    for (const char *Option : {"--list", "--compare", "--auto", "--settings-dir", "--password-stdin", "--max-delete", "--connections", "Löschschutz", "--help",
                               "--resolve", "--prefer", "--forget-record"})
        EXPECT_TRUE(Help.Out.contains(QString::fromUtf8(Option))) << Option;

    // The cases are: a mode without a profile, an empty profile, an unknown option, two modes, no
    // mode, a stray argument, --settings-dir without a value, 0 and 9 connections (the cancel test
    // runs with 1), a non-numeric count, options only allowed with --compare or --auto given to
    // --list, a --resolve without '=', with an unknown side or an empty path, the same path
    // resolved twice, an unknown or repeated --prefer, and --forget-record given a value.
    const QList<QStringList> Wrong = {
        {u"--compare"_s},
        {u"--auto"_s, u""_s},
        {u"--bogus"_s},
        {u"--list"_s, u"--compare"_s, u"X"_s},
        {u"--password-stdin"_s},
        {u"--list"_s, u"stray"_s},
        {u"--settings-dir"_s},
        {u"--connections"_s, u"0"_s, u"--compare"_s, u"X"_s},
        {u"--connections"_s, u"9"_s, u"--auto"_s, u"X"_s},
        {u"--connections=zwei"_s, u"--auto"_s, u"X"_s},
        {u"--connections"_s, u"2"_s, u"--list"_s},
        {u"--resolve"_s, u"a.txt"_s, u"--auto"_s, u"X"_s},
        {u"--resolve"_s, u"a.txt=both"_s, u"--auto"_s, u"X"_s},
        {u"--resolve"_s, u"=local"_s, u"--auto"_s, u"X"_s},
        {u"--resolve=a=local"_s, u"--resolve"_s, u"a=remote"_s, u"--auto"_s, u"X"_s},
        {u"--resolve"_s, u"a.txt=local"_s, u"--list"_s},
        {u"--prefer"_s, u"older"_s, u"--auto"_s, u"X"_s},
        {u"--prefer"_s, u"local"_s, u"--prefer"_s, u"remote"_s, u"--auto"_s, u"X"_s},
        {u"--prefer"_s, u"newer"_s},
        {u"--forget-record"_s, u"--list"_s},
        {u"--forget-record=ja"_s, u"--compare"_s, u"X"_s},
    };
    for (const QStringList &Args : Wrong) {
        const TRun Run = RunVeldrun(Args);
        EXPECT_EQ(Run.Exit, 2) << Args.join(u' ').toStdString();
        // After trimming, zero newlines means the error text is exactly one line.
        EXPECT_EQ(Run.Err.trimmed().count(u'\n'), 0) << Run.Err.toStdString();
        EXPECT_TRUE(Run.Err.contains(u"--help"_s));
    }
}

TEST(CommandLine, ListsProfilesAndRefusesUnknownOnes)
{
    SettingsDir Settings;
    // The section headers differ in case ("Profile" and "PROFILE"), and both must be listed. The
    // global section and its Last Profile entry must not show up.
    Settings.Write("[*Global*]\nLast Profile=b\n[*Profile* Zeta]\nFTP Server=x\n[*PROFILE* alpha]\n"
                   "FTP Server=y\n");
    const TRun List = RunVeldrun(Settings.Args({u"--list"_s}));
    EXPECT_EQ(List.Exit, 0) << List.Err.toStdString();
    // "alpha" comes before "Zeta", so the order ignores case. Plain byte order would put 'Z'
    // first.
    EXPECT_EQ(List.Out, u"alpha\nZeta\n"_s);

    // An unknown profile is a usage error, and nothing may reach standard output.
    const TRun Unknown = RunVeldrun(Settings.Args({u"--compare"_s, u"nope"_s}));
    EXPECT_EQ(Unknown.Exit, 2);
    EXPECT_TRUE(Unknown.Out.isEmpty());

    const TRun NoDir = RunVeldrun({u"--settings-dir"_s, Settings.Dir.path() + u"/missing"_s, u"--list"_s});
    EXPECT_EQ(NoDir.Exit, 2);
}

// Tz is a zone name handed to the program. The test-name generator looks only at its first
// character.
struct TCliCase {
    TServerKind Kind;
    const char *Tz;
};

class CommandLineOnServer : public ::testing::TestWithParam<TCliCase> {};

TEST_P(CommandLineOnServer, CompareAutoCompareIsIdempotent)
{
    const TCliCase Case = GetParam();
    auto Server = StartServer(Case.Kind);
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    // The returned tree gives Expected (path to action) and EitherWay, the paths whose direction
    // is not fixed.
    const TTree Tree = MakeMixedTree(Local.path(), *Server);
    SettingsDir Settings;
    Settings.Write(ProfileIni(u"Mixed Tree"_s, *Server, IsSftp(Case.Kind), Local.path()));
    // --password-stdin reads one line, so the password ends with a newline.
    const QByteArray Password = Server->Password().toUtf8() + '\n';
    const QString Tz = QString::fromLatin1(Case.Tz);

    const TRun First = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--compare"_s, u"Mixed Tree"_s}),
                                  Password, Tz);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    // Paths in EitherWay may get either action. They are removed first, so the remaining proposal
    // must equal Expected exactly, with nothing extra.
    QMap<QString, QString> Proposal = ProposalOf(First.Out);
    for (const QString &Name : Tree.EitherWay) {
        EXPECT_TRUE(Proposal.value(Name) == u"Pumpen"_s || Proposal.value(Name) == u"Saugen"_s) << Name.toStdString();
        Proposal.remove(Name);
    }
    EXPECT_EQ(Proposal, Tree.Expected) << First.Err.toStdString();
    EXPECT_TRUE(First.Out.contains(u"# Pumpen\t"_s));
    // The protocol log goes to standard error with the log pane's markers.
    EXPECT_TRUE(First.Err.contains(u"A Lokale Ordner lesen"_s)) << First.Err.toStdString();
    // The log is on standard error, and the password must never appear in it.
    EXPECT_FALSE(First.Err.contains(Server->Password())) << "password in the log";

    const TRun Auto = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"Mixed Tree"_s}), Password, Tz);
    ASSERT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(Snapshot(Local.path()), Snapshot(Server->Root()));
    // Modification times may differ by at most 60 s. A one-hour slip in the Berlin zone (3600 s)
    // would fail this.
    EXPECT_LE(qAbs(MTime(Local.path() + u"/remote_newer.txt"_s) - MTime(Server->LocalPath(u"remote_newer.txt"_s))), 60);

    const TRun Again = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--compare"_s, u"Mixed Tree"_s}),
                                  Password, Tz);
    ASSERT_EQ(Again.Exit, 0) << Again.Err.toStdString();
    // A second comparison right after --auto must find nothing to do. Every file line then carries
    // the middle dot, which stands for no action.
    EXPECT_TRUE(Again.Err.contains(u"Alle Dateien sind synchron."_s)) << Again.Out.toStdString();
    for (const QString &Action : ProposalOf(Again.Out))
        EXPECT_EQ(Action, u"\u00B7"_s) << Again.Out.toStdString();
}

// Eleven cases: five server kinds in both zones, and two more servers only in Berlin and one only
// in UTC.
INSTANTIATE_TEST_SUITE_P(
    Servers, CommandLineOnServer,
    ::testing::Values(TCliCase{skPyftpd, "UTC"}, TCliCase{skPyftpd, "Europe/Berlin"},
                      TCliCase{skPyftpdList, "UTC"}, TCliCase{skPyftpdList, "Europe/Berlin"},
                      TCliCase{skVsftpd, "UTC"}, TCliCase{skVsftpd, "Europe/Berlin"}, TCliCase{skSshd, "UTC"},
                      TCliCase{skSshd, "Europe/Berlin"}, TCliCase{skPureFtpd, "Europe/Berlin"},
                      TCliCase{skProftpd, "Europe/Berlin"}, TCliCase{skInetutils, "UTC"}),
    [](const auto &Info) {
        // "UTC"[0] is 'U' and gives "_UTC", while "Europe/Berlin" gives "_Berlin". Any other zone
        // is named by this one test.
        return std::string(KindName(Info.param.Kind)) + (Info.param.Tz[0] == 'U' ? "_UTC" : "_Berlin");
    });

TEST(CommandLineExit, AutoReportsFailuresCancelAndConnectErrors)
{
    // vsftpd serves as its own user, so a file of root's with mode 000 is one
    // it lists but cannot send.
    auto Server = StartServer(skVsftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    SettingsDir Settings;
    // The false argument makes this a plain FTP profile.
    Settings.Write(ProfileIni(u"P"_s, *Server, false, Local.path()));
    const QByteArray Password = Server->Password().toUtf8() + '\n';

    // Wrong password: nothing could be compared.
    const TRun Wrong = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}), "wrong\n");
    EXPECT_EQ(Wrong.Exit, 2);
    EXPECT_TRUE(Wrong.Err.contains(u"Verbindungsaufbau fehlgeschlagen"_s)) << Wrong.Err.toStdString();
    // No password at all and no terminal to ask on.
    EXPECT_EQ(RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--compare"_s, u"P"_s})).Exit, 2);

    // A download the server refuses fails: exit 1.
    Server->WriteFile(u"blocked.txt"_s, "remote");
    const QByteArray Blocked = QFile::encodeName(Server->LocalPath(u"blocked.txt"_s));
    // Changing the owner to root needs the test itself to run as root. The assertion stops the
    // test otherwise.
    ASSERT_EQ(::chown(Blocked.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(Blocked.constData(), 0), 0);
    Server->WriteFile(u"fine.txt"_s, "fine");
    // One download fails and another succeeds. That mix gives exit 1, and "Saugen" marks the
    // download of fine.txt.
    const TRun Failed = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}), Password);
    EXPECT_EQ(Failed.Exit, 1) << Failed.Err.toStdString();
    EXPECT_TRUE(Failed.Out.contains(u"Saugen\tfine.txt\tOK"_s)) << Failed.Out.toStdString();
    EXPECT_TRUE(Failed.Err.contains(u"Übertragung mit 1 Fehler abgeschlossen."_s)) << Failed.Err.toStdString();
    EXPECT_FALSE(QFile::exists(Local.path() + u"/blocked.txt"_s));
    // The unreadable file is removed so the cancel run below does not fail on it again.
    QFile::remove(Server->LocalPath(u"blocked.txt"_s));

    // Ctrl+C while the work is being done: exit 3.
    for (int i = 0; i < 400; ++i)
        WriteLocal(Local.path(), u"many/f%1.txt"_s.arg(i), QByteArray(20000, 'm'));
    QProcess P;
    P.setProcessEnvironment(HeadlessEnv(QString()));
    P.start(QStringLiteral(VELDRUN_EXE), Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}));
    ASSERT_TRUE(P.waitForStarted(10000));
    P.write(Password);
    P.closeWriteChannel();
    QByteArray Err;
    // Standard error is read in 100 ms steps until the remote-reading message appears. The loop
    // also ends if the process exits first.
    while (!Err.contains("Remote-Ordner werden gelesen") && P.state() == QProcess::Running) {
        P.waitForReadyRead(100);
        Err += P.readAllStandardError();
    }
    ::kill(pid_t(P.processId()), SIGINT);
    // Cancelling with SIGINT must end the run with exit 3 and the cancel marker in the log.
    ASSERT_TRUE(P.waitForFinished(60000));
    Err += P.readAllStandardError();
    EXPECT_EQ(P.exitCode(), 3) << Err.toStdString();
    EXPECT_TRUE(Err.contains("ABBRUCH ANGEFORDERT"));
}


// ---- never act on a wrong picture -------------------------------------------

// Every file below Root, relative path -> content.
QMap<QString, QByteArray> Files(const QString &Root)
{
    QMap<QString, QByteArray> Map;
    // Hidden files and files in subfolders are included. Folders are not entries, so an empty
    // folder does not show.
    QDirIterator It(Root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        Map[QDir(Root).relativeFilePath(Path)] = ReadAll(Path);
    }
    return Map;
}

// Delete Remote=1 lets a comparison propose deleting server files that are missing locally. The
// Sftp flag chooses the FTP Security value.
QByteArray DeleteRemoteProfile(const QString &Name, TestServer &Server, bool Sftp, const QString &LocalRoot)
{
    return (u"[*Profile* "_s + Name + u"]\nFTP Server="_s + Server.Server() + u"\nUser Name="_s + Server.User() +
            u"\nFTP Security="_s + (Sftp ? u"SFTP"_s : u"FTP"_s) + u"\nLocal Root="_s + LocalRoot +
            u"\nRemote Root="_s + Server.RemoteRoot() + u"\nDelete Remote=1\nTest Filename=\n"_s)
        .toUtf8();
}

TEST(CommandLineRefuses, MissingLocalRootDeletesNothingOnTheServer)
{
    auto Server = StartServer(skVsftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    // Twelve pages, all of which Delete Remote would remove if the local root looked empty.
    for (int i = 0; i < 12; ++i)
        Server->WriteFile(u"site/page%1.html"_s.arg(i), "page " + QByteArray::number(i));
    const auto Before = Files(Server->Root());
    QTemporaryDir Local;
    // Creates an empty file named "plain", so one case below gives a file where the root folder
    // should be.
    QFile(Local.path() + u"/plain"_s).open(QIODevice::WriteOnly);
    const QByteArray Password = Server->Password().toUtf8() + '\n';

    // A mistyped path, an unmounted disk, a file where the folder should be.
    for (const QString &Root : QStringList{Local.path() + u"/typo"_s, Local.path() + u"/plain"_s}) {
        SettingsDir Settings;
        Settings.Write(DeleteRemoteProfile(u"P"_s, *Server, false, Root));
        for (const char *Mode : {"--compare", "--auto"}) {
            const TRun Run =
                RunVeldrun(Settings.Args({u"--password-stdin"_s, QString::fromLatin1(Mode), u"P"_s}), Password);
            EXPECT_EQ(Run.Exit, 2) << Mode << Run.Err.toStdString();
            EXPECT_TRUE(Run.Out.isEmpty()) << Run.Out.toStdString();
            EXPECT_TRUE(Run.Err.contains(u"Vergleich nicht möglich: Der lokale Stammordner \u201E"_s + Root))
                << Run.Err.toStdString();
            // No deletion may even be logged.
            EXPECT_FALSE(Run.Err.contains(u"Löschen Remote"_s));
        }
    }
    // The server tree must be byte-for-byte as before.
    EXPECT_EQ(Files(Server->Root()), Before);
}

TEST(CommandLineRefuses, RemoteRootThatCannotBeListed)
{
    auto Server = StartServer(skSshd);
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    WriteLocal(Local.path(), u"a.txt"_s, "a");
    SettingsDir Settings;
    QByteArray Ini = DeleteRemoteProfile(u"P"_s, *Server, true, Local.path());
    // Every occurrence of the remote root's bytes in the profile is given the "missing/" suffix,
    // so the server has no such folder.
    Ini.replace(Server->RemoteRoot().toUtf8(), QByteArray(Server->RemoteRoot().toUtf8() + "missing/"));
    Settings.Write(Ini);
    const TRun Run = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}),
                                Server->Password().toUtf8() + '\n');
    EXPECT_EQ(Run.Exit, 2) << Run.Err.toStdString();
    EXPECT_TRUE(Run.Err.contains(u"Der Remote-Stammordner \u201E"_s + Server->RemoteRoot() + u"missing/\u201C"_s))
        << Run.Err.toStdString();
    // The local file must not be uploaded into a newly created folder.
    EXPECT_FALSE(QFile::exists(Server->LocalPath(u"missing/a.txt"_s)));
}

TEST(CommandLineRefuses, MassDeletionNeedsAPersonOrALimit)
{
    auto Server = StartServer(skPyftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    for (int i = 0; i < 12; ++i)
        Server->WriteFile(u"old%1.txt"_s.arg(i), "old");
    Server->WriteFile(u"kept.txt"_s, "kept");
    // Same content and the server's modification time, so kept.txt is in sync. Only the twelve old
    // files would be deleted.
    WriteLocal(Local.path(), u"kept.txt"_s, "kept", QFileInfo(Server->LocalPath(u"kept.txt"_s)).lastModified());
    const auto Before = Files(Server->Root());
    SettingsDir Settings;
    Settings.Write(DeleteRemoteProfile(u"P"_s, *Server, false, Local.path()));
    const QByteArray Password = Server->Password().toUtf8() + '\n';

    // 12 of 13 server files would go: the guard stops the run.
    const TRun Guarded = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}), Password);
    EXPECT_EQ(Guarded.Exit, 2) << Guarded.Err.toStdString();
    EXPECT_TRUE(Guarded.Err.contains(u"Löschschutz: Der Lauf würde auf dem Server 12 von 13 Dateien löschen."_s))
        << Guarded.Err.toStdString();
    EXPECT_EQ(Files(Server->Root()), Before);

    // A fixed limit replaces the half rule, both ways.
    const TRun Limited =
        RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--max-delete"_s, u"11"_s, u"--auto"_s, u"P"_s}), Password);
    EXPECT_EQ(Limited.Exit, 2) << Limited.Err.toStdString();
    EXPECT_TRUE(Limited.Err.contains(u"mehr als die erlaubten 11 (--max-delete)"_s)) << Limited.Err.toStdString();
    EXPECT_EQ(Files(Server->Root()), Before);

    const TRun Allowed =
        RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--max-delete=12"_s, u"--auto"_s, u"P"_s}), Password);
    EXPECT_EQ(Allowed.Exit, 0) << Allowed.Err.toStdString();
    EXPECT_EQ(Files(Server->Root()).keys(), QStringList{u"kept.txt"_s});

    // --max-delete with --compare, and a negative limit, both end with exit 2.
    EXPECT_EQ(RunVeldrun(Settings.Args({u"--max-delete"_s, u"3"_s, u"--compare"_s, u"P"_s})).Exit, 2);
    EXPECT_EQ(RunVeldrun(Settings.Args({u"--max-delete"_s, u"-1"_s, u"--auto"_s, u"P"_s})).Exit, 2);
}

TEST(CommandLineRefuses, NoPasswordAndNoWayToAsk)
{
    SettingsDir Settings;
    QTemporaryDir Local;
    // Port 1 on the loopback address is never contacted. The run must stop at the missing password
    // first.
    Settings.Write(QByteArray("[*Profile* P]\nFTP Server=127.0.0.1:1\nUser Name=u\nLocal Root=") +
                   Local.path().toUtf8() + "\n");
    for (const char *Mode : {"--compare", "--auto"}) {
        const TRun Run = RunVeldrun(Settings.Args({u"--password-stdin"_s, QString::fromLatin1(Mode), u"P"_s}));
        EXPECT_EQ(Run.Exit, 2);
        // The whole of standard error must be exactly this one line.
        EXPECT_EQ(Run.Err, u"Kein Passwort angegeben.\n"_s);
    }
}

TEST(CommandLineRefuses, UnreadableFoldersOnEitherSideAreLeftAloneAndExitOne)
{
    auto Server = StartServer(skVsftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    const QDateTime T0 = BaseTime();
    // Remote: a folder the server user cannot read, newer than the local copy
    // that would otherwise be uploaded over it.
    Server->WriteFile(u"shut/new.txt"_s, "newer remote", T0.addSecs(3600));
    // Local: a folder the program cannot read, whose server copies
    // "Delete Remote" would otherwise delete.
    Server->WriteFile(u"mine/keep.txt"_s, "server copy", T0);
    QTemporaryDir Local;
    WriteLocal(Local.path(), u"shut/new.txt"_s, "older local", T0);
    WriteLocal(Local.path(), u"mine/keep.txt"_s, "local copy", T0);
    WriteLocal(Local.path(), u"fine.txt"_s, "fine", T0);
    ::chmod(QFile::encodeName(Server->LocalPath(u"shut"_s)).constData(), 0);
    ASSERT_EQ(::chown(QFile::encodeName(Server->LocalPath(u"shut"_s)).constData(), 0, 0), 0);
    const QByteArray LocalShut = QFile::encodeName(Local.path() + u"/mine"_s);
    ::chmod(LocalShut.constData(), 0);
    // Taken after the permissions are set, so Files reads the folder as root.
    const auto Before = Files(Server->Root());

    // The program runs as the server's user, so mode 000 shuts it out locally too.
    const struct passwd *Pw = ::getpwnam(Server->User().toUtf8().constData());
    ASSERT_NE(Pw, nullptr);
    SettingsDir Settings;
    Settings.Write(DeleteRemoteProfile(u"P"_s, *Server, false, Local.path()));
    // The program runs as the server's user, so it needs to own the local root, the settings
    // folder and the files it must read. "mine" stays root's with mode 0.
    for (const QString &Path : QStringList{Local.path(), Settings.Dir.path()})
        ASSERT_EQ(::chown(QFile::encodeName(Path).constData(), Pw->pw_uid, Pw->pw_gid), 0);
    ASSERT_EQ(::chown(QFile::encodeName(Local.path() + u"/fine.txt"_s).constData(), Pw->pw_uid, Pw->pw_gid), 0);
    ASSERT_EQ(::chown(QFile::encodeName(Settings.Dir.path() + u"/Veldrun.ini"_s).constData(), Pw->pw_uid, Pw->pw_gid), 0);
    const uid_t Uid = Pw->pw_uid;
    const gid_t Gid = Pw->pw_gid;
    // The group list and group are dropped before the user id, because after setuid the child can
    // no longer change them. Exit 99 marks a failed drop. HOME and the XDG folders point into the
    // settings folder, where that user can write.
    auto AsUser = [&](const QStringList &Args) {
        QProcess P;
        QProcessEnvironment Env = HeadlessEnv(QString());
        Env.insert(u"XDG_CONFIG_HOME"_s, Settings.Dir.path() + u"/config"_s);
        Env.insert(u"XDG_STATE_HOME"_s, Settings.Dir.path() + u"/state"_s);
        Env.insert(u"HOME"_s, Settings.Dir.path());
        P.setProcessEnvironment(Env);
        P.setChildProcessModifier([Uid, Gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Gid) != 0 || ::setuid(Uid) != 0)
                ::_exit(99);
        });
        P.start(QStringLiteral(VELDRUN_EXE), Settings.Args(Args));
        P.waitForStarted(10000);
        P.write(Server->Password().toUtf8() + '\n');
        P.closeWriteChannel();
        P.waitForFinished(120000);
        // Built in the order Exit, Out, Err. If the start failed, the exit code and empty outputs
        // show up in the checks below.
        return TRun{P.exitCode(), QString::fromUtf8(P.readAllStandardOutput()),
                    QString::fromUtf8(P.readAllStandardError())};
    };

    const TRun Compare = AsUser({u"--password-stdin"_s, u"--compare"_s, u"P"_s});
    // The unreadable folders make the result incomplete, so exit 1. fine.txt, which exists only
    // locally, is proposed as "Pumpen" (upload). Both shut-out paths get the middle dot and are
    // named on standard error with their side.
    EXPECT_EQ(Compare.Exit, 1) << Compare.Err.toStdString();
    const QMap<QString, QString> Proposal = ProposalOf(Compare.Out);
    EXPECT_EQ(Proposal.value(u"fine.txt"_s), u"Pumpen"_s) << Compare.Out.toStdString();
    EXPECT_EQ(Proposal.value(u"shut/new.txt"_s), u"\u00B7"_s) << Compare.Out.toStdString();
    EXPECT_EQ(Proposal.value(u"mine/keep.txt"_s), u"\u00B7"_s) << Compare.Out.toStdString();
    EXPECT_TRUE(Compare.Err.contains(u"lokal: "_s + Local.path() + u"/mine/"_s)) << Compare.Err.toStdString();
    EXPECT_TRUE(Compare.Err.contains(u"Server: "_s + Server->RemoteRoot() + u"shut/"_s)) << Compare.Err.toStdString();

    const TRun Auto = AsUser({u"--password-stdin"_s, u"--auto"_s, u"P"_s});
    ::chmod(QFile::encodeName(Server->LocalPath(u"shut"_s)).constData(), 0755);
    ::chmod(LocalShut.constData(), 0755);
    EXPECT_EQ(Auto.Exit, 1) << Auto.Err.toStdString();
    EXPECT_TRUE(Auto.Out.contains(u"Pumpen\tfine.txt\tOK"_s)) << Auto.Out.toStdString();
    QMap<QString, QByteArray> After = Files(Server->Root());
    // Only the upload of fine.txt may change the server. keep.txt must not be deleted, and
    // shut/new.txt must not be overwritten.
    After.remove(u"fine.txt"_s);
    EXPECT_EQ(After, Before);
}

TEST(CommandLineCancel, SigtermOnAFrozenLinkEndsAtOnce)
{
    auto Server = StartServer(skSshd);
    VELDRUN_REQUIRE_SERVER(*Server);
    TestFreezeProxy Proxy(Server->Port());
    VELDRUN_REQUIRE_SERVER(Proxy);
    // The program connects through the proxy's port, so the sshd host key has to be trusted under
    // that port too.
    static_cast<TestSshd &>(*Server).TrustInUserKnownHosts(Proxy.Port());
    QTemporaryDir Local;
    // 64 << 20 is 67,108,864 bytes, large enough that the upload is still running when the link
    // freezes.
    WriteLocal(Local.path(), u"big.bin"_s, QByteArray(64 << 20, 'b'));
    WriteLocal(Local.path(), u"later.txt"_s, "later");
    SettingsDir Settings;
    QByteArray Ini = DeleteRemoteProfile(u"P"_s, *Server, true, Local.path());
    // The profile is aimed at the proxy instead of the server.
    Ini.replace(Server->Server().toUtf8(), Proxy.Server().toUtf8());
    Settings.Write(Ini);

    QProcess P;
    P.setProcessEnvironment(HeadlessEnv(QString()));
    // One connection, so later.txt is surely still waiting when the link freezes.
    P.start(QStringLiteral(VELDRUN_EXE),
            Settings.Args({u"--password-stdin"_s, u"--connections"_s, u"1"_s, u"--auto"_s, u"P"_s}));
    ASSERT_TRUE(P.waitForStarted(10000));
    P.write(Server->Password().toUtf8() + '\n');
    P.closeWriteChannel();
    QByteArray Err;
    while (!Err.contains("Upload") && P.state() == QProcess::Running) {
        P.waitForReadyRead(100);
        Err += P.readAllStandardError();
    }
    // The proxy stops forwarding mid-transfer. The 500 ms pause lets the program block on the
    // stalled link before the signal.
    Proxy.Freeze();
    QThread::msleep(500);
    QElapsedTimer Clock;
    Clock.start();
    ::kill(pid_t(P.processId()), SIGTERM);
    // Far below the stall limit of 60 s: the cancel itself ended the wait.
    ASSERT_TRUE(P.waitForFinished(30000)) << Err.toStdString();
    // The elapsed time is only printed, not checked.
    std::printf("SIGTERM on a frozen SFTP link: ended after %lld ms\n", static_cast<long long>(Clock.elapsed()));
    Err += P.readAllStandardError();
    EXPECT_EQ(P.exitCode(), 3) << Err.toStdString();
    EXPECT_TRUE(Err.contains("ABBRUCH ANGEFORDERT"));
    // The file queued behind the frozen upload must never be sent.
    EXPECT_FALSE(QFile::exists(Server->LocalPath(u"later.txt"_s)));
}

TEST(CommandLineRefuses, ASecondRunOfTheProfileIsRefused)
{
    SettingsDir Settings;
    QTemporaryDir Local;
    Settings.Write(QByteArray("[*Profile* Site]\nFTP Server=127.0.0.1:1\nUser Name=u\nLocal Root=") +
                   Local.path().toUtf8() + "\n");
    // What the first run holds, taken here in the program's state folder by
    // another profile on the same trees.
    const QByteArray State = qgetenv("XDG_STATE_HOME");
    // The lock is computed from XDG_STATE_HOME, so the test points it at the same state folder the
    // program uses. The old value is put back before the assertion, so it is restored even when
    // the lock is not taken.
    qputenv("XDG_STATE_HOME", QFile::encodeName(UserConfig() + u"/state"_s));
    THomeProfile Other;
    Other.Name = u"Andere"_s;
    Other.Server = u"127.0.0.1:1"_s;
    Other.User = u"u"_s;
    // The name differs but server, user and local root match, so the program must treat this as a
    // clash. The trailing slash does not keep them apart.
    Other.LocalRoot = Local.path() + u"/"_s;
    // The lock stays held until the end of the test, across the second run.
    TProfileLock First;
    const bool Held = First.Acquire(Other) == TProfileLock::lrTaken;
    qputenv("XDG_STATE_HOME", State);
    ASSERT_TRUE(Held);
    // The profile is named "site" in lower case. The refusal still names "Site", so the lookup
    // ignores case.
    const TRun Second = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"site"_s}), "pw\n");
    EXPECT_EQ(Second.Exit, 2);
    EXPECT_EQ(Second.Err, u"Profil wird gerade verwendet: Das Profil \u201ESite\u201C wird gerade von einem anderen "
                          u"Veldrun-Vorgang abgeglichen. Bitte warten Sie, bis er fertig ist.\n"_s);
}

} // namespace
