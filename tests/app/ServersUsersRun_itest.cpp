// The command line against servers as Debian ships them, where they differ
// from the others in ways that cost data: a listing the server cuts short,
// and names on servers whose FEAT does not list UTF8.

#include "../sync/EngineFixture.h"
#include "CliRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace EngineFixture;

namespace {

using CliRun::TRun;

QString UserConfig()
{
    static QTemporaryDir Dir;
    return Dir.path();
}

TRun RunVeldrun(const CliRun::TSettings &Settings, const char *Mode, TestServer &Server)
{
    return CliRun::Run(Settings.Args({u"--password-stdin"_s, QString::fromLatin1(Mode), u"P"_s}), UserConfig(),
                       Server.Password().toUtf8() + '\n');
}

QByteArray Profile(TestServer &Server, const QString &LocalRoot, const QString &Extra)
{
    return (u"[*Profile* P]\nFTP Server="_s + Server.Server() + u"\nUser Name="_s + Server.User()
            + u"\nFTP Security=FTP\nLocal Root="_s + LocalRoot + u"\nRemote Root="_s + Server.RemoteRoot()
            + u"\nTest Filename=\n"_s + Extra)
        .toUtf8();
}

// Every file below Root by its raw name.
QMap<QByteArray, QByteArray> RawFiles(const QString &Root)
{
    QMap<QByteArray, QByteArray> Files;
    QDirIterator It(Root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        Files[QFile::encodeName(QDir(Root).relativeFilePath(Path))] = ReadAll(Path);
    }
    return Files;
}

} // namespace

// pure-ftpd ends a listing it cut with "226 Output truncated to N matches",
// a success. Taken as whole, the files past the cut looked deleted on the
// server: uploaded again, or deleted locally with "Sync Deletions".
TEST(ServersUsersRun, ACutListingLeavesItsFolderAloneAndExitsOne)
{
    TestPureFtpd Server({.ListLimit = 200});
    VELDRUN_REQUIRE_SERVER(Server);
    const QDateTime T0 = BaseTime();
    QTemporaryDir Local;
    for (int I = 0; I < 250; ++I) {
        const QString Name = u"big/f%1.txt"_s.arg(I, 3, 10, QChar(u'0'));
        const QByteArray Data = "same " + QByteArray::number(I);
        ASSERT_TRUE(WriteLocal(Local.path(), Name, Data, T0));
        ASSERT_TRUE(WriteLocal(Server.Root(), Name, Data, T0));
    }
    // Past the cut: the server's copy is the newer one.
    ASSERT_TRUE(WriteLocal(Server.Root(), u"big/zz_newer.txt"_s, "newer on the server", T0.addSecs(3600)));
    ASSERT_TRUE(WriteLocal(Local.path(), u"big/zz_newer.txt"_s, "older local", T0));
    ASSERT_TRUE(WriteLocal(Local.path(), u"other.txt"_s, "elsewhere", T0));
    Server.GiveToUser(Server.Root());
    const auto LocalBefore = RawFiles(Local.path());
    auto ServerBefore = RawFiles(Server.Root());
    CliRun::TSettings Settings;
    Settings.Write(Profile(Server, Local.path(), u"Sync Deletions=1\n"_s));

    const TRun Compare = RunVeldrun(Settings, "--compare", Server);
    EXPECT_EQ(Compare.Exit, 1) << Compare.Err.toStdString();
    EXPECT_TRUE(Compare.Err.contains(u"Server: /big/"_s)) << Compare.Err.toStdString();
    const QMap<QString, QString> Proposal = CliRun::Proposal(Compare.Out);
    for (auto It = Proposal.cbegin(); It != Proposal.cend(); ++It)
        EXPECT_EQ(It.value(), It.key().startsWith(u"big/"_s) ? u"\u00B7"_s : u"Pumpen"_s) << It.key().toStdString();

    // Twice: a record from the first run must not make the second delete.
    for (int Round = 0; Round < 2; ++Round) {
        const TRun Auto = RunVeldrun(Settings, "--auto", Server);
        EXPECT_EQ(Auto.Exit, 1) << Auto.Err.toStdString();
        EXPECT_EQ(RawFiles(Local.path()), LocalBefore);
        ServerBefore["other.txt"] = "elsewhere";
        EXPECT_EQ(RawFiles(Server.Root()), ServerBefore);
    }
}

