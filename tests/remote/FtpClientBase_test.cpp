// The shared parts of the client interface, without a server.
#include "CollectLogger.h"
#include "KtxFtpClient.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Exposes the listing filter; the network operations are not used.
class TListingClient : public TCustomFtpClient {
public:
    using TCustomFtpClient::TCustomFtpClient;
    using TCustomFtpClient::AddListedEntry;
    using TCustomFtpClient::RenameMovingAside;
    using TCustomFtpClient::TAsideResult;
    using TCustomFtpClient::TRenameSteps;
    // Every public network call is stubbed to fail or return nothing, so these tests exercise only
    // the inherited listing filter and the rename helper, never a connection.
    bool Connect(const QString &, const QString &, const QString &) override { return false; }
    bool ConnectKeyFile(const QString &, const QString &, const QString &, const QString &) override { return false; }
    void Disconnect() override {}
    bool Connected() const override { return false; }
    qint64 FileSize(const QString &) override { return -1; }
    TDateTime FileDate(const QString &) override { return 0; }
    void DirList(const QString &, TDirList &) override {}
    void MkDir(const QString &) override {}

protected:
    // The protected transfer hooks are stubbed the same way; RenameMovingAside is called with its
    // own steps and does not go through DoRenameFile here.
    bool DoUpload(QIODevice &, const QString &, QString &) override { return false; }
    bool DoDownload(const QString &, QIODevice &, QString &) override { return false; }
    bool DoDeleteFile(const QString &) override { return false; }
    bool DoRenameFile(const QString &, const QString &) override { return false; }
};

} // namespace

TEST(FtpClientBase, UnsafeListedNamesAreLeftOutWithAWarning)
{
    TCollectLogger log;
    TListingClient client(&log);
    TDirList list;
    // Each name is offered with size 1 under "/r/". Only "ok.txt" and "..." pass: three dots is an
    // ordinary name, unlike ".", "..", an empty name, a path separator, NUL, CR or LF.
    const QString names[] = {u"ok.txt"_s, u"."_s, u".."_s, QString(), u"../../etc/passwd"_s, u"a/b"_s,
                             u"nul"_s + QChar(0) + u"x"_s, u"..."_s, u"cr\rx"_s, u"lf\nx"_s};
    for (const QString &n : names)
        client.AddListedEntry(list, u"/r/"_s, n, 1, 0, ftFile);
    // Sizes no file has: a sum of them could overflow.
    client.AddListedEntry(list, u"/r/"_s, u"huge"_s, (qint64(1) << 53) + 1, 0, ftFile);
    client.AddListedEntry(list, u"/r/"_s, u"negative"_s, -1, 0, ftFile);
    // 2^53 itself is kept unmarked while 2^53 + 1 above was marked, so the bound is inclusive at
    // 2^53.
    client.AddListedEntry(list, u"/r/"_s, u"largest"_s, qint64(1) << 53, 0, ftFile);
    QStringList kept;
    // Entries are read back in the order they were added, and a marked one gets a suffix, so the
    // expectation checks both the name and the mark.
    for (const TDirEntry *e : list.Nodes<TDirEntry>())
        kept << e->Filename + (e->Unreadable ? u" (unreadable)"_s : QString());
    // Impossible sizes stay as marked entries: left out, the file would look
    // missing on the server and a local file of its name would be sent over it.
    EXPECT_EQ(kept, (QStringList{u"ok.txt"_s, u"..."_s, u"huge (unreadable)"_s, u"negative (unreadable)"_s,
                                 u"largest"_s}));
    // The warning count is pinned at eight for the whole batch, so one warning too many or too few
    // fails here.
    EXPECT_EQ(log.Count(ltWarning, QString()), 8);
    EXPECT_TRUE(log.All().contains(u"../../etc/passwd"_s));
    // The carriage return shows in the log as a backslash escape inside quotes, so a name cannot
    // break a log line or forge one.
    EXPECT_TRUE(log.All().contains(u"\"cr\\rx\""_s)) << log.All().toStdString();
    EXPECT_TRUE(log.All().contains(u"huge"_s));
}

TEST(FtpClientBase, SecurityNamesAndList)
{
    // Surrounding spaces are ignored. The second argument is the fallback for a name that is not
    // recognized, which is why "FTPES" gives fsSFTP.
    EXPECT_EQ(StrToFtpSecurity(u"  sftp "_s, fsFTP), fsSFTP);
    EXPECT_EQ(StrToFtpSecurity(u" ftps"_s, fsSFTP), fsFTPS) << "FTPS is a kind of its own, never plain FTP";
    EXPECT_EQ(StrToFtpSecurity(u"ftp"_s, fsSFTP), fsFTP);
    EXPECT_EQ(StrToFtpSecurity(u"FTPES"_s, fsSFTP), fsSFTP);
    // Both outputs start with stale content, to show that FillFtpSecurityList replaces them rather
    // than appending.
    QStringList list{u"stale"_s};
    QList<int> objects{7};
    FillFtpSecurityList(list, &objects);
    EXPECT_EQ(list, (QStringList{u"FTP"_s, u"SFTP"_s, u"FTPS"_s}));
    // Each name is paired with its position: 0, 1 and 2.
    EXPECT_EQ(objects, (QList<int>{0, 1, 2}));
    // The factory accepts a null logger; the unique_ptr deletes the client at the end of the test.
    std::unique_ptr<TCustomFtpClient> ftps(MakeFtpClient(fsFTPS, nullptr));
    EXPECT_EQ(ftps->ProtocolName(), u"FTPS"_s);
}

