/*
 * Tests for the local folder scan. The fixture creates files and links under a temporary root with
 * raw byte names through POSIX calls. It runs TSyncEngine::LoadLocalFiles with a home profile
 * changed per test, then checks the resulting file list and the logger's lines. The cases cover
 * the profile's ignore rules, sizes and times beyond 32 bits, links, names that are not UTF-8,
 * lowercasing, folder logging, and folders that vanish, cannot be read or lie too deep. The last
 * case covers roots that cannot be scanned at all.
 */
#include "SyncTestView.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class LocalScan : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Tmp.isValid());
        // Root is not created here; the first call to File creates it through mkpath.
        Root = Tmp.path() + u"/root/"_s;
        Engine.SetProfile(std::make_unique<THomeProfile>());
    }

    // Creates a file below Root with Size bytes; Raw is the name as bytes.
    void File(const QByteArray &Raw, int Size = 3)
    {
        // Appending the raw bytes to the encoded root lets names that are not UTF-8 reach the disk
        // unchanged.
        const QByteArray Path = QFile::encodeName(Root) + Raw;
        QDir().mkpath(QFileInfo(QFile::decodeName(Path)).absolutePath());
        // O_TRUNC makes a repeated call reset the file to Size bytes.
        const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(Fd, 0) << Path.constData();
        const QByteArray Data(Size, 'x');
        ASSERT_EQ(::write(Fd, Data.constData(), size_t(Size)), Size);
        ::close(Fd);
    }
    void Link(const char *Target, const QByteArray &Name)
    {
        const QByteArray Path = QFile::encodeName(Root) + Name;
        // The target is stored as given, so a relative target resolves from the link's own folder.
        ASSERT_EQ(::symlink(Target, Path.constData()), 0);
    }
    void Scan()
    {
        // List and log are emptied first so a test can scan several times and see only the latest
        // result.
        Engine.ClearFileList();
        Log.Lines.clear();
        Engine.LoadLocalFiles(Root, QString(), &Log);
    }
    // "path/name" of every node, in list order.
    QStringList Found() const
    {
        QStringList Result;
        for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>())
            Result.append(Node->Path + Node->Filename);
        return Result;
    }
    // Matches path and name without case and returns the first hit, so lookups do not depend on
    // the case stored in the node.
    const TFileNode *Node(const QString &Path, const QString &Name)
    {
        for (const TFileNode *N : Engine.FileList().Nodes<TFileNode>())
            if (N->Path.compare(Path, Qt::CaseInsensitive) == 0 && N->Filename.compare(Name, Qt::CaseInsensitive) == 0)
                return N;
        return nullptr;
    }

    QTemporaryDir Tmp;
    QString Root;
    TQuietSyncView View;
    // Engine holds View by reference; declaring View first ensures it is built before Engine.
    TSyncEngine Engine{View};
    TLinesLogger Log;
};

