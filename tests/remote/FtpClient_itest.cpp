// What only the FTP client has: connection reuse, LIST fallbacks, name
// encodings and the server text's port.
#include "CollectLogger.h"
#include "FtpClient.h"
#include "PackagedServers.h"
#include "TestServers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Sorted, so comparisons do not depend on the order in which the server lists entries.
QStringList Names(const TDirList &List)
{
    QStringList names;
    for (const TDirEntry *e : List.Nodes<TDirEntry>())
        names << e->Filename;
    names.sort();
    return names;
}

} // namespace

TEST(FtpClient, OneLoginServesEveryOperation)
{
    TestVsftpd server;
    VELDRUN_REQUIRE_SERVER(server);
    TCollectLogger log;
    TFtpClient client(&log);
    // ConnectMsg carries the reason on failure and is printed with the assertion.
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    // Against this server the client lists without MLSD.
    EXPECT_FALSE(client.UsesMlsd());
    // Three uploads, a listing, size and date queries and a delete all run on the one connection
    // made above.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.Upload(u"x"_s, server.RemoteRoot() + u"f"_s + QString::number(i), {}, TTextEncoding()));
    TDirList list;
    client.DirList(server.RemoteRoot(), list);
    client.FileSize(server.RemoteRoot() + u"f0"_s);
    client.FileDate(server.RemoteRoot() + u"f0"_s);
    EXPECT_TRUE(client.DeleteFile(server.RemoteRoot() + u"f1"_s));
    // One USER and one masked PASS show a single login across every operation, and the password
    // itself never reaches the log.
    EXPECT_EQ(log.Count(ltSend, u"USER "_s), 1);
    EXPECT_EQ(log.Count(ltSend, u"PASS ********"_s), 1);
    EXPECT_FALSE(log.All().contains(server.Password()));
    EXPECT_GE(log.Count(ltReceive, u"230"_s), 1);
}

// A busy server's slow replies before a data connection are no failure to
// connect it: the listing and the download still come.
TEST(FtpClient, SlowRepliesBeforeADataConnectionAreNoConnectFailure)
{
    // The fixture delays its replies to EPSV and PASV, the commands that precede each data
    // connection.
    TestFtpServer server({.Slow = {u"EPSV=6"_s, u"PASV=6"_s}});
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"a.txt"_s, "slow but there"));
    TCollectLogger log;
    TFtpClient client(&log);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password())) << client.ConnectMsg().toStdString();
    TDirList list;
    client.DirList(server.RemoteRoot(), list);
    EXPECT_EQ(Names(list), QStringList{u"a.txt"_s}) << log.All().toStdString();
    QBuffer data;
    data.open(QIODevice::WriteOnly);
    EXPECT_TRUE(client.Download(server.RemoteRoot() + u"a.txt"_s, data, {})) << log.All().toStdString();
    EXPECT_EQ(data.data(), QByteArray("slow but there"));
}

TEST(FtpClient, ListOnlyServerFallsBackToPlainListAndShowsDotFiles)
{
    // The server offers no MLSD, so listings come from LIST, which must still show the dot file.
    TestFtpServer server({.ListOnly = true});
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u".htaccess"_s, "x"));
    ASSERT_TRUE(server.WriteFile(u"a b/c.txt"_s, "x"));
    TCollectLogger log;
    TFtpClient client(&log);
    ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
    EXPECT_FALSE(client.UsesMlsd());
    TDirList list;
    client.DirList(u"/"_s, list);
    // Writing "a b/c.txt" creates the folder "a b", and its space survives the LIST parsing.
    EXPECT_EQ(Names(list), (QStringList{u".htaccess"_s, u"a b"_s}));
    // The same list is reused: DirList replaces its contents, so only "c.txt" is left.
    client.DirList(u"/a b"_s, list);
    EXPECT_EQ(Names(list), QStringList{u"c.txt"_s});
    // The listed path gets a trailing slash, so "/a b" becomes "/a b/".
    EXPECT_EQ(list.First<TDirEntry>()->Path, u"/a b/"_s);
}

