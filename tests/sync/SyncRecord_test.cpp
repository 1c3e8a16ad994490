/*
 * Tests TSyncRecord, the SQLite store of per-path entries for one pair of local and remote trees,
 * kept in a folder next to a marker file. Each test makes a record in a temporary folder, opens
 * it, changes it through Apply with a TSyncRecordBatch or through ReplaceAll, and then reopens it
 * to check what reached the disk. Further tests cover what makes up the key, older per-profile
 * files being taken over, upload marks, and a damaged or missing record refusing to open instead
 * of starting empty. Two tests fork a child that hits a file-size limit or is killed during saves,
 * and the parent checks that one whole earlier state remains.
 */
#include "SyncRecord.h"
#include "SyncTestView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

TSyncRecordKey KeyA()
{
    // The base key for most tests: profile name, local root, server, user, remote root, security
    // and an empty server time zone.
    return {u"Web"_s, u"/home/u/web/"_s, u"ftp.example.org"_s, u"u"_s, u"/htdocs/"_s, fsFTP, QString()};
}

// N entries; Generation changes every value, so two generations differ in
// every entry.
TSyncRecordEntries MakeEntries(int N, int Generation = 0)
{
    // Paths are grouped 50 per folder, so I = 120 gives "folder_2/a rather long file name
    // 120.html". A generation adds 1 000 000 to the local size, one day to the local time and 1 to
    // the remote size. For entries where I % 7 == 0 the remote time is 0, and for those where I %
    // 5 == 0 RemoteHasTime is false.
    TSyncRecordEntries Entries;
    Entries.reserve(N);
    for (int I = 0; I < N; ++I) {
        const QString Path = u"folder_"_s + QString::number(I / 50) + u"/a rather long file name "_s
                             + QString::number(I) + u".html"_s;
        Entries.insert(Path, {qint64(I) + Generation * 1000000, 45000.5 + I / 86400.0 + Generation,
                              qint64(I) * 3 + Generation, I % 7 ? 45000.25 + I / 1440.0 : 0, I % 5 != 0});
    }
    return Entries;
}

bool BitwiseEqual(double A, double B)
{
    // Compares the bytes of the two doubles, which is stricter than ==: a time that returns from
    // disk changed in even its last bit fails.
    return std::memcmp(&A, &B, sizeof A) == 0;
}

void ExpectSameEntries(const TSyncRecordEntries &Actual, const TSyncRecordEntries &Expected)
{
    // A size mismatch stops the check at once; otherwise each expected path is looked up and every
    // field is compared.
    ASSERT_EQ(Actual.size(), Expected.size());
    for (auto It = Expected.cbegin(); It != Expected.cend(); ++It) {
        const auto Found = Actual.constFind(It.key());
        ASSERT_NE(Found, Actual.cend()) << It.key().toStdString();
        EXPECT_EQ(Found->LocalSize, It->LocalSize);
        EXPECT_TRUE(BitwiseEqual(Found->LocalTime, It->LocalTime)) << It.key().toStdString();
        EXPECT_EQ(Found->RemoteSize, It->RemoteSize);
        EXPECT_TRUE(BitwiseEqual(Found->RemoteTime, It->RemoteTime)) << It.key().toStdString();
        EXPECT_EQ(Found->RemoteHasTime, It->RemoteHasTime);
    }
}

class SyncRecord : public testing::Test {
protected:
    // Removed with everything in it when the test ends, so each test starts with an empty folder.
    QTemporaryDir Dir;
    TLinesLogger Logger;

    QString Folder() const { return Dir.path() + u'/'; }
    // Sorted names of plain files only, so a test can compare the exact set of files a step leaves
    // behind.
    QStringList Files() const { return QDir(Dir.path()).entryList(QDir::Files, QDir::Name); }

    TSyncRecordEntries Reopened(const TSyncRecordKey &Key = KeyA())
    {
        // A new object on the same folder, so the entries returned come from disk; it closes when
        // it goes out of scope.
        TSyncRecord Record(Key, &Logger, Folder());
        Record.Open();
        return Record.Entries();
    }
};

} // namespace