TEST(FtpClientBase, DirEntryNamesAndDump)
{
    TDirEntry e;
    e.Filename = u"a.txt"_s;
    // With an empty Path the full name is the bare file name.
    EXPECT_EQ(e.FullFilename(), u"a.txt"_s);
    e.Path = u"/x"_s;
    // A Path without a trailing slash gets one inserted, so "/x" and "a.txt" give "/x/a.txt".
    EXPECT_EQ(e.FullFilename(), u"/x/a.txt"_s);

    TDirList list;
    // Builds one entry under "/r/" and hands the heap object to the list.
    auto add = [&](const QString &Name, qint64 Size, TFtpFileType Type) {
        auto *n = new TDirEntry;
        n->Path = u"/r/"_s;
        n->Filename = Name;
        n->Size = Size;
        // The .5 fraction of the day count is what makes the dump show 12:00:00.
        n->Timestamp = 43831.5; // 2020-01-01 12:00
        n->FileType = Type;
        list.Add(n);
    };
    add(u"long-name.bin"_s, 1536, ftFile);
    add(u"d"_s, 0, ftFolder);
    QStringList lines{u"before"_s};
    // Dump appends to the given lines: "before" stays first, then one line per entry, three lines
    // in all.
    list.Dump(lines);
    ASSERT_EQ(lines.size(), 3);
    // Names are padded to the longest full path, the 16 characters of "/r/long-name.bin", so the
    // shorter "/r/d" gets enough spaces to line up the columns after it.
    EXPECT_TRUE(lines[1].startsWith(u"- /r/long-name.bin  "_s));
    EXPECT_TRUE(lines[2].startsWith(u"- /r/d              "_s));
    EXPECT_TRUE(lines[1].endsWith(u" 12:00:00  File"_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u"  Folder"_s));
    // Size columns are right-aligned to the same width.
    EXPECT_EQ(lines[1].indexOf(u"12:00:00"_s), lines[2].indexOf(u"12:00:00"_s));

    TCollectLogger log;
    // Log sends each dumped entry line as info; both entry lines begin with "- /r/".
    list.Log(&log);
    EXPECT_EQ(log.Count(ltInfo, u"- /r/"_s), 2);
}

// A server that refuses to rename onto an existing file, with the calls it
// refuses on top; the fallback must never cost the target's old content.
TEST(FtpClientBase, RenameOverAnExistingTargetMovesItAsideAndBack)
{
    using R = TListingClient::TAsideResult;
    struct TCase {
        const char *Refuse; // the rename (from > to) that fails besides renames onto a file
        R Result;
        const char *Target;    // content of "t" afterwards
        bool SourceKept;
        bool ReasonBeforeRestore;
    };
    // Case one: only the direct rename onto "t" fails, so "t" is moved aside, "s" is renamed over
    // it and the aside copy deleted. Case two: moving "t" aside is refused, so nothing changes and
    // the source stays. Case three: the second "s>t" fails once "t" is aside, so "t" is moved back
    // after the reason is taken.
    const TCase cases[] = {
        {"", R::arDone, "new", false, false},
        {"t>t.veldrun-old", R::arRefused, "old", true, false},
        {"s>t", R::arRestored, "old", true, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Refuse);
        std::map<QByteArray, QByteArray> files{{"s", "new"}, {"t", "old"}};
        QStringList calls;
        const TListingClient::TRenameSteps steps{
            [&](const QByteArray &From, const QByteArray &To) {
                calls << QString::fromLatin1(From + '>' + To);
                // The fake refuses any rename onto an existing name, any rename from a missing
                // name, and the one pair the case lists. Otherwise it moves the content.
                if (From + '>' + To == c.Refuse || files.count(To) || !files.count(From))
                    return false;
                files[To] = files[From];
                files.erase(From);
                return true;
            },
            [&](const QByteArray &Name) {
                calls << u"delete "_s + QString::fromLatin1(Name);
                files.erase(Name);
            },
            [&] { calls << u"refused"_s; }};
        EXPECT_EQ(TListingClient::RenameMovingAside("s", "t", steps), c.Result);
        EXPECT_EQ(files["t"], QByteArray(c.Target));
        EXPECT_EQ(files.count("s") == 1, c.SourceKept);
        // In no case may the aside copy be left behind.
        EXPECT_EQ(files.count("t.veldrun-old"), 0u) << calls.join(u", "_s).toStdString();
        // The reason is taken before the restoring rename can overwrite it.
        EXPECT_EQ(calls.indexOf(u"refused"_s) >= 0 && calls.indexOf(u"refused"_s) < calls.indexOf(u"t.veldrun-old>t"_s),
                  c.ReasonBeforeRestore);
    }
}
