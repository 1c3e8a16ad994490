#include "SyncRecord.h"
#include "SyncTestView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

TSyncRecordKey KeyA()
{
    return {u"Web"_s, u"/home/u/web/"_s, u"ftp.example.org"_s, u"u"_s, u"/htdocs/"_s, fsFTP, QString()};
}

// N entries; Generation changes every value, so two generations differ in
// every entry.
TSyncRecordEntries MakeEntries(int N, int Generation = 0)
{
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
    return std::memcmp(&A, &B, sizeof A) == 0;
}

void ExpectSameEntries(const TSyncRecordEntries &Actual, const TSyncRecordEntries &Expected)
{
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
    QTemporaryDir Dir;
    TLinesLogger Logger;

    QString Folder() const { return Dir.path() + u'/'; }
    QStringList Files() const { return QDir(Dir.path()).entryList(QDir::Files, QDir::Name); }

    TSyncRecordEntries Reopened(const TSyncRecordKey &Key = KeyA())
    {
        TSyncRecord Record(Key, &Logger, Folder());
        Record.Open();
        return Record.Entries();
    }
};

} // namespace

TEST_F(SyncRecord, RoundTripIsExact)
{
    TSyncRecordEntries Expected;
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
        Batch.Remove(u"gone.txt"_s);                     // the last change of a path wins
        Batch.Remove(u"back.txt"_s);
        Batch.Put(u"back.txt"_s, {9, 45000, 9, 45000, true});
        Record.Apply(Batch);
        Expected.insert(u"back.txt"_s, {9, 45000, 9, 45000, true});
        ExpectSameEntries(Record.Entries(), Expected);
    }
    ExpectSameEntries(Reopened(), Expected);

    // Replace-all leaves exactly the new set, on disk as in memory.
    TSyncRecordEntries Next = Expected;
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
    ASSERT_EQ(sqlite3_exec(Db, "DROP TABLE uploads_in_progress", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(Db);
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        EXPECT_EQ(Record.Count(), 1);
        EXPECT_TRUE(Record.UploadsInProgress().isEmpty());
        Record.MarkUploadInProgress(u"a.txt"_s, true);
        Record.MarkUploadInProgress(Odd, true);
        Record.ReplaceAll({});
    }
    {
        TSyncRecord Record(KeyA(), &Logger, Folder());
        Record.Open();
        EXPECT_EQ(Record.UploadsInProgress(), (QSet<QString>{u"a.txt"_s, Odd}));
        Record.MarkUploadInProgress(u"a.txt"_s, false);
    }
    TSyncRecord Record(KeyA(), &Logger, Folder());
    Record.Open();
    EXPECT_EQ(Record.UploadsInProgress(), QSet<QString>{Odd});
    EXPECT_EQ(Record.Count(), 0);
    EXPECT_TRUE(Logger.Lines.isEmpty()) << Logger.Lines.join(u'\n').toStdString();
}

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