TEST_F(SyncRecord, RoundTripIsExact)
{
    TSyncRecordEntries Expected;
    // The values cover a local size beyond 32 bits, times with many digits or tiny fractions,
    // non-ASCII names and a path containing SQL text, which must be stored as plain data.
    Expected.insert(u"a.txt"_s, {0, 45123.123456789012, 0, 0, false});              // remote time unknown
    Expected.insert(u"Ordner/Grüße.html"_s, {5'000'000'000, 45500.999999999, 7, 45499.5, true});
    Expected.insert(u"sub/\xdc81x.bin"_s, {1, 0.000001, 2, 1e-9, true});               // an undecodable local name
    Expected.insert(u"x'); DROP TABLE entries; --"_s, {3, 45000, 4, 45001, true});
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        EXPECT_EQ(Record.Count(), 0);
        TSyncRecordBatch Batch;
        for (auto It = Expected.cbegin(); It != Expected.cend(); ++It)
            Batch.Put(It.key(), It.value());
        Batch.Put(u"gone.txt"_s, {1, 2, 3, 4, true});
        // For gone.txt, a Put followed by a Remove leaves the path absent; for back.txt, a Remove
        // followed by a Put leaves it present.
        Batch.Remove(u"gone.txt"_s);                     // the last change of a path wins
        Batch.Remove(u"back.txt"_s);
        Batch.Put(u"back.txt"_s, {9, 45000, 9, 45000, true});
        Record.Apply(Batch);
        Expected.insert(u"back.txt"_s, {9, 45000, 9, 45000, true});
        ExpectSameEntries(Record.Entries(), Expected);
    }
    // The record above was closed when its scope ended, so this compares what was kept on disk.
    ExpectSameEntries(Reopened(), Expected);

    // Replace-all leaves exactly the new set, on disk as in memory.
    TSyncRecordEntries Next = Expected;
    // The new set drops one path, changes one and adds one, so ReplaceAll must delete, update and
    // insert.
    Next.remove(u"a.txt"_s);
    Next[u"back.txt"_s].LocalSize = 10;
    Next.insert(u"new.txt"_s, {1, 45002, 1, 0, false});
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        Record.ReplaceAll(Next);
        ExpectSameEntries(Record.Entries(), Next);
    }
    ExpectSameEntries(Reopened(), Next);
    // The fixture's logger must have received no line during any of these steps.
    EXPECT_TRUE(Logger.Lines.isEmpty()) << Logger.Lines.join(u'\n').toStdString();
}

// The marks of direct uploads live beside the entries: a comparison that
// replaces the entries keeps them, and a record written before they existed
// gets them without losing its entries.
TEST_F(SyncRecord, UploadMarksOutliveAReplaceAndOlderRecordsGetThem)
{
    const QString Odd = u"x'); DROP TABLE entries; --"_s;
    QString File;
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        TSyncRecordBatch Batch;
        Batch.Put(u"a.txt"_s, {1, 45000, 1, 45000, true});
        Record.Apply(Batch);
        File = Record.FileName();
    }
    sqlite3 *Db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(File).constData(), &Db), SQLITE_OK);
    // Dropping the table makes the file look like one written before upload marks existed; the
    // next Open must add the table back and keep the single entry.
    ASSERT_EQ(sqlite3_exec(Db, "DROP TABLE uploads_in_progress", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(Db);
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        EXPECT_EQ(Record.Count(), 1);
        EXPECT_TRUE(Record.UploadsInProgress().isEmpty());
        Record.MarkUploadInProgress(u"a.txt"_s, true);
        Record.MarkUploadInProgress(Odd, true);
        // Clearing all entries must leave both marks, which the next open shows.
        Record.ReplaceAll({});
    }
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        EXPECT_EQ(Record.UploadsInProgress(), (QSet<QString>{u"a.txt"_s, Odd}));
        // Passing false removes one mark; the other survives into the next open.
        Record.MarkUploadInProgress(u"a.txt"_s, false);
    }
    TSyncRecord Record(KeyA(), &Logger, Folder());
    Record.Open();
    EXPECT_EQ(Record.UploadsInProgress(), QSet<QString>{Odd});
    EXPECT_EQ(Record.Count(), 0);
    EXPECT_TRUE(Logger.Lines.isEmpty()) << Logger.Lines.join(u'\n').toStdString();
}

