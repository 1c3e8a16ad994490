// The headless command line as a user runs it: the real program, without any
// display, against real servers, in two time zones.

#include "../sync/EngineFixture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

struct TRun {
    int Exit = -1;
    QString Out;
    QString Err;
};

QProcessEnvironment HeadlessEnv(const QString &Tz)
{
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // No display of any kind: these modes must not need one.
    Env.remove(u"DISPLAY"_s);
    Env.remove(u"WAYLAND_DISPLAY"_s);
    Env.remove(u"QT_QPA_PLATFORM"_s);
    Env.remove(u"VELDRUN_HOME"_s);
    // Known host keys of the throw-away sshd instances and the password key
    // must not reach the real user's configuration.
    static QTemporaryDir UserConfig;
    Env.insert(u"XDG_CONFIG_HOME"_s, UserConfig.path());
    if (!Tz.isEmpty())
        Env.insert(u"TZ"_s, Tz);
    return Env;
}

TRun RunVeldrun(const QStringList &Args, const QByteArray &Stdin = QByteArray(), const QString &Tz = QString())
{
    QProcess P;
    P.setProcessEnvironment(HeadlessEnv(Tz));
    P.start(QStringLiteral(VELDRUN_EXE), Args);
    TRun Run;
    if (!P.waitForStarted(10000))
        return Run;
    P.write(Stdin);
    P.closeWriteChannel();
    P.waitForFinished(300000);
    Run.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    Run.Out = QString::fromUtf8(P.readAllStandardOutput());
    Run.Err = QString::fromUtf8(P.readAllStandardError());
    return Run;
}

// File lines of --compare: path -> action.
QMap<QString, QString> ProposalOf(const QString &Out)
{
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

class SettingsDir {
public:
    QTemporaryDir Dir;
    void Write(const QByteArray &Ini)
    {
        QFile F(Dir.path() + u"/Veldrun.ini"_s);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Ini);
    }
    QStringList Args(const QStringList &More) const { return QStringList{u"--settings-dir"_s, Dir.path()} + More; }
};

TEST(CommandLine, HelpAndUsageErrors)
{
    const TRun Help = RunVeldrun({u"--help"_s});
    EXPECT_EQ(Help.Exit, 0);
    for (const char *Option : {"--list", "--compare", "--auto", "--settings-dir", "--password-stdin", "--help"})
        EXPECT_TRUE(Help.Out.contains(QLatin1String(Option))) << Option;

    const QList<QStringList> Wrong = {
        {u"--compare"_s},
        {u"--auto"_s, u""_s},
        {u"--bogus"_s},
        {u"--list"_s, u"--compare"_s, u"X"_s},
        {u"--password-stdin"_s},
        {u"--list"_s, u"stray"_s},
        {u"--settings-dir"_s},
    };
    for (const QStringList &Args : Wrong) {
        const TRun Run = RunVeldrun(Args);
        EXPECT_EQ(Run.Exit, 2) << Args.join(u' ').toStdString();
        EXPECT_EQ(Run.Err.trimmed().count(u'\n'), 0) << Run.Err.toStdString();
        EXPECT_TRUE(Run.Err.contains(u"--help"_s));
    }
}

