// What the headless command line writes where: --version, the verbosity
// options and the fields of the --compare output.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

using CliRun::TRun;

// Every run in this file shares one configuration folder, made once by the static QTemporaryDir on
// the first call and removed at exit. The empty time zone passed on keeps the caller's zone
// instead of the UTC that CliRun::Run sets by default.
TRun RunVeldrun(const QStringList &Args, const QByteArray &Stdin = QByteArray())
{
    static QTemporaryDir UserConfig;
    return CliRun::Run(Args, UserConfig.path(), Stdin, QString());
}

// Lines of standard error that carry the given log pane marker.
int MarkedLines(const QString &Err, QChar Marker)
{
    // Counts only lines that start with Marker followed by a space. For 'S', the line "S USER x"
    // counts, while "XS y" and a line holding just "S" do not.
    int Count = 0;
    for (const QString &Line : Err.split(u'\n'))
        if (Line.size() >= 2 && Line[0] == Marker && Line[1] == u' ')
            ++Count;
    return Count;
}

TEST(CommandLineOutput, VersionAndVerbosityOptions)
{
    // --version must write its single line to standard output, leave standard error empty and exit
    // with 0.
    const TRun Version = RunVeldrun({u"--version"_s});
    EXPECT_EQ(Version.Exit, 0);
    EXPECT_EQ(Version.Out, u"Veldrun 2.0.2\n"_s);
    EXPECT_TRUE(Version.Err.isEmpty());

    const TRun Help = RunVeldrun({u"--help"_s});
    for (const char *Option : {"--version", "--quiet", "--verbose"})
        EXPECT_TRUE(Help.Out.contains(QLatin1String(Option))) << Option;

    // Each of these is a usage error: quiet and verbose together, in short or long form, and
    // --version given a value. Each must exit with 2 and point at --help on standard error.
    for (const QStringList &Args : {QStringList{u"-q"_s, u"-v"_s, u"--list"_s},
                                    QStringList{u"--quiet"_s, u"--verbose"_s, u"--list"_s},
                                    QStringList{u"--version=1"_s}}) {
        const TRun Run = RunVeldrun(Args);
        EXPECT_EQ(Run.Exit, 2) << Args.join(u' ').toStdString();
        EXPECT_TRUE(Run.Err.contains(u"--help"_s));
    }
}