// The record folder is taken from XDG_STATE_HOME only when that value is an absolute path, without
// doubling its trailing slash; a relative value falls back to .local/state under home. The
// variable is restored afterwards so later tests see the original.
TEST_F(SyncRecord, FolderFollowsXdgStateHome)
{
    const QByteArray Saved = qgetenv("XDG_STATE_HOME");
    const bool Had = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/var/tmp/state/");
    EXPECT_EQ(TSyncRecord::RecordFolder(), u"/var/tmp/state/Veldrun/"_s);
    qputenv("XDG_STATE_HOME", "relative");
    EXPECT_EQ(TSyncRecord::RecordFolder(), QDir::homePath() + u"/.local/state/Veldrun/"_s);
    if (Had)
        qputenv("XDG_STATE_HOME", Saved);
    else
        qunsetenv("XDG_STATE_HOME");
}

// The record belongs to the pair of trees, however a profile spells them.
TEST_F(SyncRecord, OnlyTheTreesMakeTheKey)
{
    // A symlink to web, so the same local root can be spelled two ways.
    const QString Link = Dir.path() + u"/link"_s;
    ASSERT_TRUE(QDir().mkpath(Dir.path() + u"/web"_s));
    ASSERT_TRUE(QFile::link(Dir.path() + u"/web"_s, Link));
    // Base uses an existing folder as the local root, so the symlink case has a real target.
    const auto Base = [&] {
        TSyncRecordKey K = KeyA();
        K.LocalRoot = Dir.path() + u"/web/"_s;
        return K;
    };
    // Same true lists what must not change the record: the profile name, FTP versus FTPS, a
    // written-out default port with different letter case, missing trailing slashes and a
    // symlinked local root. A changed server time zone must select another record.
    const struct {
        const char *Note;
        std::function<void(TSyncRecordKey &)> Change;
        bool Same;
    } Cases[] = {
        {"profile renamed", [](TSyncRecordKey &K) { K.ProfileName = u"Web2"_s; }, true},
        {"local root", [](TSyncRecordKey &K) { K.LocalRoot += u"sub/"_s; }, false},
        {"server", [](TSyncRecordKey &K) { K.Server = u"ftp.example.net"_s; }, false},
        {"port", [](TSyncRecordKey &K) { K.Server = u"ftp.example.org:2121"_s; }, false},
        {"user", [](TSyncRecordKey &K) { K.User = u"v"_s; }, false},
        {"remote root", [](TSyncRecordKey &K) { K.RemoteRoot = u"/"_s; }, false},
        {"FTPS instead of FTP", [](TSyncRecordKey &K) { K.Security = fsFTPS; }, true},
        {"default port written out", [](TSyncRecordKey &K) { K.Server = u"FTP.Example.org:21"_s; }, true},
        {"roots without trailing slash", [](TSyncRecordKey &K) { K.LocalRoot.chop(1); K.RemoteRoot.chop(1); }, true},
        {"local root through a symlink", [&](TSyncRecordKey &K) { K.LocalRoot = Link; }, true},
        {"server time zone", [](TSyncRecordKey &K) { K.ServerTimeZone = u"Europe/Berlin"_s; }, false},
    };
    const TSyncRecordEntries Entries = MakeEntries(3);
    for (const auto &C : Cases) {
        {
            TSyncRecord Record(Base(), &Logger, Folder());
            Record.Open();
            // Each round first writes three entries under the base key.
            Record.ReplaceAll(Entries);
        }
        TSyncRecordKey Key = Base();
        C.Change(Key);
        // The same key finds the three entries; a different key opens a new, empty record.
        EXPECT_EQ(Reopened(Key).size(), C.Same ? Entries.size() : 0) << C.Note;
        // Other trees' record is left alone by forgetting these.
        TSyncRecord::Forget(Key, Folder());
        EXPECT_EQ(Reopened(Base()).size(), C.Same ? 0 : Entries.size()) << C.Note;
        TSyncRecord::Forget(Base(), Folder());
        TSyncRecord::Forget(Key, Folder());
        // After both keys are forgotten, every file either record made, markers included, must be
        // gone.
        EXPECT_TRUE(Files().isEmpty()) << C.Note << ": " << Files().join(u' ').toStdString();
    }
}