TEST(CommandLine, ListsProfilesAndRefusesUnknownOnes)
{
    SettingsDir Settings;
    Settings.Write("[*Global*]\nLast Profile=b\n[*Profile* Zeta]\nFTP Server=x\n[*PROFILE* alpha]\n"
                   "FTP Server=y\n");
    const TRun List = RunVeldrun(Settings.Args({u"--list"_s}));
    EXPECT_EQ(List.Exit, 0) << List.Err.toStdString();
    EXPECT_EQ(List.Out, u"alpha\nZeta\n"_s);

    const TRun Unknown = RunVeldrun(Settings.Args({u"--compare"_s, u"nope"_s}));
    EXPECT_EQ(Unknown.Exit, 2);
    EXPECT_TRUE(Unknown.Out.isEmpty());

    const TRun NoDir = RunVeldrun({u"--settings-dir"_s, Settings.Dir.path() + u"/missing"_s, u"--list"_s});
    EXPECT_EQ(NoDir.Exit, 2);
}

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
    const TTree Tree = MakeMixedTree(Local.path(), *Server);
    SettingsDir Settings;
    Settings.Write(ProfileIni(u"Mixed Tree"_s, *Server, IsSftp(Case.Kind), Local.path()));
    const QByteArray Password = Server->Password().toUtf8() + '\n';
    const QString Tz = QString::fromLatin1(Case.Tz);

    const TRun First = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--compare"_s, u"Mixed Tree"_s}),
                                  Password, Tz);
    ASSERT_EQ(First.Exit, 0) << First.Err.toStdString();
    QMap<QString, QString> Proposal = ProposalOf(First.Out);
    for (const QString &Name : Tree.EitherWay) {
        EXPECT_TRUE(Proposal.value(Name) == u"Pumpen"_s || Proposal.value(Name) == u"Saugen"_s) << Name.toStdString();
        Proposal.remove(Name);
    }
    EXPECT_EQ(Proposal, Tree.Expected) << First.Err.toStdString();
    EXPECT_TRUE(First.Out.contains(u"# Pumpen\t"_s));
    // The protocol log goes to standard error with the log pane's markers.
    EXPECT_TRUE(First.Err.contains(u"A Lokale Ordner lesen"_s)) << First.Err.toStdString();
    EXPECT_FALSE(First.Err.contains(Server->Password())) << "password in the log";

    const TRun Auto = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"Mixed Tree"_s}), Password, Tz);
    ASSERT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
    EXPECT_EQ(Snapshot(Local.path()), Snapshot(Server->Root()));
    EXPECT_LE(qAbs(MTime(Local.path() + u"/remote_newer.txt"_s) - MTime(Server->LocalPath(u"remote_newer.txt"_s))), 60);

    const TRun Again = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--compare"_s, u"Mixed Tree"_s}),
                                  Password, Tz);
    ASSERT_EQ(Again.Exit, 0) << Again.Err.toStdString();
    EXPECT_TRUE(Again.Err.contains(u"Alle Dateien sind synchron."_s)) << Again.Out.toStdString();
    for (const QString &Action : ProposalOf(Again.Out))
        EXPECT_EQ(Action, u"\u00B7"_s) << Again.Out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CommandLineOnServer,
    ::testing::Values(TCliCase{skPyftpd, "UTC"}, TCliCase{skPyftpd, "Europe/Berlin"},
                      TCliCase{skPyftpdList, "UTC"}, TCliCase{skPyftpdList, "Europe/Berlin"},
                      TCliCase{skVsftpd, "UTC"}, TCliCase{skVsftpd, "Europe/Berlin"}, TCliCase{skSshd, "UTC"},
                      TCliCase{skSshd, "Europe/Berlin"}),
    [](const auto &Info) {
        return std::string(KindName(Info.param.Kind)) + (Info.param.Tz[0] == 'U' ? "_UTC" : "_Berlin");
    });

TEST(CommandLineExit, AutoReportsFailuresCancelAndConnectErrors)
{
    auto Server = StartServer(skPyftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    SettingsDir Settings;
    Settings.Write(ProfileIni(u"P"_s, *Server, false, Local.path()));
    const QByteArray Password = Server->Password().toUtf8() + '\n';

    // Wrong password: nothing could be compared.
    const TRun Wrong = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}), "wrong\n");
    EXPECT_EQ(Wrong.Exit, 2);
    EXPECT_TRUE(Wrong.Err.contains(u"Verbindungsaufbau fehlgeschlagen"_s)) << Wrong.Err.toStdString();
    // No password at all and no terminal to ask on.
    EXPECT_EQ(RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--compare"_s, u"P"_s})).Exit, 2);

    // A download whose local place is taken by a folder fails: exit 1.
    Server->WriteFile(u"blocked.txt"_s, "remote");
    QDir().mkpath(Local.path() + u"/blocked.txt"_s);
    Server->WriteFile(u"fine.txt"_s, "fine");
    const TRun Failed = RunVeldrun(Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s}), Password);
    EXPECT_EQ(Failed.Exit, 1) << Failed.Err.toStdString();
    EXPECT_TRUE(Failed.Out.contains(u"Saugen\tfine.txt\tOK"_s)) << Failed.Out.toStdString();
    EXPECT_TRUE(Failed.Err.contains(u"Übertragung mit 1 Fehler abgeschlossen."_s)) << Failed.Err.toStdString();
    QDir(Local.path() + u"/blocked.txt"_s).removeRecursively();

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
    while (!Err.contains("Remote-Ordner werden gelesen") && P.state() == QProcess::Running) {
        P.waitForReadyRead(100);
        Err += P.readAllStandardError();
    }
    ::kill(pid_t(P.processId()), SIGINT);
    ASSERT_TRUE(P.waitForFinished(60000));
    Err += P.readAllStandardError();
    EXPECT_EQ(P.exitCode(), 3) << Err.toStdString();
    EXPECT_TRUE(Err.contains("ABBRUCH ANGEFORDERT"));
}

} // namespace