// vsftpd as Debian configures it, and inetutils ftpd, do not list UTF8 in
// FEAT, yet their files are named in UTF-8. Read as Latin-1, "café.txt"
// was deleted with "Delete Remote" and uploaded again under a mangled name.
TEST(ServersUsersRun, NamesOnServersWithoutUtf8InFeatStayAsTheyAre)
{
    const std::pair<const char *, std::function<std::unique_ptr<TestServer>()>> Servers[] = {
        {"vsftpd as Debian configures it", [] { return std::make_unique<TestVsftpd>(true); }},
        {"inetutils ftpd", [] { return std::make_unique<TestInetutilsFtpd>(); }},
    };
    for (const auto &[Note, Start] : Servers) {
        SCOPED_TRACE(Note);
        const std::unique_ptr<TestServer> Server = Start();
        VELDRUN_REQUIRE_SERVER(*Server);
        const QDateTime T0 = BaseTime();
        QTemporaryDir Local;
        for (const QString &Name : {u"caf\u00E9.txt"_s, u"M\u00FCller/\u00DCbersicht.txt"_s}) {
            ASSERT_TRUE(WriteLocal(Local.path(), Name, Name.toUtf8(), T0));
            ASSERT_TRUE(WriteLocal(Server->Root(), Name, Name.toUtf8(), T0));
        }
        ASSERT_TRUE(WriteLocal(Local.path(), u"\u20ACuro.txt"_s, "euro", T0));
        // A name that is not UTF-8 ("café" in Latin-1): shown, never acted on.
        const QByteArray Latin1 = QFile::encodeName(Server->Root()) + "/caf\xE9-latin1.txt";
        const int Fd = ::open(Latin1.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::write(Fd, "latin1", 6), 6);
        ::close(Fd);
        Server->GiveToUser(Server->Root());
        const auto LocalBefore = RawFiles(Local.path());
        auto ServerAfter = RawFiles(Server->Root());
        ServerAfter[u"\u20ACuro.txt"_s.toUtf8()] = "euro";
        CliRun::TSettings Settings;
        Settings.Write(Profile(*Server, Local.path(), u"Delete Remote=1\n"_s));

        const TRun Compare = RunVeldrun(Settings, "--compare", *Server);
        EXPECT_EQ(Compare.Exit, 0) << Compare.Err.toStdString();
        const QMap<QString, QString> Proposal = CliRun::Proposal(Compare.Out);
        EXPECT_EQ(Proposal.value(u"caf\u00E9.txt"_s), u"\u00B7"_s) << Compare.Out.toStdString();
        EXPECT_EQ(Proposal.value(u"M\u00FCller/\u00DCbersicht.txt"_s), u"\u00B7"_s) << Compare.Out.toStdString();
        EXPECT_EQ(Proposal.value(u"\u20ACuro.txt"_s), u"Pumpen"_s) << Compare.Out.toStdString();
        EXPECT_EQ(Proposal.value(u"caf\\uDCE9-latin1.txt"_s), u"\u00B7"_s) << Compare.Out.toStdString();

        const TRun Auto = RunVeldrun(Settings, "--auto", *Server);
        EXPECT_EQ(Auto.Exit, 0) << Auto.Err.toStdString();
        EXPECT_EQ(RawFiles(Local.path()), LocalBefore);
        EXPECT_EQ(RawFiles(Server->Root()), ServerAfter);
    }
}