// A record that was made and cannot be read any more is lost: it is never
// replaced by a new, empty one, and nothing moves it, until it is forgotten.
TEST_F(SyncRecord, ARecordThatWasMadeAndIsGoneIsLost)
{
    // Writes Bytes copies of one byte value at offset At; when the open or seek fails, the file is
    // left as it was.
    const auto Overwrite = [](const QString &F, qint64 At, qint64 Bytes) {
        QFile File(F);
        if (File.open(QIODevice::ReadWrite) && File.seek(At))
            File.write(QByteArray(Bytes, '\x5a'));
    };
    const struct {
        const char *Note;
        std::function<void(const QString &File)> Break;
    } Cases[] = {
        {"deleted", [](const QString &F) { QFile::remove(F); }},
        {"0 bytes", [](const QString &F) { QFile::resize(F, 0); }},
        {"cut in half", [](const QString &F) { QFile::resize(F, QFileInfo(F).size() / 2); }},
        {"a page overwritten", [&](const QString &F) { Overwrite(F, QFileInfo(F).size() / 2 / 4096 * 4096, 4096); }},
        {"not a database", [&](const QString &F) { Overwrite(F, 0, QFileInfo(F).size()); }},
        {"of a newer format",
         [](const QString &F) {
             // Writes a user_version that the test expects Open to reject as being of a newer
             // format.
             sqlite3 *Db = nullptr;
             sqlite3_open(QFile::encodeName(F).constData(), &Db);
             sqlite3_exec(Db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(Db);
         }},
        {"of other trees",
         [this](const QString &F) {
             TSyncRecordKey Other = KeyA();
             Other.User = u"someone"_s;
             // Made with no logger, then closed so its file can be moved over this key's file; its
             // own marker is removed, so only this key's marker stays.
             TSyncRecord Record(Other, nullptr, Folder());
             Record.Open();
             Record.Close();
             QFile::remove(F);
             QFile::rename(Record.FileName(), F);
             QFile::remove(Record.MarkerName());
         }},
    };
    for (const auto &C : Cases) {
        QString FileName;
        {
            TSyncRecord Record(KeyA(), &Logger, Folder());
            Record.Open();
            // 3000 entries make the file large enough that cutting or overwriting its middle hits
            // stored data.
            Record.ReplaceAll(MakeEntries(3000));
            FileName = Record.FileName();
        }
        C.Break(FileName);
        const QStringList Before = Files();
        // A second attempt shows that the failed first one left nothing behind, such as a new
        // empty file, that would let a later open succeed.
        for (int Attempt = 0; Attempt < 2; ++Attempt) {
            TSyncRecord Record(KeyA(), &Logger, Folder());
            try {
                Record.Open();
                ADD_FAILURE() << C.Note << ": opened with " << Record.Count() << " entries";
            } catch (const ESyncRecord &E) {
                // Lost() must be true for every kind of damage listed above.
                EXPECT_TRUE(E.Lost()) << C.Note << ": " << E.Message().toStdString();
            }
            EXPECT_FALSE(Record.IsOpen()) << C.Note;
            EXPECT_EQ(Files(), Before) << C.Note << ": nothing is moved or made";
        }
        // Forgotten on purpose: the next one is a first one.
        TSyncRecord::Forget(KeyA(), Folder());
        EXPECT_TRUE(Files().isEmpty()) << C.Note << ": " << Files().join(u' ').toStdString();
        EXPECT_TRUE(Reopened().isEmpty()) << C.Note;
        TSyncRecord::Forget(KeyA(), Folder());
    }
}

// Only a record that was never made starts empty; one that opens without its
// marker (made by an older version, or a crash came between) gets it then.
TEST_F(SyncRecord, AFirstRecordIsMadeAndMarked)
{
    TSyncRecord Record(KeyA(), &Logger, Folder());
    // The first open in an empty folder creates the file and the marker.
    Record.Open();
    EXPECT_EQ(Record.Count(), 0);
    EXPECT_TRUE(QFileInfo::exists(Record.MarkerName()));
    Record.Close();
    ASSERT_TRUE(QFile::remove(Record.MarkerName()));
    // A file without its marker opens and gets the marker.
    Record.Open();
    EXPECT_TRUE(QFileInfo::exists(Record.MarkerName()));
    Record.Close();
    ASSERT_TRUE(QFile::remove(Record.FileName()));
    // A marker without its file means a record was made and lost, so Open throws instead of
    // starting empty.
    EXPECT_THROW(Record.Open(), ESyncRecord);
}

// Records of older versions were made per profile; the one of these trees is
// taken over whatever the profile is called now, the latest if there are
// several, and other trees' ones are left alone.
TEST_F(SyncRecord, OlderRecordsOfTheTreesAreTakenOver)
{
    // Builds a record in a separate folder, rewrites its meta key to the legacy text and moves it
    // into the test folder under Name. Its modification time is set AgeSecs seconds back, because
    // the newest older file of these trees is the one taken over.
    const auto MakeLegacy = [this](const TSyncRecordKey &Key, const QString &Name, const TSyncRecordEntries &Entries,
                                   int AgeSecs) {
        // Made apart, so that it does not take over the ones made before.
        QTemporaryDir Apart;
        TSyncRecord Record(Key, nullptr, Apart.path());
        Record.Open();
        Record.ReplaceAll(Entries);
        Record.Close();
        sqlite3 *Db = nullptr;
        sqlite3_open(QFile::encodeName(Record.FileName()).constData(), &Db);
        const QString Text = Key.LegacyText();
        sqlite3_stmt *Stmt = nullptr;
        sqlite3_prepare_v2(Db, "UPDATE meta SET value = ?1 WHERE name = 'key'", -1, &Stmt, nullptr);
        // The length is given in bytes, two per UTF-16 unit; SQLITE_TRANSIENT makes SQLite copy
        // the text.
        sqlite3_bind_text16(Stmt, 1, Text.utf16(), int(Text.size() * 2), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(Stmt), SQLITE_DONE);
        sqlite3_finalize(Stmt);
        sqlite3_close(Db);
        const QString Path = Folder() + Name;
        EXPECT_TRUE(QFile::rename(Record.FileName(), Path));
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::ReadWrite));
        File.setFileTime(QDateTime::currentDateTime().addSecs(-AgeSecs), QFileDevice::FileModificationTime);
        return Path;
    };
    TSyncRecordKey Renamed = KeyA();
    Renamed.ProfileName = u"Old name"_s;
    TSyncRecordKey Other = KeyA();
    Other.RemoteRoot = u"/elsewhere/"_s;
    // Of the two files of these trees, the renamed profile's file (5 entries, one minute old) is
    // newer than KeyA's (2 entries, one hour old); the other trees' file is the newest of all, yet
    // must be ignored.
    MakeLegacy(KeyA(), u"00000000000000aa-00000000000000aa.sqlite"_s, MakeEntries(2), 3600);
    MakeLegacy(Renamed, u"00000000000000bb-00000000000000bb.sqlite"_s, MakeEntries(5), 60);
    const QString OthersFile = MakeLegacy(Other, u"00000000000000cc-00000000000000cc.sqlite"_s, MakeEntries(7), 0);

    TSyncRecord Record(KeyA(), &Logger, Folder());
    Record.Open();
    // The five entries show the newer file won, even though it was written under another profile
    // name.
    ExpectSameEntries(Record.Entries(), MakeEntries(5));
    Record.Close();
    // Both older files of these trees are gone, replaced by the new file and its marker, while the
    // other trees' file stays.
    QStringList Expected{QFileInfo(OthersFile).fileName(), QFileInfo(Record.MarkerName()).fileName(),
                         QFileInfo(Record.FileName()).fileName()};
    Expected.sort();
    EXPECT_EQ(Files(), Expected);
    // Taken over, it is marked: it cannot go missing silently.
    ASSERT_TRUE(QFile::remove(Record.FileName()));
    EXPECT_THROW(Record.Open(), ESyncRecord);

    // Forgetting these trees takes an older record of them along.
    MakeLegacy(KeyA(), u"00000000000000dd-00000000000000dd.sqlite"_s, MakeEntries(2), 0);
    TSyncRecord::Forget(KeyA(), Folder());
    EXPECT_EQ(Files(), QStringList{QFileInfo(OthersFile).fileName()});
}

