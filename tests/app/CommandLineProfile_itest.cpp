// Profiles made, changed and read on the command line alone.

#include "CliRun.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

using CliRun::TRun;

// Every run in this file shares one configuration folder, made on the first call and kept until
// the process ends. RunVeldrun leaves CliRun::Run's default time zone of UTC.
QString UserConfig()
{
    static QTemporaryDir Dir;
    return Dir.path();
}

TRun RunVeldrun(const QStringList &Args, const QByteArray &Stdin = QByteArray())
{
    return CliRun::Run(Args, UserConfig(), Stdin);
}

// Splits each line that is not a comment at its first '='. Later '=' signs stay in the value, so
// "server=a=b" gives "server" -> "a=b".
QMap<QString, QString> Shown(const QString &Out)
{
    QMap<QString, QString> Keys;
    for (const QString &Line : Out.split(u'\n', Qt::SkipEmptyParts))
        if (!Line.startsWith(u'#'))
            Keys[Line.section(u'=', 0, 0)] = Line.section(u'=', 1);
    return Keys;
}

TEST(CommandLineProfile, AddSetShowRemove)
{
    CliRun::TSettings Settings;
    // With no profiles, --list keeps standard output empty and puts its notice on standard error,
    // which -q silences.
    const TRun Empty = RunVeldrun(Settings.Args({u"--list"_s}));
    EXPECT_EQ(Empty.Exit, 0);
    EXPECT_TRUE(Empty.Out.isEmpty()) << "stdout stays a clean list";
    EXPECT_TRUE(Empty.Err.contains(u"Keine Profile"_s)) << Empty.Err.toStdString();
    EXPECT_TRUE(RunVeldrun(Settings.Args({u"-q"_s, u"--list"_s})).Err.isEmpty());

    const TRun Add = RunVeldrun(Settings.Args({u"profile"_s, u"add"_s, u"Web"_s,
                                               u"server=sftp://anna@Example.org:2222/www"_s, u"--local"_s,
                                               Settings.Dir.path() + u"/site"_s, u"connections=3"_s}));
    ASSERT_EQ(Add.Exit, 0) << Add.Err.toStdString();
    // Profile names match without regard to case: "web" finds "Web" here, and "WEB" removes it
    // further down.
    const TRun Show = RunVeldrun(Settings.Args({u"profile"_s, u"show"_s, u"web"_s}));
    ASSERT_EQ(Show.Exit, 0);
    QMap<QString, QString> Keys = Shown(Show.Out);
    EXPECT_EQ(Keys[u"name"_s], u"Web"_s);
    EXPECT_EQ(Keys[u"server"_s], u"Example.org:2222"_s);
    EXPECT_EQ(Keys[u"protocol"_s], u"sftp"_s);
    EXPECT_EQ(Keys[u"user"_s], u"anna"_s);
    EXPECT_EQ(Keys[u"remote"_s], u"/www"_s);
    EXPECT_EQ(Keys[u"local"_s], Settings.Dir.path() + u"/site/"_s);
    EXPECT_EQ(Keys[u"connections"_s], u"3"_s);
    // The window's new profiles have these too.
    EXPECT_EQ(Keys[u"sync-deletions"_s], u"ja"_s);
    EXPECT_EQ(Keys[u"test-file"_s], u"timeslip.txt"_s);
    EXPECT_TRUE(Show.Out.contains(u"# Passwort: nicht gespeichert"_s));

    // Only the named keys change. The protocol is shown in lower case ("FTPS" becomes "ftps"), and
    // "logs;tmp" comes back as "/logs/;/tmp/". With -q a good run writes nothing to either stream.
    const TRun Set = RunVeldrun(Settings.Args({u"-q"_s, u"profile"_s, u"set"_s, u"Web"_s, u"protocol=FTPS"_s,
                                               u"sync-deletions=nein"_s, u"ignore-folders=logs;tmp"_s}));
    EXPECT_EQ(Set.Exit, 0) << Set.Err.toStdString();
    EXPECT_TRUE(Set.Err.isEmpty() && Set.Out.isEmpty()) << "-q: nothing on success";
    Keys = Shown(RunVeldrun(Settings.Args({u"profile"_s, u"show"_s, u"Web"_s})).Out);
    EXPECT_EQ(Keys[u"protocol"_s], u"ftps"_s);
    EXPECT_EQ(Keys[u"sync-deletions"_s], u"nein"_s);
    EXPECT_EQ(Keys[u"ignore-folders"_s], u"/logs/;/tmp/"_s);
    EXPECT_EQ(Keys[u"server"_s], u"Example.org:2222"_s) << "untouched";

    // The password read from standard input must not appear as text in Veldrun.ini, yet show
    // afterwards reports it as stored.
    const TRun Stored = RunVeldrun(Settings.Args({u"profile"_s, u"password"_s, u"Web"_s, u"--password-stdin"_s}),
                                   "geheim\n");
    EXPECT_EQ(Stored.Exit, 0) << Stored.Err.toStdString();
    QFile Ini(Settings.Dir.path() + u"/Veldrun.ini"_s);
    ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
    const QByteArray Text = Ini.readAll();
    EXPECT_FALSE(Text.contains("geheim"));
    EXPECT_TRUE(RunVeldrun(Settings.Args({u"profile"_s, u"show"_s, u"Web"_s})).Out.contains(
        u"# Passwort: gespeichert"_s));

    // After removal, --list prints an empty standard output again.
    EXPECT_EQ(RunVeldrun(Settings.Args({u"profile"_s, u"remove"_s, u"WEB"_s})).Exit, 0);
    EXPECT_EQ(RunVeldrun(Settings.Args({u"--list"_s})).Out, QString());
}