TDateTime ExpectedLocal(qint64 UnixSeconds)
{
    const QDateTime Local = QDateTime::fromSecsSinceEpoch(UnixSeconds).toLocalTime();
    // The same day-fraction form as the file-list tests, in local wall time: milliseconds since
    // midnight divided by 86400000.
    return double(QDate(1899, 12, 30).daysTo(Local.date())) + Local.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace

TEST_F(LocalScan, ReadsFilesAndAppliesTheProfilesRules)
{
    File("a.txt", 5);
    File(".hiddenfile");
    File(".hid/x.txt");
    File("_priv/y.txt");
    File("sub/_Deep/z.txt");
    File("sub/b.dat");
    File("sub/c.BAK");
    File("logs/l.txt");
    File("Sub2/w.txt");
    File("sub/.b.dat.Xy12Ab.veldrun-part"); // left by an interrupted download
    // IgnoreDirs names the folder with slashes on both sides; IgnoreExtensions holds ".bak" in
    // lower case and must still drop "c.BAK".
    ChangeProfile(Engine, [&](THomeProfile &P) { P.IgnoreDirs = {u"/logs/"_s}; });
    ChangeProfile(Engine, [&](THomeProfile &P) { P.IgnoreExtensions = {u".bak"_s}; });

    Scan();
    QStringList Names = Found();
    Names.sort();
    // The hidden file stays while ".hid" goes, so hidden folders are skipped but hidden files are
    // not. The "_" folders, "logs", the ".BAK" file and the partial download are dropped.
    EXPECT_EQ(Names, (QStringList{u".hiddenfile"_s, u"Sub2/w.txt"_s, u"a.txt"_s, u"sub/b.dat"_s}));
    EXPECT_TRUE(Log.LinesOfType(ltWarning).isEmpty()) << Log.Lines.join(u'\n').toStdString();

    const TFileNode *A = Node(QString(), u"A.TXT"_s);
    ASSERT_NE(A, nullptr);
    EXPECT_TRUE(A->Path.isEmpty());
    EXPECT_EQ(A->LocalSize, 5);
    // A local scan fills only the local fields.
    EXPECT_EQ(A->RemoteDate, 0);
    EXPECT_TRUE(A->FilenameRemote.isEmpty());

    // With hidden folders allowed and IgnoreDirStart empty, the three skipped files appear again.
    ChangeProfile(Engine, [&](THomeProfile &P) { P.IgnoreHiddenDirs = false; });
    ChangeProfile(Engine, [&](THomeProfile &P) { P.IgnoreDirStart.clear(); });
    Scan();
    EXPECT_NE(Node(u".hid/"_s, u"x.txt"_s), nullptr);
    EXPECT_NE(Node(u"_priv/"_s, u"y.txt"_s), nullptr);
    EXPECT_NE(Node(u"sub/_Deep/"_s, u"z.txt"_s), nullptr);
}

TEST_F(LocalScan, IgnoreDirStartIgnoresCaseAtAnyDepth)
{
    File("sub/_x/a");
    File("sub/X_/b");
    ChangeProfile(Engine, [&](THomeProfile &P) { P.IgnoreDirStart = u"x_"_s; });
    Scan();
    // "X_" starts with "x_" when case is ignored and is skipped below "sub"; "_x" does not start
    // with it and stays.
    EXPECT_EQ(Found(), QStringList{u"sub/_x/a"_s});
}

TEST_F(LocalScan, LastWriteTimeAndSizeBeyond32Bits)
{
    File("big.bin", 1);
    const QByteArray Path = QFile::encodeName(Root + u"big.bin"_s);
    // The file is sparse, so it takes no disk space.
    ASSERT_EQ(::truncate(Path.constData(), 5000000000), 0); // sparse: takes no disk space
    const qint64 When = 1700000000; // 2023-11-14, outside any DST switch
    // The access time is When and the modification time When plus half a second.
    const struct timespec Times[2] = {{When, 0}, {When, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.constData(), Times, 0), 0);

    Scan();
    const TFileNode *N = Node(QString(), u"big.bin"_s);
    ASSERT_NE(N, nullptr);
    EXPECT_EQ(N->LocalSize, 5000000000);
    // Half a second is 0.5 / 86400 of a day; the tolerance of 1e-9 day is about 86 microseconds.
    EXPECT_NEAR(N->LocalDate, ExpectedLocal(When) + 0.5 / 86400, 1e-9);
}

TEST_F(LocalScan, LinksToFilesAreReadLinksToFoldersAreNot)
{
    File("sub/target.txt", 7);
    Link("target.txt", "sub/link.txt");
    Link("..", "sub/loop");          // would loop forever if followed
    Link("/", "sub/out");            // would leave the root
    Link("nowhere", "sub/dangling"); // no target
    Link("self", "sub/self");        // a link loop of its own

    Scan();
    QStringList Names = Found();
    Names.sort();
    EXPECT_EQ(Names, (QStringList{u"sub/link.txt"_s, u"sub/target.txt"_s}));
    // The file link is read as a file and takes its target's size of 7.
    EXPECT_EQ(Node(u"sub/"_s, u"link.txt"_s)->LocalSize, 7);

    const QStringList Info = Log.LinesOfType(ltInfo);
    // The links to ".." and "/" are logged as folder links and never followed.
    EXPECT_EQ(Info.filter(u"Verknüpfung auf einen Ordner"_s).size(), 2) << Log.Lines.join(u'\n').toStdString();
    EXPECT_EQ(Info.filter(u"/sub/loop"_s).size(), 1) << "logged once";
    // Only the dangling link and the self loop warn.
    EXPECT_EQ(Log.LinesOfType(ltWarning).size(), 2) << "dangling and self";
}

TEST_F(LocalScan, NamesThatAreNotUtf8SurviveToTheLocalPath)
{
    File("caf\xE9.txt", 4); // Latin-1 byte, invalid as UTF-8
    File("gr\xC3\xBC\xC3\x9F" "e.txt", 2);
    Scan();
    ASSERT_EQ(Engine.FileList().Count(), 2);
    for (const TFileNode *N : Engine.FileList().Nodes<TFileNode>()) {
        struct stat St {};
        // Encoding each node's LocalPath must name the very file on disk, with the same size.
        EXPECT_EQ(::stat(EncodeLocalFilename(N->LocalPath(Root)).constData(), &St), 0)
            << N->Filename.toStdString();
        EXPECT_EQ(St.st_size, N->LocalSize);
    }
    EXPECT_NE(Node(QString(), u"grüße.txt"_s), nullptr);
}

TEST_F(LocalScan, LowercaseKeepsTheFolderCaseThatIsOnDisk)
{
    File("Img/Icons/Logo.PNG");
    ChangeProfile(Engine, [&](THomeProfile &P) { P.Lowercase = true; });
    Scan();
    const TFileNode *N = Node(u"img/icons/"_s, u"logo.png"_s);
    ASSERT_NE(N, nullptr);
    // Filename keeps the case found on disk, even with Lowercase on.
    EXPECT_EQ(N->Filename, u"Logo.PNG"_s);
    EXPECT_TRUE(QFile::exists(N->LocalPath(Root))) << "the node must name the file on disk";
}

TEST_F(LocalScan, LogsEachFolderWhenAsked)
{
    File("a/b/f");
    View.LogLocal = true;
    Scan();
    // One "Lese" line per folder read, the root first.
    EXPECT_EQ(Log.LinesOfType(ltAction), (QStringList{u"Lese /"_s, u"Lese /a/"_s, u"Lese /a/b/"_s}));
    View.LogLocal = false;
    Scan();
    EXPECT_TRUE(Log.LinesOfType(ltAction).isEmpty());
}

// A folder that disappears between its listing and its reading: the scan
// warns and goes on. Runs the same as root, which could read any folder.
TEST_F(LocalScan, FolderVanishingDuringTheScanIsSkippedWithAWarning)
{
    File("v/one/f1");
    File("v/two/f2");
    File("z.txt");
    View.LogLocal = true;
    bool Removed = false;
    // The first "Lese" line for either subfolder removes its sibling, so the test holds whichever
    // of the two is read first; Removed keeps it to one removal.
    Log.OnLine = [&](const QString &Text, TLogType) {
        if (Removed)
            return;
        const bool One = Text == u"Lese /v/one/"_s;
        if (One || Text == u"Lese /v/two/"_s) {
            Removed = true;
            QDir(Root + (One ? u"v/two"_s : u"v/one"_s)).removeRecursively();
        }
    };
    EXPECT_NO_THROW(Engine.LoadLocalFiles(Root, QString(), &Log));
    Log.OnLine = nullptr;
    ASSERT_TRUE(Removed);
    // Only z.txt and the file in the folder read first remain.
    EXPECT_EQ(Engine.FileList().Count(), 2) << Found().join(u' ').toStdString();
    EXPECT_NE(Node(QString(), u"z.txt"_s), nullptr);
    const QStringList Warnings = Log.LinesOfType(ltWarning);
    ASSERT_EQ(Warnings.size(), 1) << Log.Lines.join(u'\n').toStdString();
    EXPECT_TRUE(Warnings.first().contains(u"/v/"_s));
}

TEST_F(LocalScan, UnreadableFolderIsMarkedSoNothingBelowItActs)
{
    File("locked/secret");
    File("open/f");
    const QByteArray Locked = QFile::encodeName(Root + u"locked"_s);
    // Mode 0 shuts out everyone but root.
    ASSERT_EQ(::chmod(Locked.constData(), 0), 0);
    // Root reads every folder: scan as a user the folder shuts out.
    const bool AsRoot = ::geteuid() == 0;
    if (AsRoot) {
        // The temporary folder must let the unprivileged user through before privileges are
        // dropped.
        ASSERT_EQ(::chmod(QFile::encodeName(Tmp.path()).constData(), 0755), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    Scan();
    if (AsRoot) {
        // The effective uid is restored right after the scan, before the checks below run.
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod(Locked.constData(), 0755);
    EXPECT_EQ(Found(), QStringList{u"open/f"_s});
    EXPECT_EQ(Log.LinesOfType(ltWarning).size(), 1);
    // Each entry names the side, "lokal: ", and the folder with its trailing slash.
    EXPECT_EQ(Engine.UnreadableFolders(), QStringList{u"lokal: "_s + Root + u"locked/"_s});

    // What the server has there gets no action, not a deletion.
    auto *Remote = new TFileNode;
    Remote->Path = u"locked/"_s;
    Remote->Filename = u"secret"_s;
    Remote->RemoteDate = 45000.5;
    Remote->RemoteSize = 3;
    AddFile(Engine, Remote);
    ChangeProfile(Engine, [&](THomeProfile &P) { P.DeleteRemote = true; });
    // The local side of an unreadable folder is unknown, so even with DeleteRemote on, the remote
    // file gets no action.
    Engine.ProposeActions();
    EXPECT_EQ(Remote->Action, acNone);
}

TEST_F(LocalScan, FoldersDeeperThanTheLimitAreNotReadAndMarked)
{
    QByteArray Deep;
    // Builds MaxFolderDepth + 1 "d/" segments, one folder level past the limit.
    for (int I = 0; I <= TSyncEngine::MaxFolderDepth; ++I)
        Deep += "d/";
    File(Deep + "too-deep.txt");
    File("d/shallow.txt");
    Scan();
    EXPECT_EQ(Found(), QStringList{u"d/shallow.txt"_s});
    ASSERT_EQ(Engine.UnreadableFolders().size(), 1);
    // The one unreadable entry is the folder at the limit's depth, which ends with the whole Deep
    // path.
    EXPECT_TRUE(Engine.UnreadableFolders().first().endsWith(QString::fromLatin1(Deep)));
    EXPECT_EQ(Log.LinesOfType(ltError).size(), 1);
}

TEST_F(LocalScan, RootThatCannotBeReadIsReportedNotScannedAsEmpty)
{
    QString Error;
    // A missing root makes the scan fail with an error text instead of returning an empty list.
    EXPECT_FALSE(Engine.LoadLocalFiles(Tmp.path() + u"/does-not-exist/"_s, QString(), &Log, &Error));
    EXPECT_FALSE(Error.isEmpty());
    EXPECT_EQ(Engine.FileList().Count(), 0);

    File("plain.txt");
    const struct {
        QString Root;
        const char16_t *Says;
    } Cases[] = {
        {Tmp.path() + u"/does-not-exist"_s, u"existiert nicht"},
        {Root + u"plain.txt"_s, u"ist kein Ordner"},
        {Root + u"plain.txt/below"_s, u"existiert nicht"},
        {Root, nullptr},
    };
    for (const auto &C : Cases) {
        // Each message must contain both its reason and the root it refers to; an empty result
        // means the root is usable.
        const QString Problem = TSyncEngine::LocalRootProblem(C.Root);
        if (!C.Says) {
            EXPECT_TRUE(Problem.isEmpty()) << Problem.toStdString();
        } else {
            EXPECT_TRUE(Problem.contains(QString::fromUtf16(C.Says)) && Problem.contains(C.Root))
                << Problem.toStdString();
        }
    }
}