// A batch that cannot be finished (here: the disk is full) leaves the record
// as it was, on disk and in memory.
TEST_F(SyncRecord, AFailedBatchLeavesThePreviousState)
{
    const TSyncRecordEntries Before = MakeEntries(500);
    QString FileName;
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        Record.ReplaceAll(Before);
        FileName = Record.FileName();
    }
    const qint64 Size = QFileInfo(FileName).size();

    // The file-size limit and the ignored signal apply only in the child, so the parent can still
    // write.
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // No file of this process may grow past a little above the record.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB above the current size, which a set of 60 000 entries of another generation
        // cannot fit into.
        const rlim_t Limit = rlim_t(Size) + 64 * 1024;
        const rlimit Rl{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &Rl);
        int Code = 10;
        try {
            TSyncRecord Record(KeyA(), nullptr, Folder());
            Record.Open();
            try {
                Record.ReplaceAll(MakeEntries(60000, 1));
                // Exit codes tell the parent what happened: 0 for a failure that left the state
                // intact, 11 when nothing failed, 12 when the state in memory changed, 13 for any
                // other exception.
                Code = 11;   // nothing failed
            } catch (const ESyncRecord &) {
                // After the failure, memory must still hold the 500 earlier entries, with the
                // first one unchanged.
                Code = Record.Count() == 500 && Record.Find(Before.cbegin().key())
                               && *Record.Find(Before.cbegin().key()) == Before.cbegin().value()
                           ? 0
                           : 12;
            }
        } catch (...) {
            Code = 13;
        }
        // _exit skips the atexit handlers and static destructors inherited from the test process.
        _exit(Code);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    // The parent reads the file after the child is gone, so this checks that the disk kept the
    // earlier set.
    ExpectSameEntries(Reopened(), Before);
}

