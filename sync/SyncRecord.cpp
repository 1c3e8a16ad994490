#include "SyncRecord.h"

#include "KtxPrivateFile.h"

#include "Bib.h"
#include "KtxLogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Bumped when the tables change; a record of another version is moved aside.
constexpr int SchemaVersion = 1;

// The journal and shared-memory files that belong to a database file.
const QString FileSuffixes[] = {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s};

QString WithSlash(const QString &Dir)
{
    return Dir.endsWith(u'/') ? Dir : Dir + u'/';
}

// Hashes the UTF-16 units themselves, so that names that are not valid
// Unicode (undecodable local file names) still hash apart.
QString Hash16(const QString &Text)
{
    const QByteArrayView Bytes(reinterpret_cast<const char *>(Text.utf16()), Text.size() * 2);
    return QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex().left(16));
}

QString TrimRoot(const QString &Root)
{
    QString R = Root;
    while (R.size() > 1 && R.endsWith(u'/'))
        R.chop(1);
    return R;
}

// Profile names are compared without regard to case, like the settings
// sections they name; all records of one profile share this file name start.
QString ProfilePrefix(const QString &ProfileName)
{
    return Hash16(ProfileName.toCaseFolded()) + u'-';
}

void AppendField(QString &Text, const QString &Field)
{
    Text += QString::number(Field.size()) + u':' + Field + u';';
}

QString ToQString(const void *Utf16, int Bytes)
{
    return QString(static_cast<const QChar *>(Utf16), Bytes / 2);
}

// A prepared statement that finalizes itself.
class TStatement {
public:
    TStatement(sqlite3 *Db, const char *Sql) { FCode = sqlite3_prepare_v2(Db, Sql, -1, &FStmt, nullptr); }
    ~TStatement() { sqlite3_finalize(FStmt); }
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;
    int Code() const { return FCode; }
    sqlite3_stmt *get() const { return FStmt; }

private:
    sqlite3_stmt *FStmt = nullptr;
    int FCode;
};

bool IsDamage(int Code)
{
    return Code == SQLITE_CORRUPT || Code == SQLITE_NOTADB;
}

} // namespace

// ---- key ------------------------------------------------------------------

TSyncRecordKey TSyncRecordKey::FromProfile(const THomeProfile &Profile)
{
    TSyncRecordKey Key;
    Key.ProfileName = Profile.Name;
    Key.LocalRoot = Profile.LocalRoot;
    Key.Server = Profile.Server;
    Key.User = Profile.User;
    Key.RemoteRoot = Profile.RemoteRoot;
    Key.Security = Profile.FtpSecurity;
    Key.ServerTimeZone = Profile.ServerTimeZone.trimmed();
    return Key;
}

QString TSyncRecordKey::Text() const
{
    // The clients read "host[:port]" the same way: the port is the part after
    // the first ":" when it is a valid number.
    const QString S = Server.trimmed();
    const qsizetype Colon = S.indexOf(u':');
    const QString Host = Colon < 0 ? S : S.left(Colon);
    int Port = Security == fsSFTP ? 22 : 21;
    if (Colon >= 0) {
        bool Ok = false;
        const int P = S.mid(Colon + 1).trimmed().toInt(&Ok);
        if (Ok && P > 0 && P < 65536)
            Port = P;
    }
    QString Result;
    AppendField(Result, ProfileName);
    AppendField(Result, TrimRoot(LocalRoot));
    AppendField(Result, Host.trimmed().toLower() + u':' + QString::number(Port));
    AppendField(Result, User);
    AppendField(Result, TrimRoot(RemoteRoot));
    AppendField(Result, QString::fromUtf16(FtpSecurityNames[Security]));
    // Older keys had no zone: a record made before the zone was part of the
    // key stays valid as long as no zone is set.
    if (!ServerTimeZone.isEmpty())
        AppendField(Result, ServerTimeZone);
    return Result;
}

// ---- record ---------------------------------------------------------------