TEST_F(SyncRecord, EveryKeyPartStartsANewRecord)
{
    const struct {
        const char *Note;
        void (*Change)(TSyncRecordKey &);
        bool Same;
    } Cases[] = {
        {"profile name", [](TSyncRecordKey &K) { K.ProfileName = u"Web2"_s; }, false},
        {"profile name in other case", [](TSyncRecordKey &K) { K.ProfileName = u"WEB"_s; }, false},
        {"local root", [](TSyncRecordKey &K) { K.LocalRoot = u"/home/u/web2/"_s; }, false},
        {"server", [](TSyncRecordKey &K) { K.Server = u"ftp.example.net"_s; }, false},
        {"port", [](TSyncRecordKey &K) { K.Server = u"ftp.example.org:2121"_s; }, false},
        {"user", [](TSyncRecordKey &K) { K.User = u"v"_s; }, false},
        {"remote root", [](TSyncRecordKey &K) { K.RemoteRoot = u"/"_s; }, false},
        {"protocol", [](TSyncRecordKey &K) { K.Security = fsSFTP; }, false},
        {"default port written out", [](TSyncRecordKey &K) { K.Server = u"FTP.Example.org:21"_s; }, true},
        {"roots without trailing slash", [](TSyncRecordKey &K) { K.LocalRoot.chop(1); K.RemoteRoot.chop(1); }, true},
        {"server time zone", [](TSyncRecordKey &K) { K.ServerTimeZone = u"Europe/Berlin"_s; }, false},
    };
    const TSyncRecordEntries Entries = MakeEntries(3);
    for (const auto &C : Cases) {
        {
            TSyncRecord Record(KeyA(), &Logger, Folder());
            Record.Open();
            Record.ReplaceAll(Entries);
        }
        TSyncRecordKey Key = KeyA();
        C.Change(Key);
        const TSyncRecordEntries Found = Reopened(Key);
        EXPECT_EQ(Found.size(), C.Same ? Entries.size() : 0) << C.Note;
        // The old record of the same profile is gone; another name is another
        // profile. Profile names ignore case, as settings sections do.
        const qsizetype Expected = Key.ProfileName.compare(KeyA().ProfileName, Qt::CaseInsensitive) == 0 ? 1 : 2;
        EXPECT_EQ(Files().size(), Expected) << C.Note << ": " << Files().join(u' ').toStdString();
        TSyncRecord::ForgetProfile(Key.ProfileName, Folder());
        TSyncRecord::ForgetProfile(KeyA().ProfileName, Folder());
        EXPECT_TRUE(Files().isEmpty()) << C.Note << ": " << Files().join(u' ').toStdString();
    }
}

TEST_F(SyncRecord, AnotherProfilesRecordIsLeftAlone)
{
    TSyncRecordKey Other = KeyA();
    Other.ProfileName = u"Other"_s;
    {
        TSyncRecord Record(Other, &Logger, Folder());
        Record.Open();
        Record.ReplaceAll(MakeEntries(4));
    }
    EXPECT_TRUE(Reopened().isEmpty());
    EXPECT_EQ(Reopened(Other).size(), 4);
    TSyncRecord::ForgetProfile(KeyA().ProfileName, Folder());
    EXPECT_EQ(Reopened(Other).size(), 4);
}

TEST_F(SyncRecord, AFileOfAnotherKeyIsMovedAside)
{
    TSyncRecordKey Other = KeyA();
    Other.User = u"someone"_s;
    QString OtherFile;
    {
        TSyncRecord Record(Other, &Logger, Folder());
        Record.Open();
        Record.ReplaceAll(MakeEntries(5));
        OtherFile = Record.FileName();
    }
    TSyncRecord Record(KeyA(), &Logger, Folder());
    ASSERT_TRUE(QFile::rename(OtherFile, Record.FileName()));   // as if copied over by hand
    Record.Open();
    EXPECT_EQ(Record.Count(), 0);
    ASSERT_EQ(Logger.LinesOfType(ltWarning).size(), 1);
    EXPECT_TRUE(Logger.LinesOfType(ltWarning)[0].contains(u"anderen Profil"_s));
    EXPECT_TRUE(QFile::exists(Record.FileName() + u".damaged"_s));
}