// A process killed at any moment of a run of saves leaves one of the saved
// states whole, never a mix.
TEST_F(SyncRecord, AKilledWriterLeavesAWholeState)
{
    // 20 000 entries make each save take long enough for the kill to land during one.
    constexpr int N = 20000;
    for (int Round = 0; Round < 3; ++Round) {
        int Pipe[2];
        ASSERT_EQ(pipe(Pipe), 0);
        const pid_t Child = fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            ::close(Pipe[0]);
            TSyncRecord Record(KeyA(), nullptr, Folder());
            Record.Open();
            // The child saves the two generations in turn without end, and sends one byte after
            // its first save is complete.
            const TSyncRecordEntries States[2] = {MakeEntries(N, 1), MakeEntries(N, 2)};
            for (int I = 0;; ++I) {
                Record.ReplaceAll(States[I % 2]);
                if (I == 0 && ::write(Pipe[1], "x", 1) != 1)
                    _exit(1);
            }
        }
        ::close(Pipe[1]);
        char Byte = 0;
        // Waiting for the byte guarantees that one whole state exists, so an empty record would
        // count as a failure.
        ASSERT_EQ(::read(Pipe[0], &Byte, 1), 1);   // one save is complete
        ::close(Pipe[0]);
        // The delay grows by 37 ms each round (20, 57, 94 ms), so the kill lands at different
        // points of the saves.
        usleep(useconds_t(20000 + Round * 37000));
        kill(Child, SIGKILL);
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        ASSERT_TRUE(WIFSIGNALED(Status));

        const TSyncRecordEntries Found = Reopened();
        ASSERT_EQ(Found.size(), N) << "round " << Round;
        // Generation 1 local sizes run from 1 000 000 to 1 019 999 and generation 2 sizes start at
        // 2 000 000, so the first entry names the generation; every entry must then match it,
        // which a mix of the two fails.
        const int Generation = Found.cbegin()->LocalSize >= 2000000 ? 2 : 1;
        ExpectSameEntries(Found, MakeEntries(N, Generation));
        EXPECT_TRUE(Logger.Lines.isEmpty()) << Logger.Lines.join(u'\n').toStdString();
    }
}

