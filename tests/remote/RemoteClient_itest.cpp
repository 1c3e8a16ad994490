// Both clients through the shared interface, against real servers: pyftpdlib
// (MLSD, UTF8), vsftpd (LIST only), OpenSSH sshd, and the servers users run
// as Debian ships them: pure-ftpd and proftpd (MLSD), inetutils ftpd (LIST
// only, no UTF8 in FEAT).
#include "CollectLogger.h"
#include "FtpClient.h"
#include "KtxFtpClient.h"
#include "PackagedServers.h"
#include "SftpClient.h"
#include "TestServers.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

enum TBackend { bkPyftpdlib, bkVsftpd, bkSshd, bkPureFtpd, bkProftpd, bkInetutils };

std::string BackendName(const testing::TestParamInfo<TBackend> &Info)
{
    static const char *const Names[] = {"Pyftpdlib", "Vsftpd", "Sshd", "PureFtpd", "Proftpd", "Inetutils"};
    return Names[Info.param];
}

QByteArray RandomBytes(qsizetype Size)
{
    QByteArray b(Size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32 *>(b.data()), Size / 4);
    return b;
}

struct TProgressLog {
    QList<QPair<int, int>> Calls;
    int CancelAfter = -1; // cancel at the first call with a position beyond this
    TProgressProc2 Proc()
    {
        return [this](const QString &, int Pos, int Max, bool &Cancel) {
            Calls.append({Pos, Max});
            if (CancelAfter >= 0 && Pos > CancelAfter)
                Cancel = true;
        };
    }
};

class RemoteClient : public testing::TestWithParam<TBackend> {
protected:
    static std::map<TBackend, std::unique_ptr<TestServer>> Servers;

    static void TearDownTestSuite() { Servers.clear(); }

    void SetUp() override
    {
        auto &s = Servers[GetParam()];
        if (!s) {
            switch (GetParam()) {
            case bkPyftpdlib:
                s = std::make_unique<TestFtpServer>();
                break;
            case bkVsftpd:
                s = std::make_unique<TestVsftpd>();
                break;
            case bkSshd:
                s = std::make_unique<TestSshd>();
                break;
            case bkPureFtpd:
                s = std::make_unique<TestPureFtpd>();
                break;
            case bkProftpd:
                s = std::make_unique<TestProftpd>();
                break;
            case bkInetutils:
                s = std::make_unique<TestInetutilsFtpd>();
                break;
            }
        }
        Server = s.get();
        VELDRUN_REQUIRE_SERVER(*Server);
        // Every test works in its own folder of the shared server.
        Dir = QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name()).section(u'/', 0, 0);
        ASSERT_TRUE(Server->MakeDir(Dir));
        Client.reset(NewClient(&Log));
        ASSERT_TRUE(Client->Connect(Server->Server(), Server->User(), Server->Password())) << Client->ConnectMsg().toStdString();
    }

    TCustomFtpClient *NewClient(TLogger *Logger)
    {
        TCustomFtpClient *c = MakeFtpClient(GetParam() == bkSshd ? fsSFTP : fsFTP, Logger).release();
        if (auto *sftp = dynamic_cast<TSftpClient *>(c))
            sftp->SetKnownHostsFile(Server->WorkPath() + u"/client_known_hosts"_s);
        return c;
    }
    QString Remote(const QString &Name) const { return Server->RemoteRoot() + Dir + u'/' + Name; }
    QString Local(const QString &Name) const { return Server->LocalPath(Dir + u'/' + Name); }
    QByteArray ReadLocal(const QString &Name) const
    {
        QFile f(Local(Name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TestServer *Server = nullptr;
    QString Dir;
    TCollectLogger Log;
    std::unique_ptr<TCustomFtpClient> Client;
};

std::map<TBackend, std::unique_ptr<TestServer>> RemoteClient::Servers;

} // namespace

TEST_P(RemoteClient, UploadDownloadReplaceSizeDateDelete)
{
    const QByteArray data = RandomBytes(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(Server->WriteFile(Dir + u"/f.bin"_s, "old content, longer than nothing"));
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    in.seek(100); // the upload starts from the first byte all the same
    TProgressLog progress;
    ASSERT_TRUE(Client->Upload(in, Remote(u"f.bin"_s), progress.Proc())) << Client->LastError().toStdString();
    EXPECT_EQ(ReadLocal(u"f.bin"_s), data);
    ASSERT_GE(progress.Calls.size(), 2);
    EXPECT_EQ(progress.Calls.first(), qMakePair(0, int(data.size())));
    EXPECT_EQ(progress.Calls.last(), qMakePair(int(data.size()), int(data.size())));

    EXPECT_EQ(Client->FileSize(Remote(u"f.bin"_s)), data.size());
    const TDateTime now = QDateTime::currentDateTime().toMSecsSinceEpoch() / 86400000.0 + 25569.0;
    const TDateTime date = Client->FileDate(Remote(u"f.bin"_s));
    // FTP dates are local time, SFTP dates UTC: either way within a day of now.
    EXPECT_NEAR(date, now, 1.0);

    // Download into an existing local file replaces it.
    const QString target = Server->WorkPath() + u"/down.bin"_s;
    QFile::remove(target);
    { QFile f(target); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("previous, much longer previous content"); }
    TProgressLog down;
    ASSERT_TRUE(Client->Download(Remote(u"f.bin"_s), target, down.Proc())) << Client->LastError().toStdString();
    QFile got(target);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), data);
    EXPECT_EQ(down.Calls.first().first, 0);
    EXPECT_EQ(down.Calls.last().first, down.Calls.last().second);

    EXPECT_TRUE(Client->DeleteFile(Remote(u"f.bin"_s)));
    EXPECT_FALSE(QFile::exists(Local(u"f.bin"_s)));
    EXPECT_FALSE(Client->DeleteFile(Remote(u"f.bin"_s)));
    EXPECT_FALSE(Client->LastError().isEmpty());
    EXPECT_GE(Log.Count(ltError, QString()), 1);
    EXPECT_THROW(Client->FileSize(Remote(u"f.bin"_s)), ERemote);
}

