// The README's headless walk-through, line by line, as a new user on a machine
// without a display would type it: a home of its own, the program on PATH, a
// real FTP server in place of the example one, and the cron line run with
// cron's bare environment.

#include "../sync/EngineFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

// The first sh block below the walk-through's heading.
QStringList WalkthroughLines()
{
    QFile Readme(QStringLiteral(VELDRUN_SOURCE_DIR "/README.md"));
    if (!Readme.open(QIODevice::ReadOnly))
        return {};
    const QString Text = QString::fromUtf8(Readme.readAll());
    const qsizetype Heading = Text.indexOf(u"## Headless: a first profile"_s);
    const qsizetype Start = Text.indexOf(u"```sh\n"_s, Heading);
    const qsizetype End = Text.indexOf(u"```"_s, Start + 6);
    if (Heading < 0 || Start < 0 || End < 0)
        return {};
    return Text.mid(Start + 6, End - Start - 6).split(u'\n', Qt::SkipEmptyParts);
}

struct TShell {
    QString Home;
    QString Bin;
    int Exit = -1;
    QString Out;

    QProcessEnvironment Env(bool Cron) const
    {
        QProcessEnvironment E;
        if (!Cron)
            E = QProcessEnvironment::systemEnvironment();
        for (const QString &Name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"VELDRUN_HOME"_s,
                                    u"XDG_CONFIG_HOME"_s, u"XDG_STATE_HOME"_s, u"XDG_RUNTIME_DIR"_s})
            E.remove(Name);
        E.insert(u"HOME"_s, Home);
        E.insert(u"PATH"_s, Bin + u":/usr/bin:/bin"_s);
        if (Cron) {
            E.insert(u"SHELL"_s, u"/bin/sh"_s);
            E.insert(u"LOGNAME"_s, u"root"_s);
        }
        return E;
    }

    // Standard output and error together, as a terminal or cron's mail shows
    // them. Answer is typed once the program asks for it, as a user would.
    void Run(const QString &Program, const QStringList &Args, bool Cron, const QByteArray &Answer = {})
    {
        QProcess P;
        P.setProcessEnvironment(Env(Cron));
        P.setWorkingDirectory(Home);
        P.setProcessChannelMode(QProcess::MergedChannels);
        P.start(Program, Args);
        P.waitForStarted();
        QByteArray Seen;
        while (!Answer.isEmpty() && !Seen.contains("Passwort") && P.waitForReadyRead(20000))
            Seen += P.readAll();
        P.write(Answer);
        P.closeWriteChannel();
        P.waitForFinished(120000);
        Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
        Out = QString::fromUtf8(Seen + P.readAll());
    }
};

TEST(ReadmeWalkthrough, MakesAProfileStoresItsPasswordAndRunsFromCron)
{
    auto Server = StartServer(skPyftpd);
    VELDRUN_REQUIRE_SERVER(*Server);
    QStringList Lines = WalkthroughLines();
    ASSERT_EQ(Lines.size(), 6) << "the README's walk-through block changed; update this test with it";

    QTemporaryDir Home;
    TShell Sh;
    Sh.Home = Home.path();
    Sh.Bin = Home.filePath(u"bin"_s);
    ASSERT_TRUE(QDir().mkpath(Sh.Bin));
    ASSERT_TRUE(QFile::link(QStringLiteral(VELDRUN_EXE), Sh.Bin + u"/veldrun"_s));
    ASSERT_TRUE(WriteLocal(Home.filePath(u"web"_s), u"index.html"_s, "<p>hallo</p>\n"));
    Server->WriteFile(u"from_server.txt"_s, "remote\n");

    // The example server becomes the test's own.
    for (QString &Line : Lines) {
        Line.replace(u"anna@ftp.example.org/www"_s, Server->User() + u'@' + Server->Server() + Server->RemoteRoot());
        Line.remove(QRegularExpression(u"\\s+#[^']*$"_s)); // trailing comments
    }
    const QString Ini = Home.filePath(u".config/Veldrun/Veldrun.ini"_s);

    Sh.Run(u"bash"_s, {u"-c"_s, Lines[0]}, false);
    ASSERT_EQ(Sh.Exit, 0) << Lines[0].toStdString() << "\n" << Sh.Out.toStdString();

    // The password is asked at the terminal: script gives the program one.
    Sh.Run(u"script"_s, {u"-qec"_s, Lines[1], u"/dev/null"_s}, false, Server->Password().toUtf8() + '\n');
    ASSERT_EQ(Sh.Exit, 0) << Lines[1].toStdString() << "\n" << Sh.Out.toStdString();
    EXPECT_FALSE(Sh.Out.contains(Server->Password())) << "echoed";

    Sh.Run(u"bash"_s, {u"-c"_s, Lines[2]}, false);
    EXPECT_EQ(Sh.Exit, 0);
    EXPECT_TRUE(Sh.Out.contains(u"server="_s + Server->Server() + u'\n')) << Sh.Out.toStdString();
    EXPECT_TRUE(Sh.Out.contains(u"local="_s + Home.filePath(u"web/"_s) + u'\n')) << Sh.Out.toStdString();
    EXPECT_TRUE(Sh.Out.contains(u"sync-deletions=ja\n"_s)) << "the window's default for new profiles";
    EXPECT_TRUE(Sh.Out.contains(u"# Passwort: gespeichert"_s)) << Sh.Out.toStdString();

    QFile Settings(Ini);
    ASSERT_TRUE(Settings.open(QIODevice::ReadOnly)) << Ini.toStdString();
    const QByteArray Written = Settings.readAll();
    Settings.close();
    EXPECT_FALSE(Written.contains(Server->Password().toUtf8()));

    Sh.Run(u"bash"_s, {u"-c"_s, Lines[3]}, false);
    EXPECT_EQ(Sh.Exit, 0) << Sh.Out.toStdString();
    EXPECT_TRUE(Sh.Out.contains(u"Pumpen\tindex.html\t"_s)) << Sh.Out.toStdString();
    EXPECT_TRUE(Sh.Out.contains(u"Saugen\tfrom_server.txt\t"_s)) << Sh.Out.toStdString();

    Sh.Run(u"bash"_s, {u"-c"_s, Lines[4]}, false);
    EXPECT_EQ(Sh.Exit, 0) << Sh.Out.toStdString();
    EXPECT_EQ(Sh.Out, QString()) << "-q says nothing after a good run";
    EXPECT_EQ(ReadAll(Server->LocalPath(u"index.html"_s)), QByteArray("<p>hallo</p>\n"));
    EXPECT_EQ(ReadAll(Home.filePath(u"web/from_server.txt"_s)), QByteArray("remote\n"));

    // cron: the command of the crontab line, with cron's environment.
    const QRegularExpressionMatch Cron = QRegularExpression(u"'([^ ]+ ){5}([^']+)'"_s).match(Lines[5]);
    ASSERT_TRUE(Cron.hasMatch()) << Lines[5].toStdString();
    Server->WriteFile(u"later.txt"_s, "later\n");
    Sh.Run(u"/bin/sh"_s, {u"-c"_s, Cron.captured(2)}, true);
    EXPECT_EQ(Sh.Exit, 0) << Sh.Out.toStdString();
    EXPECT_EQ(Sh.Out, QString()) << "cron would mail this";
    EXPECT_EQ(ReadAll(Home.filePath(u"web/later.txt"_s)), QByteArray("later\n"));

    ASSERT_TRUE(Settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(Settings.readAll(), Written) << "runs read the profile and never rewrite it";
}

} // namespace