TSyncRecord::TSyncRecord(TSyncRecordKey Key, TLogger *Logger, QString Folder)
    : FKey(std::move(Key)), FLogger(Logger), FFolder(WithSlash(Folder.isEmpty() ? RecordFolder() : Folder))
{
    FFileName = FFolder + ProfilePrefix(FKey.ProfileName) + Hash16(FKey.Text()) + u".sqlite"_s;
}

TSyncRecord::~TSyncRecord()
{
    Close();
}

QString TSyncRecord::RecordFolder()
{
    QString State = qEnvironmentVariable("XDG_STATE_HOME");
    if (State.isEmpty() || !QDir::isAbsolutePath(State))
        State = QDir::homePath() + u"/.local/state"_s;
    return WithSlash(QDir::cleanPath(State)) + u"Veldrun/"_s;
}

void TSyncRecord::Open()
{
    Close();
    if (!QDir().mkpath(FFolder))
        throw ESyncRecord(u"Sync-Gedächtnis: kann Ordner nicht anlegen: "_s + FFolder);
    // File names and sizes are nobody else's business.
    QFile::setPermissions(FFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    try {
        QString Why;
        TOpenResult Result = TryOpen(Why);
        if (Result != TOpenResult::Ok) {
            MoveAside(Why);
            Result = TryOpen(Why);
            if (Result != TOpenResult::Ok)
                throw ESyncRecord(u"Sync-Gedächtnis "_s + FFileName + u": "_s + Why);
        }
    } catch (...) {
        Close();
        FEntries.clear();
        throw;
    }
    RemoveStaleSiblings();
}

TSyncRecord::TOpenResult TSyncRecord::TryOpen(QString &Why)
{
    FEntries.clear();
    FFoldedStale = true;
    OpenDatabase();
    // Any step below may find the file damaged; it is then closed and reported.
    const auto Refuse = [&](TOpenResult Result, const QString &Text) {
        Why = Text;
        Close();
        return Result;
    };
    // Text in UTF-16 so that paths come back unit for unit, lone surrogates
    // included; only takes effect in a new, empty file.
    if (!Usable(sqlite3_exec(FDb, "PRAGMA encoding='UTF-16'", nullptr, nullptr, nullptr), u"encoding"_s))
        return Refuse(TOpenResult::Damaged, u"keine gültige Datenbank"_s);
    if (const QString Problem = IntegrityProblem(); !Problem.isEmpty())
        return Refuse(TOpenResult::Damaged, Problem);
    if (!Usable(sqlite3_exec(FDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), u"journal_mode"_s) ||
        !Usable(sqlite3_exec(FDb, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), u"synchronous"_s))
        return Refuse(TOpenResult::Damaged, u"beschädigt"_s);

    int Version = 0;
    int Objects = 0;
    {
        TStatement Stmt(FDb, "SELECT (SELECT user_version FROM pragma_user_version),"
                             " (SELECT count(*) FROM sqlite_schema)");
        if (!Usable(Stmt.Code(), u"Lesen"_s) || !Usable(sqlite3_step(Stmt.get()), u"Lesen"_s))
            return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
        Version = sqlite3_column_int(Stmt.get(), 0);
        Objects = sqlite3_column_int(Stmt.get(), 1);
    }
    if (Version == 0 && Objects == 0) {
        if (!CreateSchema())
            return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
    } else if (Version != SchemaVersion) {
        return Refuse(TOpenResult::Foreign, u"unbekanntes Format "_s + QString::number(Version));
    } else if (const std::optional<bool> Ours = KeyMatches(); !Ours) {
        return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
    } else if (!*Ours) {
        return Refuse(TOpenResult::Foreign, u"gehört zu einem anderen Profil"_s);
    }
    if (!LoadEntries() || !LoadUploads()) {
        FEntries.clear();
        FUploads.clear();
        return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
    }
    if (!PrepareStatements())
        return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
    return TOpenResult::Ok;
}

void TSyncRecord::OpenDatabase()
{
    const QByteArray Path = QFile::encodeName(FFileName);
    // Created by hand first so that it (and with it the WAL files, which take
    // its mode) is private to the user.
    const int Fd = OpenPrivateFile(FFileName, O_RDWR);
    if (Fd < 0)
        throw ESyncRecord(u"Sync-Gedächtnis "_s + FFileName + u": kann Datei nicht öffnen: "_s
                          + QString::fromLocal8Bit(strerror(errno)));
    ::close(Fd);
    const int Code = sqlite3_open_v2(Path.constData(), &FDb,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (Code != SQLITE_OK)
        Fail(u"kann Datenbank nicht öffnen"_s, Code);
    sqlite3_busy_timeout(FDb, 5000);
}

bool TSyncRecord::Usable(int Code, const QString &What) const
{
    if (Code == SQLITE_OK || Code == SQLITE_ROW || Code == SQLITE_DONE)
        return true;
    if (IsDamage(Code))
        return false;
    Fail(What, Code);
}

QString TSyncRecord::IntegrityProblem() const
{
    TStatement Stmt(FDb, "PRAGMA quick_check");
    if (!Usable(Stmt.Code(), u"Prüfung"_s))
        return u"keine gültige Datenbank"_s;
    const int Code = sqlite3_step(Stmt.get());
    if (!Usable(Code, u"Prüfung"_s))
        return u"keine gültige Datenbank"_s;
    const auto *Answer = reinterpret_cast<const char *>(sqlite3_column_text(Stmt.get(), 0));
    if (Code != SQLITE_ROW || !Answer || qstrcmp(Answer, "ok") != 0)
        return u"beschädigt ("_s + QString::fromUtf8(Answer ? Answer : "?").simplified().left(200) + u')';
    return QString();
}

bool TSyncRecord::CreateSchema()
{
    const char *Schema =
        "BEGIN IMMEDIATE;"
        "CREATE TABLE meta(name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE entries(path TEXT PRIMARY KEY NOT NULL,"
        " local_size INTEGER NOT NULL, local_time REAL NOT NULL,"
        " remote_size INTEGER NOT NULL, remote_time REAL, remote_has_time INTEGER NOT NULL) WITHOUT ROWID;"
        "PRAGMA user_version=1;";
    int Code = sqlite3_exec(FDb, Schema, nullptr, nullptr, nullptr);
    if (Code == SQLITE_OK) {
        const QString KeyText = FKey.Text();
        TStatement Stmt(FDb, "INSERT INTO meta(name, value) VALUES('key', ?1)");
        Code = Stmt.Code();
        if (Code == SQLITE_OK) {
            sqlite3_bind_text16(Stmt.get(), 1, KeyText.utf16(), int(KeyText.size() * 2), SQLITE_TRANSIENT);
            Code = sqlite3_step(Stmt.get());
            if (Code == SQLITE_DONE)
                Code = sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    if (Code == SQLITE_OK)
        return true;
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    if (IsDamage(Code))
        return false;
    Fail(u"kann Datenbank nicht anlegen"_s, Code);
}

std::optional<bool> TSyncRecord::KeyMatches() const
{
    TStatement Stmt(FDb, "SELECT value FROM meta WHERE name = 'key'");
    int Code = Stmt.Code();
    if (!Usable(Code, u"Lesen"_s) || !Usable(Code = sqlite3_step(Stmt.get()), u"Lesen"_s))
        return std::nullopt;
    const void *Stored = Code == SQLITE_ROW ? sqlite3_column_text16(Stmt.get(), 0) : nullptr;
    return Stored && ToQString(Stored, sqlite3_column_bytes16(Stmt.get(), 0)) == FKey.Text();
}

bool TSyncRecord::LoadEntries()
{
    // Everything: the comparison looks up every file.
    TStatement Count(FDb, "SELECT count(*) FROM entries");
    if (!Usable(Count.Code(), u"Lesen"_s) || !Usable(sqlite3_step(Count.get()), u"Lesen"_s))
        return false;
    FEntries.reserve(sqlite3_column_int64(Count.get(), 0));

    TStatement Stmt(FDb, "SELECT path, local_size, local_time, remote_size, remote_time, remote_has_time"
                         " FROM entries");
    if (!Usable(Stmt.Code(), u"Lesen"_s))
        return false;
    sqlite3_stmt *S = Stmt.get();
    int Code;
    while ((Code = sqlite3_step(S)) == SQLITE_ROW) {
        const void *P = sqlite3_column_text16(S, 0);
        if (!P)
            continue;
        TSyncRecordEntry E;
        E.LocalSize = sqlite3_column_int64(S, 1);
        E.LocalTime = sqlite3_column_double(S, 2);
        E.RemoteSize = sqlite3_column_int64(S, 3);
        E.RemoteTime = sqlite3_column_double(S, 4); // NULL reads as 0: not known
        E.RemoteHasTime = sqlite3_column_int(S, 5) != 0;
        FEntries.insert(ToQString(P, sqlite3_column_bytes16(S, 0)), E);
    }
    return Usable(Code, u"Lesen"_s);
}

bool TSyncRecord::PrepareStatements()
{
    const char *PutSql = "INSERT OR REPLACE INTO entries"
                         "(path, local_size, local_time, remote_size, remote_time, remote_has_time)"
                         " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
    int Code = sqlite3_prepare_v3(FDb, PutSql, -1, SQLITE_PREPARE_PERSISTENT, &FPut, nullptr);
    if (Code == SQLITE_OK)
        Code = sqlite3_prepare_v3(FDb, "DELETE FROM entries WHERE path = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                                  &FRemove, nullptr);
    if (Code == SQLITE_OK)
        return true;
    if (IsDamage(Code))
        return false;
    Fail(u"Vorbereiten"_s, Code);
}

void TSyncRecord::MoveAside(const QString &Why)
{
    Close();
    const QString Aside = FFileName + u".damaged"_s;
    for (const QString &Suffix : FileSuffixes)
        QFile::remove(Aside + Suffix);
    // The journal files go along: they may be part of the damage, and must
    // never be applied to the new file.
    bool Moved = true;
    for (const QString &Suffix : FileSuffixes)
        if (QFile::exists(FFileName + Suffix) && !QFile::rename(FFileName + Suffix, Aside + Suffix))
            Moved = QFile::remove(FFileName + Suffix) && Moved;
    TLogger::Log(FLogger,
                 u"Sync-Gedächtnis "_s + FFileName + u" "_s + Why + u"; neu angelegt"_s
                     + (Moved ? u", die alte Datei liegt unter "_s + Aside : u", die alte Datei ist gelöscht"_s),
                 ltWarning);
}

void TSyncRecord::RemoveStaleSiblings()
{
    const QString Own = QFileInfo(FFileName).fileName();
    const QString Prefix = ProfilePrefix(FKey.ProfileName);
    const QDir Dir(FFolder);
    for (const QString &Name : Dir.entryList({Prefix + u"*.sqlite"_s}, QDir::Files | QDir::Hidden)) {
        if (Name == Own)
            continue;
        for (const QString &Suffix : FileSuffixes)
            QFile::remove(Dir.filePath(Name + Suffix));
    }
}

void TSyncRecord::Close()
{
    FinalizeStatements();
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

void TSyncRecord::FinalizeStatements()
{
    sqlite3_finalize(FPut);
    sqlite3_finalize(FRemove);
    FPut = nullptr;
    FRemove = nullptr;
}

void TSyncRecord::Fail(const QString &What, int Code) const
{
    QString Message = u"Sync-Gedächtnis "_s + FFileName + u": "_s + What + u": "_s;
    Message += FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(Code));
    throw ESyncRecord(Message);
}

const TSyncRecordEntry *TSyncRecord::Find(const QString &Path) const
{
    if (const auto It = FEntries.constFind(Path); It != FEntries.cend())
        return &*It;
    return nullptr;
}

QString TSyncRecord::MatchingPath(const QString &Path) const
{
    if (FEntries.contains(Path))
        return Path;
    if (FFoldedStale) {
        FFolded.clear();
        FFolded.reserve(FEntries.size());
        for (auto It = FEntries.cbegin(); It != FEntries.cend(); ++It) {
            const QString Folded = It.key().toCaseFolded();
            if (const auto Slot = FFolded.find(Folded); Slot != FFolded.end())
                Slot->clear();
            else
                FFolded.insert(Folded, It.key());
        }
        FFoldedStale = false;
    }
    const auto It = FFolded.constFind(Path.toCaseFolded());
    return It == FFolded.cend() ? QString() : *It;
}

void TSyncRecord::Apply(const TSyncRecordBatch &Batch)
{
    if (Batch.IsEmpty())
        return;
    Write(Batch.Changes());
}

void TSyncRecord::ReplaceAll(const TSyncRecordEntries &Entries)
{
    std::vector<TSyncRecordBatch::TChange> Changes;
    for (auto It = FEntries.cbegin(); It != FEntries.cend(); ++It)
        if (!Entries.contains(It.key()))
            Changes.push_back({It.key(), std::nullopt});
    for (auto It = Entries.cbegin(); It != Entries.cend(); ++It)
        if (const TSyncRecordEntry *Old = Find(It.key()); !Old || !(*Old == It.value()))
            Changes.push_back({It.key(), It.value()});
    if (Changes.empty())
        return;
    // In key order the B-tree is filled page by page instead of all over.
    std::sort(Changes.begin(), Changes.end(),
              [](const auto &A, const auto &B) { return A.Path < B.Path; });
    Write(Changes);
}

void TSyncRecord::Write(const std::vector<TSyncRecordBatch::TChange> &Changes)
{
    if (!FDb)
        throw ESyncRecord(u"Sync-Gedächtnis "_s + FFileName + u": nicht geöffnet"_s);
    int Code = sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (Code != SQLITE_OK)
        Fail(u"Schreiben"_s, Code);
    try {
        for (const auto &Change : Changes) {
            const QString &Path = Change.Path;
            sqlite3_stmt *S = Change.Entry ? FPut : FRemove;
            sqlite3_reset(S);
            sqlite3_bind_text16(S, 1, Path.utf16(), int(Path.size() * 2), SQLITE_STATIC);
            if (const auto &E = Change.Entry) {
                sqlite3_bind_int64(S, 2, E->LocalSize);
                sqlite3_bind_double(S, 3, E->LocalTime);
                sqlite3_bind_int64(S, 4, E->RemoteSize);
                if (E->RemoteTime > 0)
                    sqlite3_bind_double(S, 5, E->RemoteTime);
                else
                    sqlite3_bind_null(S, 5);
                sqlite3_bind_int(S, 6, E->RemoteHasTime ? 1 : 0);
            }
            Code = sqlite3_step(S);
            sqlite3_reset(S);
            sqlite3_clear_bindings(S);
            if (Code != SQLITE_DONE)
                Fail(u"Schreiben"_s, Code);
        }
        Code = sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
        if (Code != SQLITE_OK)
            Fail(u"Schreiben"_s, Code);
    } catch (...) {
        sqlite3_reset(FPut);
        sqlite3_reset(FRemove);
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    for (const auto &Change : Changes) {
        if (Change.Entry)
            FEntries.insert(Change.Path, *Change.Entry);
        else
            FEntries.remove(Change.Path);
    }
    FFoldedStale = true;
}

void TSyncRecord::ForgetProfile(const QString &ProfileName, const QString &Folder)
{
    const QDir Dir(Folder.isEmpty() ? RecordFolder() : Folder);
    const QString Prefix = ProfilePrefix(ProfileName);
    for (const QString &Name : Dir.entryList({Prefix + u"*"_s}, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(Dir.filePath(Name));
}
