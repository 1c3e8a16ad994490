// The server fixtures themselves: each one serves its root to the command-line
// clients and is gone after destruction, so no test leaves a server behind.
#include "TestServers.h"

#include <QFile>
#include <QProcess>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Fetches Relative from S over FTP with curl and returns what curl printed, marking the test
// failed if curl wrote anything to stderr. The "%2F" is an encoded slash, so the path after it
// starts at the server's file system root rather than the login folder, and mid(1) drops
// RemoteRoot()'s own leading slash.
QByteArray CurlGet(const TestServer &S, const QString &Relative)
{
    QProcess p;
    p.start(u"curl"_s, {u"-sS"_s, u"--max-time"_s, u"10"_s, u"-u"_s, S.User() + u':' + S.Password(),
                        u"ftp://"_s + S.Server() + u"/%2F"_s + S.RemoteRoot().mid(1) + Relative});
    p.waitForFinished(15000);
    const QByteArray err = p.readAllStandardError();
    if (!err.isEmpty())
        ADD_FAILURE() << "curl: " << err.toStdString();
    return p.readAllStandardOutput();
}

// Writes a file into a subfolder of the root and expects curl to read the same five bytes back,
// with the server's log attached when it does not.
template <class Server>
void ExpectServesAndStops(Server &S)
{
    ASSERT_TRUE(S.WriteFile(u"sub/hello.txt"_s, "hello"));
    EXPECT_EQ(CurlGet(S, u"sub/hello.txt"_s), "hello") << S.LogText().toStdString();
}

} // namespace

TEST(TestServers, PyftpdlibServesRootAndStops)
{
    // The pid is kept outside the block so it can still be checked after the fixture's destructor
    // has run at the closing brace.
    pid_t pid = 0;
    {
        TestFtpServer s;
        VELDRUN_REQUIRE_SERVER(s);
        ExpectServesAndStops(s);
        pid = s.Pid();
    }
    // Signal 0 sends nothing and only tests whether the process exists, so a nonzero result means
    // the server is gone.
    EXPECT_NE(::kill(pid, 0), 0) << "pyftpdlib still running after the fixture was destroyed";
}

TEST(TestServers, PyftpdlibClockShiftMovesListedTimes)
{
    // The file is stamped 10:00 UTC and the server runs an hour ahead, so MDTM must report 11:00
    // (20200501110000), while the listing shows only the date.
    TestFtpServer s({.ListOnly = true, .Utf8 = true, .ClockShiftSeconds = 3600});
    VELDRUN_REQUIRE_SERVER(s);
    ASSERT_TRUE(s.WriteFile(u"t.txt"_s, "x", QDateTime(QDate(2020, 5, 1), QTime(10, 0), Qt::UTC)));
    QProcess p;
    p.start(u"curl"_s, {u"-sS"_s, u"-u"_s, s.User() + u':' + s.Password(), u"ftp://"_s + s.Server() + u"/"_s});
    p.waitForFinished(15000);
    const QByteArray listing = p.readAllStandardOutput();
    EXPECT_TRUE(listing.contains("May 01  2020")) << listing.toStdString() << p.readAllStandardError().toStdString();
    // -Q sends MDTM before the transfer, and -v puts the whole conversation on stderr, where the
    // reply is looked for.
    p.start(u"curl"_s, {u"-sS"_s, u"-u"_s, s.User() + u':' + s.Password(), u"-Q"_s, u"MDTM t.txt"_s,
                        u"-v"_s, u"ftp://"_s + s.Server() + u"/t.txt"_s, u"-o"_s, u"/dev/null"_s});
    p.waitForFinished(15000);
    const QByteArray conversation = p.readAllStandardError();
    EXPECT_TRUE(conversation.contains("213 20200501110000")) << conversation.toStdString();
}

TEST(TestServers, VsftpdServesRoot)
{
    TestVsftpd s;
    VELDRUN_REQUIRE_SERVER(s);
    ExpectServesAndStops(s);
}

TEST(TestServers, SshdAcceptsPasswordAndStopsByPid)
{
    pid_t pid = 0;
    {
        TestSshd s;
        VELDRUN_REQUIRE_SERVER(s);
        ASSERT_TRUE(s.WriteFile(u"hello.txt"_s, "hello"));
        QProcess p;
        p.setProcessEnvironment([&] {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(u"SSHPASS"_s, s.Password());
            return env;
        }());
        // sshpass -e reads the password from SSHPASS, and host key checks are off because the
        // fixture's key is new on each run.
        p.start(u"sshpass"_s, {u"-e"_s, u"sftp"_s, u"-q"_s, u"-P"_s, QString::number(s.Port()),
                               u"-o"_s, u"StrictHostKeyChecking=no"_s, u"-o"_s, u"UserKnownHostsFile=/dev/null"_s,
                               s.User() + u"@127.0.0.1:"_s + s.RemoteRoot() + u"hello.txt"_s,
                               s.WorkPath() + u"/got.txt"_s});
        p.waitForFinished(20000);
        QFile got(s.WorkPath() + u"/got.txt"_s);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << p.readAll().toStdString() << s.LogText().toStdString();
        EXPECT_EQ(got.readAll(), "hello");
        pid = s.Pid();
    }
    EXPECT_NE(::kill(pid, 0), 0) << "sshd still running after the fixture was destroyed";
}