TEST_P(RemoteClient, TextUploadStartsWithByteOrderMark)
{
    ASSERT_TRUE(Client->Upload(u"Grüße"_s, Remote(u"t.txt"_s), TProgressProc2(), TTextEncoding()));
    EXPECT_EQ(ReadLocal(u"t.txt"_s), QByteArray("\xEF\xBB\xBF") + u"Grüße"_s.toUtf8());
    ASSERT_TRUE(Client->Upload(QStringList{u"a"_s, u"b"_s}, Remote(u"l.txt"_s), TProgressProc2(),
                               TTextEncoding{QStringConverter::Utf8, false}));
    EXPECT_EQ(ReadLocal(u"l.txt"_s), "a\r\nb\r\n");
}

TEST_P(RemoteClient, MkDirAndRenameReplacingTarget)
{
    Client->MkDir(Remote(u"new folder"_s));
    EXPECT_TRUE(QFileInfo(Local(u"new folder"_s)).isDir());
    EXPECT_THROW(Client->MkDir(Remote(u"missing/parent"_s)), ERemote);

    ASSERT_TRUE(Server->WriteFile(Dir + u"/a.tmp"_s, "new"));
    ASSERT_TRUE(Server->WriteFile(Dir + u"/a.txt"_s, "old"));
    ASSERT_TRUE(Client->RenameFile(Remote(u"a.tmp"_s), Remote(u"a.txt"_s))) << Client->LastError().toStdString();
    EXPECT_EQ(ReadLocal(u"a.txt"_s), "new");
    EXPECT_FALSE(QFile::exists(Local(u"a.tmp"_s)));
    EXPECT_FALSE(Client->RenameFile(Remote(u"gone.tmp"_s), Remote(u"a.txt"_s)));
    EXPECT_FALSE(Client->LastError().isEmpty());
    EXPECT_EQ(ReadLocal(u"a.txt"_s), "new") << "a refused rename must not cost the target";
}

