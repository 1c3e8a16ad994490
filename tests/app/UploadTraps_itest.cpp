// A cut upload must never leave something the next run takes for a newer
// version: the real program against a server that refuses renames, fills up
// or dies in the middle of a file, run after run with --auto.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

QString UserConfig()
{
    static QTemporaryDir Dir;
    return Dir.path();
}

// Every file below Root but our own leftovers, relative path -> content.
QMap<QString, QByteArray> UserFiles(const QString &Root)
{
    QMap<QString, QByteArray> Map;
    QDirIterator It(Root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        const QString Rel = QDir(Root).relativeFilePath(Path);
        if (!Rel.contains(u".veldrun-"_s) && Rel != u"timeslip.txt"_s)
            Map[Rel] = ReadAll(Path);
    }
    return Map;
}

struct TTrapCase {
    const char *Name;
    const char *Faults;        // while the first run works
    const char *FaultsAfter;   // for the runs that follow (the server came back)
    bool ServerDies;
    const char *LogLine;       // the first run says this
};

class UploadTrap : public ::testing::TestWithParam<TTrapCase> {};

// The user made the local files; whatever the server does, each of them still
// exists, unchanged, on one side after every run, and once the server works
// again both sides hold them.
TEST_P(UploadTrap, EveryVersionTheUserMadeSurvives)
{
    const TTrapCase &Case = GetParam();
    TestFtpServer Server;
    VELDRUN_REQUIRE_SERVER(Server);
    ASSERT_TRUE(Server.SetFaults(Case.Faults));
    QTemporaryDir Local;
    // Made a while ago: a part the server writes now is newer.
    const QDateTime Made = BaseTime();
    WriteLocal(Local.path(), u"a.txt"_s, "first small file", Made);
    WriteLocal(Local.path(), u"b.txt"_s, "second small file", Made);
    QByteArray Big(3 * 1024 * 1024, '\0');
    for (qsizetype I = 0; I < Big.size(); ++I)
        Big[I] = char('a' + I % 23);
    WriteLocal(Local.path(), u"z.bin"_s, Big, Made);
    const QMap<QString, QByteArray> Versions = UserFiles(Local.path());

    CliRun::TSettings Settings;
    Settings.Write(ProfileIni(u"P"_s, Server, false, Local.path()));
    const QByteArray Password = Server.Password().toUtf8() + '\n';
    // One connection: the small files go first, so their renames are
    // answered before the big file is sent.
    const QStringList Auto = Settings.Args({u"--password-stdin"_s, u"--auto"_s, u"P"_s, u"--connections"_s, u"1"_s});

    const CliRun::TRun First = CliRun::Run(Auto, UserConfig(), Password);
    EXPECT_NE(First.Exit, 0) << First.Err.toStdString();
    EXPECT_TRUE(First.Err.contains(QString::fromUtf8(Case.LogLine)) || First.Out.contains(QString::fromUtf8(Case.LogLine)))
        << First.Out.toStdString() << First.Err.toStdString();
    EXPECT_EQ(UserFiles(Local.path()), Versions);

    ASSERT_TRUE(Server.SetFaults(Case.FaultsAfter));
    if (Case.ServerDies) {
        ASSERT_TRUE(Server.Restart()) << Server.Error().toStdString();
    }
    for (int Run = 0; Run < 2; ++Run) {
        const CliRun::TRun Next = CliRun::Run(Auto, UserConfig(), Password);
        EXPECT_EQ(UserFiles(Local.path()), Versions) << Next.Out.toStdString() << Next.Err.toStdString();
    }
    ASSERT_TRUE(Server.SetFaults(""));
    const CliRun::TRun Last = CliRun::Run(Auto, UserConfig(), Password);
    EXPECT_EQ(Last.Exit, 0) << Last.Out.toStdString() << Last.Err.toStdString();
    EXPECT_EQ(UserFiles(Local.path()), Versions);
    EXPECT_EQ(UserFiles(Server.Root()), Versions);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UploadTrap,
    ::testing::Values(
        // A file that is locked on the server: its rename is refused whatever
        // is tried, and the rest of the run still goes through temporary names.
        TTrapCase{"OneLockedFileThenACrash", "rename-refuse a.txt*\nstor-crash 1000000\n",
                  "rename-refuse a.txt*\n", true, "Umbenennen abgelehnt, neuer Versuch unter einem anderen Namen"},
        // A server that renames nothing: direct uploads, marked in the record.
        TTrapCase{"NoRenamesThenACrash", "rename-refuse *\nstor-crash 1000000\n", "rename-refuse *\n", true,
                  "Der Server benennt Dateien nicht um"},
        // A server that renames nothing and whose quota is full after 1 MB.
        TTrapCase{"NoRenamesAndAFullQuota", "rename-refuse *\nstor-552 1000000\n",
                  "rename-refuse *\nstor-552 1000000\n", false, "Unvollständiger Upload auf dem Server gelöscht"}),
    [](const ::testing::TestParamInfo<TTrapCase> &Info) { return std::string(Info.param.Name); });

} // namespace