TEST_F(SyncRecord, DamagedFileIsMovedAsideAndANewRecordStarted)
{
    const struct {
        const char *Note;
        bool Garbage;   // the whole file, or a page in the middle
    } Cases[] = {{"not a database at all", true}, {"a page overwritten", false}};
    for (const auto &C : Cases) {
        Logger.Lines.clear();
        QString FileName;
        {
            TSyncRecord Record(KeyA(), &Logger, Folder());
            Record.Open();
            Record.ReplaceAll(MakeEntries(C.Garbage ? 1 : 3000));
            FileName = Record.FileName();
        }
        {
            QFile File(FileName);
            ASSERT_TRUE(File.open(QIODevice::ReadWrite));
            if (!C.Garbage) {
                ASSERT_GT(File.size(), 8 * 4096) << C.Note;
            }
            File.seek(C.Garbage ? 0 : File.size() / 2 / 4096 * 4096);
            File.write(QByteArray(C.Garbage ? int(File.size()) : 4096, '\x5a'));
        }
        {
            TSyncRecord Record(KeyA(), &Logger, Folder());
            Record.Open();
            EXPECT_EQ(Record.Count(), 0) << C.Note;
            ASSERT_EQ(Logger.LinesOfType(ltWarning).size(), 1) << C.Note;
            EXPECT_TRUE(Logger.LinesOfType(ltWarning)[0].contains(FileName + u".damaged"_s)) << C.Note;
            // The new record works.
            Record.ReplaceAll(MakeEntries(2));
        }
        EXPECT_EQ(Reopened().size(), 2) << C.Note;
        EXPECT_TRUE(QFile::exists(FileName + u".damaged"_s)) << C.Note;
        TSyncRecord::ForgetProfile(KeyA().ProfileName, Folder());
    }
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

    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // No file of this process may grow past a little above the record.
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t Limit = rlim_t(Size) + 64 * 1024;
        const rlimit Rl{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &Rl);
        int Code = 10;
        try {
            TSyncRecord Record(KeyA(), nullptr, Folder());
            Record.Open();
            try {
                Record.ReplaceAll(MakeEntries(60000, 1));
                Code = 11;   // nothing failed
            } catch (const ESyncRecord &) {
                Code = Record.Count() == 500 && Record.Find(Before.cbegin().key())
                               && *Record.Find(Before.cbegin().key()) == Before.cbegin().value()
                           ? 0
                           : 12;
            }
        } catch (...) {
            Code = 13;
        }
        _exit(Code);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    ExpectSameEntries(Reopened(), Before);
}

// A process killed at any moment of a run of saves leaves one of the saved
// states whole, never a mix.
TEST_F(SyncRecord, AKilledWriterLeavesAWholeState)
{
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
            const TSyncRecordEntries States[2] = {MakeEntries(N, 1), MakeEntries(N, 2)};
            for (int I = 0;; ++I) {
                Record.ReplaceAll(States[I % 2]);
                if (I == 0 && ::write(Pipe[1], "x", 1) != 1)
                    _exit(1);
            }
        }
        ::close(Pipe[1]);
        char Byte = 0;
        ASSERT_EQ(::read(Pipe[0], &Byte, 1), 1);   // one save is complete
        ::close(Pipe[0]);
        usleep(useconds_t(20000 + Round * 37000));
        kill(Child, SIGKILL);
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        ASSERT_TRUE(WIFSIGNALED(Status));

        const TSyncRecordEntries Found = Reopened();
        ASSERT_EQ(Found.size(), N) << "round " << Round;
        const int Generation = Found.cbegin()->LocalSize >= 2000000 ? 2 : 1;
        ExpectSameEntries(Found, MakeEntries(N, Generation));
        EXPECT_TRUE(Logger.Lines.isEmpty()) << Logger.Lines.join(u'\n').toStdString();
    }
}

// A deleted profile takes its record and a damaged copy along.
TEST_F(SyncRecord, ForgetProfileRemovesTheRecord)
{
    TSyncRecord Record(KeyA(), &Logger, Folder());
    Record.Open();
    Record.ReplaceAll(MakeEntries(10));
    Record.Close();
    QFile::copy(Record.FileName(), Record.FileName() + u".damaged"_s);
    TSyncRecord::ForgetProfile(KeyA().ProfileName.toUpper(), Folder());
    EXPECT_TRUE(Files().isEmpty()) << Files().join(u' ').toStdString();
    EXPECT_TRUE(Reopened().isEmpty());
}

TEST_F(SyncRecord, AnUnusableFileThrowsAndLeavesTheRecordClosed)
{
    TSyncRecord Record(KeyA(), &Logger, Folder());
    ASSERT_TRUE(QDir().mkpath(Record.FileName()));   // a folder where the file belongs
    EXPECT_THROW(Record.Open(), ESyncRecord);
    EXPECT_FALSE(Record.IsOpen());
    EXPECT_THROW(Record.Apply([] { TSyncRecordBatch B; B.Remove(u"x"_s); return B; }()), ESyncRecord);
    EXPECT_TRUE(QFileInfo(Record.FileName()).isDir());   // nothing moved or removed
}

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
    EXPECT_EQ(Record.MatchingPath(u"bilder/foto.jpg"_s), QString());
    EXPECT_EQ(Record.MatchingPath(u"BILDER/FOTO2.JPG"_s), u"Bilder/Foto2.JPG"_s);
}