// The files on a Linux server are named in UTF-8 whether or not its FEAT
// says so. A listed name that is not UTF-8 is never sent back changed, and a
// profile's legacy charset reads and writes it as that charset.
TEST(FtpClient, NamesAreUtf8WhetherOrNotFeatListsUtf8)
{
    // Each server object is created by its factory and lives for one pass of the loop.
    const std::pair<const char *, std::function<std::unique_ptr<TestServer>()>> servers[] = {
        {"vsftpd as Debian configures it", [] { return std::make_unique<TestVsftpd>(true); }},
        {"inetutils ftpd", [] { return std::make_unique<TestInetutilsFtpd>(); }},
    };
    for (const auto &[note, start] : servers) {
        SCOPED_TRACE(note);
        const std::unique_ptr<TestServer> server = start();
        VELDRUN_REQUIRE_SERVER(*server);
        ASSERT_TRUE(server->WriteFile(u"caf\u00E9.txt"_s, "1"));
        ASSERT_TRUE(server->WriteFile(u"M\u00FCller/\u00DCbersicht.txt"_s, "22"));
        // The name's byte after "caf" is not valid UTF-8. It is built as raw bytes and created
        // with POSIX open, so no Qt name encoding touches it.
        const QByteArray latin1 = QFile::encodeName(server->Root()) + "/caf\xE9-latin1.txt";
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        server->GiveToUser(server->Root());
        const QString root = server->RemoteRoot();

        TCollectLogger log;
        TFtpClient client(&log);
        ASSERT_TRUE(client.Connect(server->Server(), server->User(), server->Password()));
        // The server's FEAT does not announce UTF8, yet the names below are read as UTF-8.
        EXPECT_FALSE(client.UsesUtf8());
        TDirList list;
        client.DirList(root, list);
        // The byte that is not UTF-8 comes back as a single QChar equal to 0xDC00 plus the byte
        // value, so the name keeps that byte instead of losing it.
        const QString undecoded = u"caf"_s + QChar(0xDCE9) + u"-latin1.txt"_s;
        EXPECT_EQ(Names(list), (QStringList{u"M\u00FCller"_s, u"caf\u00E9.txt"_s, undecoded}));
        // In the log that byte is written as a \xE9 escape.
        EXPECT_TRUE(log.All().contains(u"caf\\xE9-latin1.txt"_s)) << log.All().toStdString();
        client.DirList(root + u"M\u00FCller"_s, list);
        EXPECT_EQ(Names(list), QStringList{u"\u00DCbersicht.txt"_s});

        // Characters outside Latin-1 are sent as UTF-8 and land under the same name on the local
        // disk.
        ASSERT_TRUE(client.Upload(u"x"_s, root + u"\u20ACuro \u65E5\u672C.txt"_s, {}, TTextEncoding()))
            << client.LastError().toStdString();
        EXPECT_TRUE(QFile::exists(server->LocalPath(u"\u20ACuro \u65E5\u672C.txt"_s)));
        QByteArray got;
        QBuffer sink(&got);
        sink.open(QIODevice::WriteOnly);
        ASSERT_TRUE(client.Download(root + u"M\u00FCller/\u00DCbersicht.txt"_s, sink, {}))
            << client.LastError().toStdString();
        EXPECT_EQ(got, "22");

        // Neither deleted nor fetched under a name the server would read
        // as another file's.
        EXPECT_FALSE(client.DeleteFile(root + undecoded));
        EXPECT_TRUE(client.LastError().contains(u"kein g\u00FCltiges UTF-8: "_s)) << client.LastError().toStdString();
        EXPECT_TRUE(client.LastError().endsWith(u"/caf\\xE9-latin1.txt"_s)) << client.LastError().toStdString();
        EXPECT_EQ(::access(latin1.constData(), F_OK), 0);
        EXPECT_TRUE(client.DeleteFile(root + u"caf\u00E9.txt"_s)) << "the connection is still usable";

        // With ISO-8859-1 set, the same byte reads as a Latin-1 letter, so the file is listed and
        // deleted under its readable name.
        TFtpClient legacy(nullptr);
        legacy.SetServerCharset(u"ISO-8859-1"_s);
        ASSERT_TRUE(legacy.Connect(server->Server(), server->User(), server->Password()));
        legacy.DirList(root, list);
        EXPECT_TRUE(Names(list).contains(u"caf\u00E9-latin1.txt"_s)) << Names(list).join(u' ').toStdString();
        EXPECT_TRUE(legacy.DeleteFile(root + u"caf\u00E9-latin1.txt"_s)) << legacy.LastError().toStdString();
        EXPECT_NE(::access(latin1.constData(), F_OK), 0);
        // A name with characters ISO-8859-1 cannot hold is refused, and the error names the
        // charset.
        EXPECT_FALSE(legacy.Upload(u"x"_s, root + u"\u65E5\u672C.txt"_s, {}, TTextEncoding()));
        EXPECT_TRUE(legacy.LastError().contains(u"ISO-8859-1"_s)) << legacy.LastError().toStdString();
    }
    // An unknown charset makes Connect fail with a message naming the charset. Nothing listens on
    // port 1 either, so only the message shows which failure was reported.
    TFtpClient unknown(nullptr);
    unknown.SetServerCharset(u"no-such-charset"_s);
    EXPECT_FALSE(unknown.Connect(u"127.0.0.1:1"_s, u"u"_s, u"p"_s));
    EXPECT_TRUE(unknown.ConnectMsg().contains(u"no-such-charset"_s));
}