TEST(CommandLineProfile, MistakesAreNamed)
{
    CliRun::TSettings Settings;
    Settings.Write("[*Profile* Web]\nFTP Server=h\nUser Name=u\nLocal Root=/tmp/\n");
    // Each mistake must exit with 2 and name itself on standard error. The cases are: a password
    // given as an argument, a name that already exists, missing required keys, a port that is not
    // a number, an unknown scheme, key or protocol, an unknown profile, and an unknown subcommand.
    const struct {
        QStringList Args;
        const char16_t *Says;
    } Cases[] = {
        {{u"profile"_s, u"add"_s, u"New"_s, u"server=h"_s, u"user=u"_s, u"local=/tmp"_s, u"password=x"_s},
         u"nie als Argument"},
        {{u"profile"_s, u"set"_s, u"Web"_s, u"--password"_s, u"x"_s}, u"nie als Argument"},
        {{u"profile"_s, u"add"_s, u"Web"_s, u"server=h"_s, u"user=u"_s, u"local=/tmp"_s}, u"gibt es schon"},
        {{u"profile"_s, u"add"_s, u"New"_s, u"server=h"_s}, u"mindestens server=, user= und local="},
        {{u"profile"_s, u"set"_s, u"Web"_s, u"server=ftp://h:port"_s}, u"keine Zahl von 1 bis 65535"},
        {{u"profile"_s, u"set"_s, u"Web"_s, u"server=http://h"_s}, u"Unbekanntes Protokoll"},
        {{u"profile"_s, u"set"_s, u"Web"_s, u"colour=blue"_s}, u"Unbekannter Schl\u00FCssel"},
        {{u"profile"_s, u"set"_s, u"Web"_s, u"protocol=scp"_s}, u"ftp, ftps oder sftp"},
        {{u"profile"_s, u"show"_s, u"Nope"_s}, u"gibt es nicht"},
        {{u"profile"_s, u"rename"_s, u"Web"_s}, u"add, set, show, remove oder password"},
    };
    for (const auto &Case : Cases) {
        const TRun Run = RunVeldrun(Settings.Args(Case.Args));
        EXPECT_EQ(Run.Exit, 2) << Case.Args.join(u' ').toStdString();
        EXPECT_TRUE(Run.Err.contains(QString::fromUtf16(Case.Says))) << Run.Err.toStdString();
    }
}

TEST(CommandLineProfile, AHandWrittenProfileIsReadAsItIs)
{
    CliRun::TSettings Settings;
    // A profile written by hand with a Password= line is refused with exit 2. The message must
    // also say how to store the password with the profile password command.
    const QByteArray HandWritten = "[*Profile* Site]\nFTP Server=127.0.0.1:1\nUser Name=u\nLocal Root="
        + Settings.Dir.path().toUtf8() + "\nPassword=geheim\n";
    Settings.Write(HandWritten);
    const TRun Run = RunVeldrun(Settings.Args({u"--compare"_s, u"Site"_s}));
    EXPECT_EQ(Run.Exit, 2);
    EXPECT_TRUE(Run.Err.contains(u"Passwort im Klartext"_s)) << Run.Err.toStdString();
    EXPECT_TRUE(Run.Err.contains(u"veldrun profile password Site"_s)) << "says how to store one";

    // Without the Password line, a compare, a show and a list must leave the file byte for byte as
    // written. Their results are ignored on purpose; only the file's contents are checked.
    Settings.Write("[*Profile* Site]\nFTP Server=127.0.0.1:1\nUser Name=u\nLocal Root=" +
                   Settings.Dir.path().toUtf8() + "\n");
    for (const QStringList &Args : {QStringList{u"--password-stdin"_s, u"--compare"_s, u"Site"_s},
                                    QStringList{u"profile"_s, u"show"_s, u"Site"_s}, QStringList{u"--list"_s}})
        RunVeldrun(Settings.Args(Args), "pw\n");
    QFile Ini(Settings.Dir.path() + u"/Veldrun.ini"_s);
    ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(Ini.readAll(), "[*Profile* Site]\nFTP Server=127.0.0.1:1\nUser Name=u\nLocal Root=" +
                                 Settings.Dir.path().toUtf8() + "\n");
}

TEST(CommandLineProfile, HelpFitsEightyColumns)
{
    // Every help line must be at most 80 characters, and the help must name the profile commands,
    // FTPS and the section on the output of --auto.
    const TRun Help = RunVeldrun({u"--help"_s});
    ASSERT_EQ(Help.Exit, 0);
    for (const QString &Line : Help.Out.split(u'\n'))
        EXPECT_LE(Line.size(), 80) << Line.toStdString();
    for (const char16_t *Word : {u"profile add", u"profile set", u"profile password", u"FTPS", u"Ausgabe von --auto"})
        EXPECT_TRUE(Help.Out.contains(QString::fromUtf16(Word))) << QString::fromUtf16(Word).toStdString();
}

} // namespace