TEST_F(SyncRecord, AnUnusableFileThrowsAndLeavesTheRecordClosed)
{
    TSyncRecord Record(KeyA(), &Logger, Folder());
    // A folder sitting at the file's path makes Open fail.
    ASSERT_TRUE(QDir().mkpath(Record.FileName()));   // a folder where the file belongs
    EXPECT_THROW(Record.Open(), ESyncRecord);
    EXPECT_FALSE(Record.IsOpen());
    // Apply on a record that is not open throws too.
    EXPECT_THROW(Record.Apply([] { TSyncRecordBatch B; B.Remove(u"x"_s); return B; }()), ESyncRecord);
    EXPECT_TRUE(QFileInfo(Record.FileName()).isDir());   // nothing moved or removed
}

// Find matches only the exact path. MatchingPath prefers the exact path and otherwise accepts a
// letter-case match only when exactly one recorded path folds to the name.
TEST_F(SyncRecord, MatchingPathIgnoresLetterCaseWhereThatIsUnique)
{
    TSyncRecord Record(KeyA(), &Logger, Folder());
    Record.Open();
    TSyncRecordBatch Batch;
    Batch.Put(u"Bilder/Foto.JPG"_s, {1, 45000, 1, 45000, true});
    Batch.Put(u"a.txt"_s, {2, 45000, 2, 45000, true});
    Batch.Put(u"A.txt"_s, {3, 45000, 3, 45000, true});
    Record.Apply(Batch);

    EXPECT_EQ(Record.Find(u"bilder/foto.jpg"_s), nullptr);
    EXPECT_EQ(Record.MatchingPath(u"bilder/foto.jpg"_s), u"Bilder/Foto.JPG"_s);
    EXPECT_EQ(Record.MatchingPath(u"A.txt"_s), u"A.txt"_s);     // the exact one first
    EXPECT_EQ(Record.MatchingPath(u"a.TXT"_s), QString());       // two fold alike

    TSyncRecordBatch Rename;
    Rename.Remove(u"Bilder/Foto.JPG"_s);
    Rename.Put(u"Bilder/Foto2.JPG"_s, {4, 45000, 4, 45000, true});
    Record.Apply(Rename);
    // After the rename, the old folded name finds nothing and the new one finds the new path, so
    // the letter-case lookup follows each applied batch.
    EXPECT_EQ(Record.MatchingPath(u"bilder/foto.jpg"_s), QString());
    EXPECT_EQ(Record.MatchingPath(u"BILDER/FOTO2.JPG"_s), u"Bilder/Foto2.JPG"_s);
}