TEST(FtpClient, ServerTextPortsKeyFileAndUnsafeNames)
{
    TestFtpServer server;
    VELDRUN_REQUIRE_SERVER(server);
    TCollectLogger log;
    TFtpClient client(&log);
    // The server text carries the port after a colon, because the test server runs on its own
    // port.
    const QString text = u"127.0.0.1:"_s + QString::number(server.Port());
    ASSERT_TRUE(client.Connect(text, server.User(), server.Password()));
    // The action log repeats the server text exactly as it was given.
    EXPECT_EQ(log.Count(ltAction, u"Connect to FTP server "_s + text + u" as user "_s + server.User()), 1);
    // A bare colon, letters or 0 mean the default port 21, where nothing listens.
    for (const QString &s : {u"127.0.0.1:"_s, u"127.0.0.1:abc"_s, u"127.0.0.1:0"_s}) {
        // None of these reaches the test server's port, so Connect fails, but each attempt is
        // still logged with the text unchanged.
        EXPECT_FALSE(client.Connect(s, server.User(), server.Password())) << s.toStdString();
        EXPECT_TRUE(log.All().contains(u"Connect to FTP server "_s + s + u" as user"_s));
    }
    // A server text with a user part and a path is refused.
    EXPECT_FALSE(client.Connect(u"evil@127.0.0.1/x"_s, server.User(), server.Password()));
    // Key-file login is not supported for plain FTP and is reported once as an error.
    EXPECT_FALSE(client.ConnectKeyFile(text, server.User(), u"pw"_s, u"/nokey"_s));
    EXPECT_EQ(log.Count(ltError, u"Connection with key file not supported for classic FTP."_s), 1);

    // Connect again with the working text before the line-break checks.
    ASSERT_TRUE(client.Connect(text, server.User(), server.Password()));
    // A line break would end the command early and start a second one.
    EXPECT_FALSE(client.DeleteFile(u"/x\r\nDELE /victim"_s));
    // DeleteFile reports a bad name by returning false, while MkDir raises ERemote.
    EXPECT_THROW(client.MkDir(u"/a\nRMD /b"_s), ERemote);
}