TEST_P(RemoteClient, ListingHasEveryKindAndNoDotEntries)
{
    const QDateTime old(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    ASSERT_TRUE(Server->WriteFile(Dir + u"/Grüße aus Köln.txt"_s, "12345", old));
    ASSERT_TRUE(Server->WriteFile(Dir + u"/empty"_s, ""));
    ASSERT_TRUE(Server->WriteFile(Dir + u"/.htaccess"_s, "deny"));
    ASSERT_TRUE(Server->MakeDir(Dir + u"/sub"_s));
    ASSERT_TRUE(QFile::link(u"empty"_s, Local(u"link"_s)));

    TDirList list;
    list.Add(new TDirEntry); // a stale node is freed first
    Client->DirList(Remote(QString()), list);
    std::map<QString, const TDirEntry *> byName;
    for (const TDirEntry *e : list.Nodes<TDirEntry>()) {
        EXPECT_EQ(e->Path, Remote(QString()));
        byName[e->Filename] = e;
    }
    QStringList dump;
    list.Dump(dump);
    ASSERT_EQ(byName.size(), 5u) << dump.join(u'\n').toStdString();
    EXPECT_EQ(byName.count(u"."_s) + byName.count(u".."_s), 0u);
    ASSERT_TRUE(byName.count(u".htaccess"_s)) << "dot-files must be listed";
    ASSERT_TRUE(byName.count(u"Grüße aus Köln.txt"_s));
    const TDirEntry *f = byName[u"Grüße aus Köln.txt"_s];
    EXPECT_EQ(f->Size, 5);
    EXPECT_EQ(f->FileType, ftFile);
    EXPECT_EQ(byName[u"sub"_s]->FileType, ftFolder);
    EXPECT_EQ(byName[u"empty"_s]->Size, 0);
    // pyftpdlib's MLSD follows links; the others show the link itself.
    EXPECT_EQ(byName[u"link"_s]->FileType, GetParam() == bkPyftpdlib ? ftFile : ftSymlink);
    // 2020-01-02 03:04:05 UTC: SFTP gives it as is, FTP in local time; vsftpd
    // and inetutils ftpd list old files without a time of day.
    const double utcDays = 25569.0 + old.toSecsSinceEpoch() / 86400.0;
    const double localDays = 25569.0 + (old.toSecsSinceEpoch() + old.toLocalTime().offsetFromUtc()) / 86400.0;
    if (GetParam() == bkSshd)
        EXPECT_DOUBLE_EQ(f->Timestamp, utcDays);
    else if (GetParam() == bkVsftpd || GetParam() == bkInetutils)
        EXPECT_DOUBLE_EQ(f->Timestamp, std::floor(utcDays));
    else
        EXPECT_NEAR(f->Timestamp, localDays, 1e-6);

    EXPECT_THROW(Client->DirList(Remote(u"no such folder"_s), list), ERemote);
}

// Folders are listed by path without entering them, and commands run
// wherever the connection is: what the server says must still be read right,
// and files must still land where they belong.
TEST_P(RemoteClient, ListingByPathKeepsEveryGuaranteeOfTheFolder)
{
    ASSERT_TRUE(Server->MakeDir(Dir + u"/empty dir"_s));
    ASSERT_TRUE(Server->WriteFile(Dir + u"/a file"_s, "x"));
    // Names a server could read as a pattern of LIST: the folder [x]*? and
    // its neighbour x that such a pattern would match.
    ASSERT_TRUE(Server->WriteFile(Dir + u"/[x]*?/in.txt"_s, "1"));
    ASSERT_TRUE(Server->WriteFile(Dir + u"/x/other.txt"_s, "22"));
    TDirList list;
    Client->DirList(Remote(u"empty dir"_s), list);
    EXPECT_EQ(list.Count(), 0);
    Client->DirList(Remote(u"[x]*?"_s), list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.First<TDirEntry>()->Filename, u"in.txt"_s);
    // Missing, a file, a folder below a missing one: never an empty list.
    for (const QString &bad : {u"missing"_s, u"a file"_s, u"missing/below"_s}) {
        list.Add(new TDirEntry);
        EXPECT_THROW(Client->DirList(Remote(bad), list), ERemote) << bad.toStdString();
        EXPECT_EQ(list.Count(), 0) << bad.toStdString();
    }

    // An upload after listings of other folders goes into its own folder.
    QBuffer data;
    data.setData("abc");
    data.open(QIODevice::ReadOnly);
    ASSERT_TRUE(Client->Upload(data, Remote(u"x/up.txt"_s), TProgressProc2())) << Client->LastError().toStdString();
    Client->DirList(Remote(u"empty dir"_s), list);
    EXPECT_EQ(list.Count(), 0);
    ASSERT_TRUE(Client->Upload(data, Remote(u"x/up2.txt"_s), TProgressProc2())) << Client->LastError().toStdString();
    EXPECT_EQ(ReadLocal(u"x/up.txt"_s), "abc");
    EXPECT_EQ(ReadLocal(u"x/up2.txt"_s), "abc");

    // The folder the connection was last in goes away: later commands and
    // listings still work.
    ASSERT_TRUE(QDir(Local(u"x"_s)).removeRecursively());
    EXPECT_THROW(Client->FileSize(Remote(u"x/up.txt"_s)), ERemote);
    EXPECT_NO_THROW(Client->MkDir(Remote(u"made"_s)));
    EXPECT_TRUE(QFileInfo(Local(u"made"_s)).isDir());
    if (GetParam() == bkPureFtpd) {
        // pure-ftpd lists by entering the folder and returning: when where
        // it was is gone, it may end the session with "421 chdir: ...". That
        // must read as a lost connection, never as a listing.
        try {
            Client->DirList(Remote(u"[x]*?"_s), list);
            EXPECT_EQ(list.Count(), 1);
        } catch (const ERemote &) {
            EXPECT_TRUE(Client->ConnectionLost());
        }
        return;
    }
    Client->DirList(Remote(u"[x]*?"_s), list);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(Client->DeleteFile(Remote(u"a file"_s))) << Client->LastError().toStdString();
}

TEST_P(RemoteClient, FolderWithoutPermissionRaisesInsteadOfReadingEmpty)
{
    if (GetParam() == bkPyftpdlib)
        GTEST_SKIP() << "pyftpdlib runs as root here, which no folder mode keeps out";
    ASSERT_TRUE(Server->WriteFile(Dir + u"/closed/inside.txt"_s, "x"));
    TDirList list;
    // No rights at all, and the right to enter without the right to read
    // (vsftpd then answers the listing with a 226 and no lines).
    for (const QFile::Permissions mode : {QFile::Permissions(), QFile::Permissions(QFile::ExeOwner)}) {
        ASSERT_TRUE(QFile::setPermissions(Local(u"closed"_s), mode));
        list.Add(new TDirEntry);
        EXPECT_THROW(Client->DirList(Remote(u"closed"_s), list), ERemote) << int(mode);
        EXPECT_EQ(list.Count(), 0);
    }
    QFile::setPermissions(Local(u"closed"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Client->DirList(Remote(u"closed"_s), list);
    EXPECT_EQ(list.Count(), 1);
}

TEST_P(RemoteClient, CancelUploadAndDownloadEndWithZeroZero)
{
    const QByteArray data = RandomBytes(16 * 1024 * 1024);
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    TProgressLog up;
    up.CancelAfter = 0;
    EXPECT_FALSE(Client->Upload(in, Remote(u"big.bin"_s), up.Proc()));
    ASSERT_FALSE(up.Calls.isEmpty());
    EXPECT_EQ(up.Calls.last(), qMakePair(0, 0));
    EXPECT_LT(QFileInfo(Local(u"big.bin"_s)).size(), data.size());

    // The connection (or its automatic successor) goes on working.
    ASSERT_TRUE(Server->WriteFile(Dir + u"/src.bin"_s, data));
    const QString target = Server->WorkPath() + u"/kept.bin"_s;
    { QFile f(target); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("keep me"); }
    TProgressLog down;
    down.CancelAfter = 0;
    EXPECT_FALSE(Client->Download(Remote(u"src.bin"_s), target, down.Proc()));
    ASSERT_FALSE(down.Calls.isEmpty());
    EXPECT_EQ(down.Calls.last(), qMakePair(0, 0));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me") << "a cancelled download keeps the previous file";
    EXPECT_TRUE(QDir(Server->WorkPath()).entryList({u"*.veldrun-part-*"_s}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(Client->DeleteFile(Remote(u"src.bin"_s))) << Client->LastError().toStdString();
}

TEST_P(RemoteClient, FailedLoginsAnswerFalseWithinTimeoutAndPasswordNeverLogged)
{
    struct {
        const char *Note;
        QString Server;
        QString Password;
    } cases[] = {
        {"wrong password", Server->Server(), u"wrong-password-123"_s},
        {"refused port", u"127.0.0.1:1"_s, Server->Password()},
        {"unknown host", u"no-such-host.invalid"_s, Server->Password()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Note);
        TCollectLogger log;
        std::unique_ptr<TCustomFtpClient> client(NewClient(&log));
        QElapsedTimer t;
        t.start();
        bool ok = true;
        EXPECT_NO_THROW(ok = client->Connect(c.Server, Server->User(), c.Password));
        EXPECT_FALSE(ok);
        EXPECT_LT(t.elapsed(), 6000);
        EXPECT_FALSE(client->ConnectMsg().isEmpty());
        EXPECT_FALSE(client->ConnectMsg().contains(u'\n'));
        EXPECT_FALSE(client->Connected());
        EXPECT_FALSE(log.All().contains(c.Password));
    }
    // A whole session: connect, transfer, disconnect.
    Client->Upload(u"x"_s, Remote(u"p.txt"_s), TProgressProc2(), TTextEncoding());
    Client->Disconnect();
    EXPECT_FALSE(Client->Connected());
    EXPECT_FALSE(Log.All().contains(Server->Password()));
    EXPECT_EQ(Log.Count(ltAction, u"Connect to "_s), 1);
}

TEST_P(RemoteClient, NotConnected)
{
    Client->Disconnect();
    TProgressLog p;
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    EXPECT_FALSE(Client->Upload(b, Remote(u"x"_s), p.Proc()));
    EXPECT_FALSE(Client->Download(Remote(u"x"_s), b, p.Proc()));
    EXPECT_TRUE(p.Calls.isEmpty());
    EXPECT_TRUE(Client->LastError().isEmpty());
    EXPECT_FALSE(Client->DeleteFile(Remote(u"x"_s)));
    EXPECT_EQ(Client->LastError(), u"Not connected"_s);
    EXPECT_EQ(Client->FileSize(Remote(u"x"_s)), -1);
    EXPECT_EQ(Client->FileDate(Remote(u"x"_s)), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteClient,
                         testing::Values(bkPyftpdlib, bkVsftpd, bkSshd, bkPureFtpd, bkProftpd, bkInetutils),
                         BackendName);