TEST(CommandLineOutput, ConversationOnlyWhenVerboseAndAlwaysInTheLogFile)
{
    auto Server = StartServer(skPyftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    QTemporaryDir Local;
    // These three files give one --compare row each: local only, remote only, and empty on both
    // sides. The field checks further down rely on exactly these rows.
    WriteLocal(Local.path(), u"only_local.txt"_s, "local only\n");
    Server->WriteFile(u"only_remote.txt"_s, "remote only\n");
    Server->WriteFile(u"empty_remote.txt"_s, QByteArray());
    WriteLocal(Local.path(), u"empty_remote.txt"_s, QByteArray());
    QTemporaryDir Settings;
    {
        QFile Ini(Settings.path() + u"/Veldrun.ini"_s);
        ASSERT_TRUE(Ini.open(QIODevice::WriteOnly));
        // The global "File Log=1" line comes before the profile. The test then expects the file
        // LogFile names, inside the settings folder, to hold the conversation.
        Ini.write("[*Global*]\nFile Log=1\n" + ProfileIni(u"P"_s, *Server, false, Local.path()));
    }
    const QByteArray Password = Server->Password().toUtf8() + '\n';
    const QString LogFile = Settings.path() + u"/FTP-Protokoll.txt"_s;
    auto Compare = [&](const QStringList &More) {
        return RunVeldrun(QStringList{u"--settings-dir"_s, Settings.path(), u"--password-stdin"_s} + More +
                              QStringList{u"--compare"_s, u"P"_s},
                          Password);
    };
    // True only when the log file can be read and holds both the USER command with the server's
    // user and the password hidden as "PASS ***". It is checked after every run, so the file keeps
    // the conversation whatever the verbosity.
    auto LogFileConversation = [&] {
        QFile F(LogFile);
        if (!F.open(QIODevice::ReadOnly))
            return false;
        const QString Text = QString::fromUtf8(F.readAll());
        return Text.contains(u"USER "_s + Server->User()) && Text.contains(u"PASS ***"_s);
    };

    // At the default verbosity, standard error has no lines marked S or R but at least one marked
    // A.
    const TRun Normal = Compare({});
    ASSERT_EQ(Normal.Exit, 0) << Normal.Err.toStdString();
    EXPECT_EQ(MarkedLines(Normal.Err, u'S'), 0) << Normal.Err.toStdString();
    EXPECT_EQ(MarkedLines(Normal.Err, u'R'), 0) << Normal.Err.toStdString();
    EXPECT_GT(MarkedLines(Normal.Err, u'A'), 0) << Normal.Err.toStdString();
    EXPECT_TRUE(LogFileConversation());

    // -v adds lines marked S and R, and even then the server's password must not appear on
    // standard error.
    const TRun Verbose = Compare({u"-v"_s});
    ASSERT_EQ(Verbose.Exit, 0) << Verbose.Err.toStdString();
    EXPECT_GT(MarkedLines(Verbose.Err, u'S'), 0) << Verbose.Err.toStdString();
    EXPECT_GT(MarkedLines(Verbose.Err, u'R'), 0) << Verbose.Err.toStdString();
    EXPECT_FALSE(Verbose.Err.contains(Server->Password()));
    EXPECT_TRUE(LogFileConversation());

    // --quiet empties standard error but leaves the listing on standard output identical to the
    // default run's.
    const TRun Quiet = Compare({u"--quiet"_s});
    ASSERT_EQ(Quiet.Exit, 0) << Quiet.Err.toStdString();
    EXPECT_TRUE(Quiet.Err.isEmpty()) << Quiet.Err.toStdString();
    EXPECT_EQ(Quiet.Out, Normal.Out);
    EXPECT_TRUE(LogFileConversation());

    // A missing file has an empty size; an empty file has size 0.
    QMap<QString, QStringList> Fields;
    // Each row that is not a comment is keyed by its second tab field, the path. Fields 2 and 4
    // carry the local and remote size, and fields 3 and 5 must be empty exactly when the size
    // beside them is.
    for (const QString &Line : Normal.Out.split(u'\n', Qt::SkipEmptyParts))
        if (!Line.startsWith(u'#'))
            Fields[Line.section(u'\t', 1, 1)] = Line.split(u'\t');
    // Exactly one row for each of the three files made above.
    ASSERT_EQ(Fields.size(), 3) << Normal.Out.toStdString();
    const struct {
        const char *Name;
        const char *LocalSize;
        const char *RemoteSize;
    } Rows[] = {{"only_local.txt", "11", ""}, {"only_remote.txt", "", "12"}, {"empty_remote.txt", "0", "0"}};
    // Traced: "local only\n" is 11 bytes, so only_local.txt shows local size "11" and an empty
    // remote size. "remote only\n" is 12 bytes on the server only, and the empty file shows "0" on
    // both sides.
    for (const auto &Row : Rows) {
        const QStringList F = Fields.value(QLatin1String(Row.Name));
        ASSERT_EQ(F.size(), 6) << Row.Name;
        EXPECT_EQ(F[2], QLatin1String(Row.LocalSize)) << Row.Name;
        EXPECT_EQ(F[4], QLatin1String(Row.RemoteSize)) << Row.Name;
        EXPECT_EQ(F[3].isEmpty(), F[2].isEmpty()) << Row.Name;
        EXPECT_EQ(F[5].isEmpty(), F[4].isEmpty()) << Row.Name;
    }

    // A failure still reaches a quiet standard error.
    const TRun Refused = RunVeldrun({u"--settings-dir"_s, Settings.path(), u"--password-stdin"_s, u"-q"_s,
                                     u"--compare"_s, u"P"_s},
                                    "wrong\n");
    // A wrong password given with -q still exits with 2 and writes its error to standard error.
    EXPECT_EQ(Refused.Exit, 2);
    EXPECT_FALSE(Refused.Err.trimmed().isEmpty());
}

} // namespace