// Listings no real server sends, from the scripted fixture: every refusal and
// every listing we cannot read raises, so no caller mistakes it for an empty folder.
TEST(FtpClient, UnreadableListingsRaiseAndUnknownLinesAreNamed)
{
    // Each case runs once over MLSD and once over LIST, chosen by the fixture's ListOnly switch.
    for (const bool listOnly : {false, true}) {
        SCOPED_TRACE(listOnly ? "LIST" : "MLSD");
        // The scripted fixture takes each folder's listing from the files written below.
        TestFtpServer server({.ListOnly = listOnly, .Scripted = true});
        VELDRUN_REQUIRE_SERVER(server);
        QByteArray garbage;
        // Seven unreadable lines: five are warned about one by one and the other two are summed up
        // in one warning, as checked below.
        for (int i = 1; i <= 7; ++i)
            garbage += "garbage line " + QByteArray::number(i) + "\r\n";
        const QByteArray good = listOnly ? "-rw-r--r--   1 ftp  ftp  3 Jan 02  2020 good.txt\r\n"
                                         : "type=file;size=3;modify=20200102030405; good.txt\r\n";
        ASSERT_TRUE(server.WriteFile(u"garbage/.listing"_s, garbage));
        ASSERT_TRUE(server.WriteFile(u"mixed/.listing"_s, "garbage line\r\n" + good));
        // A listing that holds only the "total 0" line or the current-folder line is an empty
        // folder, not an unreadable one.
        ASSERT_TRUE(server.WriteFile(u"empty/.listing"_s, listOnly ? "total 0\r\n" : "type=cdir; /empty\r\n"));
        // 2^53 + 1 bytes: no file is that large, and sums of such sizes overflow.
        ASSERT_TRUE(server.WriteFile(u"huge/.listing"_s,
                                     (listOnly ? "-rw-r--r--   1 ftp  ftp  9007199254740993 Jan 02  2020 huge\r\n"
                                               : "type=file;size=9007199254740993;modify=20200102030405; huge\r\n")
                                         + good));
        // A line past 64 KiB is unreadable, however valid it looks: one with a
        // 70,000-byte name, then a 2 MB line without an end. The lines around
        // them are read as usual.
        const QByteArray after = listOnly ? "-rw-r--r--   1 ftp  ftp  3 Jan 02  2020 after.txt\r\n"
                                          : "type=file;size=3;modify=20200102030405; after.txt\r\n";
        // The long-name line is the good line with its name grown to 70,000 bytes, past 64 KiB
        // (65,536 bytes).
        const QByteArray longName = QByteArray(good).replace("good.txt", QByteArray(70000, 'n'));
        // 2 << 20 is 2,097,152 bytes with no line end, placed after "after.txt".
        ASSERT_TRUE(server.WriteFile(u"long/.listing"_s, good + longName + after + QByteArray(2 << 20, 'x')));
        // Two refusals by reply code, a 421 that closes the control connection, and "close", after
        // which the connection is gone.
        const char *const refusals[] = {"450 No files found", "550 Permission denied.",
                                        "421 Service not available, closing control connection.", "close"};
        for (const char *reply : refusals)
            ASSERT_TRUE(server.WriteFile(u"refused "_s + QString::fromLatin1(reply).left(3) + u"/.listing-reply"_s, reply));

        TCollectLogger log;
        TFtpClient client(&log);
        ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
        TDirList list;

        // A listing with no readable line raises, so it is never taken for an empty folder.
        EXPECT_THROW(client.DirList(u"/garbage"_s, list), ERemote);
        EXPECT_EQ(log.Count(ltWarning, u"Unreadable line in the listing of /garbage/: \"garbage line "_s), 5);
        EXPECT_EQ(log.Count(ltWarning, u"2 more unreadable lines in the listing of /garbage/"_s), 1);

        // One bad line among good ones is warned about but does not raise.
        client.DirList(u"/mixed"_s, list);
        EXPECT_EQ(Names(list), QStringList{u"good.txt"_s});
        EXPECT_EQ(log.Count(ltWarning, u"Unreadable line in the listing of /mixed/: \"garbage line\""_s), 1);

        client.DirList(u"/long"_s, list);
        EXPECT_EQ(Names(list), (QStringList{u"after.txt"_s, u"good.txt"_s}));
        // There is one warning for each over-long line, and both say "longer than 64 KiB".
        EXPECT_EQ(log.Count(ltWarning, u"Unreadable line in the listing of /long/"_s), 2) << log.All().left(2000).toStdString();
        EXPECT_EQ(log.All().count(u"longer than 64 KiB"_s), 2);

        client.DirList(u"/empty"_s, list);
        EXPECT_EQ(list.Count(), 0);

        // The huge size keeps its entry, marked Unreadable and listed next to the good one.
        client.DirList(u"/huge"_s, list);
        EXPECT_EQ(Names(list), (QStringList{u"good.txt"_s, u"huge"_s}));
        for (const TDirEntry *e : list.Nodes<TDirEntry>())
            EXPECT_EQ(e->Unreadable, e->Filename == u"huge"_s);
        EXPECT_EQ(log.Count(ltWarning, u"Entry with an unreadable size in the listing of /huge/"_s), 1);

        for (const char *reply : refusals) {
            SCOPED_TRACE(reply);
            // A placeholder entry shows that a refused listing still empties the list.
            list.Add(new TDirEntry);
            EXPECT_THROW(client.DirList(u"/refused "_s + QString::fromLatin1(reply).left(3), list), ERemote);
            EXPECT_EQ(list.Count(), 0);
            // A refusal keeps the connection; a dropped one is reported as such
            // and the caller connects again.
            const QByteArray text(reply);
            // Only a 421 or a dropped connection sets ConnectionLost; 450 and 550 leave the
            // session usable.
            EXPECT_EQ(client.ConnectionLost(), text.startsWith("421") || text == "close");
            if (client.ConnectionLost()) {
                ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
            }
        }
        // After the refusals and reconnects the client still lists normally.
        client.DirList(u"/mixed"_s, list);
        EXPECT_EQ(Names(list), QStringList{u"good.txt"_s});
    }
}

// vsftpd answers "STAT -a" with the listing on the control connection, which
// past about 3,000 entries is larger than curl takes as one reply. The folder
// is then listed over a data connection, on the same connection.
TEST(FtpClient, FolderTooLargeForStatIsListedAllTheSame)
{
    TestVsftpd server;
    VELDRUN_REQUIRE_SERVER(server);
    ASSERT_TRUE(server.WriteFile(u"small/a.txt"_s, "a"));
    // 5,000 and 50,000 entries, both past the roughly 3,000 entries that fit in one STAT reply.
    for (const int count : {5000, 50000}) {
        SCOPED_TRACE(count);
        const QString dir = u"big"_s + QString::number(count);
        ASSERT_TRUE(QDir().mkpath(server.LocalPath(dir)));
        for (int i = 0; i < count; ++i) {
            QFile f(server.LocalPath(dir + u"/file-with-a-longer-name-%1.txt"_s.arg(i)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        server.GiveToUser(server.LocalPath(dir));
        TCollectLogger log;
        TFtpClient client(&log);
        ASSERT_TRUE(client.Connect(server.Server(), server.User(), server.Password()));
        TDirList list;
        // The whole folder arrives even though the STAT reply is too large.
        client.DirList(server.RemoteRoot() + dir, list);
        EXPECT_EQ(list.Count(), count);
        EXPECT_TRUE(client.Connected());
        EXPECT_FALSE(client.ConnectionLost());
        client.DirList(server.RemoteRoot() + u"small"_s, list);
        EXPECT_EQ(Names(list), QStringList{u"a.txt"_s});
        // There is one "Connect to" action per client, so the fallback listing reused the existing
        // login.
        EXPECT_EQ(log.Count(ltAction, u"Connect to "_s), 1);
    }
}
