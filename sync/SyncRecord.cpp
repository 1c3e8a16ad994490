/*
 * Keeps, per pair of synced trees, a SQLite file that records the last known local and remote size
 * and time of each path, and loads it whole into the in-memory map FEntries. Open finds or takes
 * over the file, checks it and its key, creates the schema when it is new, and throws ESyncRecord
 * when the record is lost or cannot be used. Apply and ReplaceAll then turn changes into puts and
 * removals, which Write commits in one transaction before it updates the map. A marker file next
 * to the database shows that the record once existed, so a missing or emptied database is reported
 * instead of silently started again.
 */
#include "SyncRecord.h"

#include "KtxPrivateFile.h"

#include "Bib.h"
#include "KtxLogger.h"
#include "ProfileLock.h"
#include "ServerTimeZone.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Bumped when the tables change; a record of another version is left alone
// and reported lost: a newer program may still need it.
constexpr int SchemaVersion = 1;

// The journal and shared-memory files that belong to a database file.
const QString FileSuffixes[] = {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s};

// Adds a trailing slash only when one is missing, so folder paths can be joined with plain
// concatenation.
QString WithSlash(const QString &Dir)
{
    return Dir.endsWith(u'/') ? Dir : Dir + u'/';
}

// Hashes the UTF-16 units themselves, so that names that are not valid
// Unicode (undecodable local file names) still hash apart.
QString Hash16(const QString &Text)
{
    // Two bytes per UTF-16 unit, in the machine's byte order, make up the hash input.
    const QByteArrayView Bytes(reinterpret_cast<const char *>(Text.utf16()), Text.size() * 2);
    // Keeps the first 16 hex digits, which are the first 8 bytes of the SHA-256 digest.
    return QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex().left(16));
}

// Strips trailing slashes but keeps a lone root: "/a//" becomes "/a", and "/" stays "/".
QString TrimRoot(const QString &Root)
{
    QString R = Root;
    while (R.size() > 1 && R.endsWith(u'/'))
        R.chop(1);
    return R;
}

// The length prefix counts UTF-16 units, so a field may itself contain ':' or ';' without
// splitting: "a;b" is written as "3:a;b;".
void AppendField(QString &Text, const QString &Field)
{
    Text += QString::number(Field.size()) + u':' + Field + u';';
}

// The fields of a text of AppendField; none when Text is not one.
std::optional<QStringList> SplitFields(const QString &Text)
{
    // Reverses AppendField: "5:hello;3:abc;" gives "hello" (colon at 1, ';' at 7, next field at 8)
    // and then "abc" (';' at 13, end at 14). An empty text gives an empty list.
    QStringList Fields;
    qsizetype Pos = 0;
    while (Pos < Text.size()) {
        const qsizetype Colon = Text.indexOf(u':', Pos);
        bool Ok = false;
        const qsizetype Length = Colon < 0 ? -1 : Text.mid(Pos, Colon - Pos).toLongLong(&Ok);
        // Rejects a missing colon, a length that is not a number or is negative, and a field whose
        // closing ';' would lie past the end or is some other character.
        if (!Ok || Length < 0 || Colon + 1 + Length >= Text.size() || Text.at(Colon + 1 + Length) != u';')
            return std::nullopt;
        Fields.append(Text.mid(Colon + 1, Length));
        Pos = Colon + 2 + Length;
    }
    return Fields;
}

// Records of older versions: one per profile, "<name hash>-<key hash>.sqlite".
const QRegularExpression LegacyFilePattern(u"^[0-9a-f]{16}-[0-9a-f]{16}\\.sqlite$"_s);

// Older versions compared profile names without regard to case.
QString LegacyFileName(const TSyncRecordKey &Key)
{
    // The profile name is case-folded before hashing, so profiles named "Home" and "home" give the
    // same legacy file name.
    return Hash16(Key.ProfileName.toCaseFolded()) + u'-' + Hash16(Key.LegacyText()) + u".sqlite"_s;
}

// The key text stored in the database at Path; none when it cannot be read.
std::optional<QString> StoredKeyText(const QString &Path)
{
    sqlite3 *Db = nullptr;
    std::optional<QString> Text;
    // Opened without following symlinks. Any failure to open, prepare or find a row leaves Text
    // empty instead of throwing.
    if (sqlite3_open_v2(QFile::encodeName(Path).constData(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt *Stmt = nullptr;
        if (sqlite3_prepare_v2(Db, "SELECT value FROM meta WHERE name = 'key'", -1, &Stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(Stmt) == SQLITE_ROW) {
            if (const void *Value = sqlite3_column_text16(Stmt, 0))
                Text = QString(static_cast<const QChar *>(Value), sqlite3_column_bytes16(Stmt, 0) / 2);
        }
        sqlite3_finalize(Stmt);
    }
    // Runs even when the open failed, because sqlite3_open_v2 can still return a handle that must
    // be freed; closing a null handle does nothing.
    sqlite3_close_v2(Db);
    return Text;
}

// Deletes the database together with its WAL, shared-memory and rollback-journal files and any
// ".damaged" copy. Missing files are skipped without error.
void RemoveWithJournals(const QString &Path)
{
    for (const QString &Suffix : FileSuffixes)
        QFile::remove(Path + Suffix);
    QFile::remove(Path + u".damaged"_s);
}

QString ToQString(const void *Utf16, int Bytes)
{
    // SQLite reports text16 lengths in bytes, so halving gives the number of UTF-16 units.
    return QString(static_cast<const QChar *>(Utf16), Bytes / 2);
}

// A prepared statement that finalizes itself.
class TStatement {
public:
    // A failed prepare leaves FStmt null. Callers check Code(), and finalizing null in the
    // destructor does nothing.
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

// Only these two codes count as a damaged file. Every other error code goes to Fail and is thrown.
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
    // The zone is trimmed, so stray blanks in the profile do not produce another key text and
    // another file.
    Key.ServerTimeZone = Profile.ServerTimeZone.trimmed();
    Key.ServerZoneOffsets = Profile.ServerZoneOffsets;
    return Key;
}

QString TSyncRecordKey::Text() const
{
    // A tag no older text starts with (they start with a length).
    QString Result = u"trees;"_s;
    // After the tag come the tree parts, then the zone and the offset mode when they apply. Each
    // change in them gives another key text and so another database file.
    for (const QString &Part : TProfileLock::TreeParts(LocalRoot, Server, Security, User, RemoteRoot))
        AppendField(Result, Part);
    // The zone decides what times the recorded LIST lines stood for: read in
    // another one, every file of the other season would look changed.
    if (!ServerTimeZone.isEmpty())
        AppendField(Result, ServerTimeZone);
    // Only a zone is read per date or at today's offset; the per-date keys
    // stay what they were.
    if (!ServerTimeZone.isEmpty() && ServerZoneOffsets != TListOffsets::PerDate)
        AppendField(Result, ListOffsetsName(ServerZoneOffsets));
    return Result;
}

QString TSyncRecordKey::LegacyText() const
{
    // The clients read "host[:port]" the same way: the port is the part after
    // the first ":" when it is a valid number.
    const QString S = Server.trimmed();
    // Host and port are normalized: "Files.Local:2121" becomes "files.local:2121", while
    // "host:abc" or "host:0" falls back to 21, or 22 for SFTP.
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
    // The security mode is stored by its name, which FromLegacyText maps back to the enum through
    // its position in FtpSecurityNames.
    AppendField(Result, QString::fromUtf16(FtpSecurityNames[Security]));
    if (!ServerTimeZone.isEmpty())
        AppendField(Result, ServerTimeZone);
    // No older record read a zone at today's offset: none is taken over.
    if (!ServerTimeZone.isEmpty() && ServerZoneOffsets != TListOffsets::PerDate)
        AppendField(Result, ListOffsetsName(ServerZoneOffsets));
    return Result;
}

std::optional<TSyncRecordKey> TSyncRecordKey::FromLegacyText(const QString &Text)
{
    const std::optional<QStringList> Fields = SplitFields(Text);
    // Only 6 or 7 fields are accepted, so a legacy text that carries an offset mode (8 fields)
    // yields no key. Such a key leaves ServerZoneOffsets at its default.
    if (!Fields || (Fields->size() != 6 && Fields->size() != 7))
        return std::nullopt;
    TSyncRecordKey Key;
    Key.ProfileName = Fields->at(0);
    Key.LocalRoot = Fields->at(1);
    Key.Server = Fields->at(2);
    Key.User = Fields->at(3);
    Key.RemoteRoot = Fields->at(4);
    // A security name that is not in FtpSecurityNames makes the whole text unusable.
    const auto Security = std::find_if(std::begin(FtpSecurityNames), std::end(FtpSecurityNames),
                                       [&](const char16_t *Name) { return QString::fromUtf16(Name) == Fields->at(5); });
    if (Security == std::end(FtpSecurityNames))
        return std::nullopt;
    Key.Security = TFtpSecurity(Security - std::begin(FtpSecurityNames));
    Key.ServerTimeZone = Fields->value(6);
    return Key;
}

// ---- record ---------------------------------------------------------------

TSyncRecord::TSyncRecord(TSyncRecordKey Key, TLogger *Logger, QString Folder)
    : FKey(std::move(Key)), FLogger(Logger), FFolder(WithSlash(Folder.isEmpty() ? RecordFolder() : Folder))
{
    // The file name is "trees-" plus 32 hex digits (16 bytes of SHA-256 over the UTF-8 key text)
    // plus ".sqlite". Profiles on the same trees therefore share one file.
    const QByteArray Text = FKey.Text().toUtf8();
    FFileName = FFolder + u"trees-"_s +
                QString::fromLatin1(QCryptographicHash::hash(Text, QCryptographicHash::Sha256).toHex().left(32)) +
                u".sqlite"_s;
}

TSyncRecord::~TSyncRecord()
{
    Close();
}

QString TSyncRecord::RecordFolder()
{
    // An unset or relative XDG_STATE_HOME falls back to ~/.local/state.
    QString State = qEnvironmentVariable("XDG_STATE_HOME");
    if (State.isEmpty() || !QDir::isAbsolutePath(State))
        State = QDir::homePath() + u"/.local/state"_s;
    return WithSlash(QDir::cleanPath(State)) + u"Veldrun/"_s;
}

QString TSyncRecord::MarkerName() const
{
    // Cuts "sqlite" (6 characters) from the name and appends "known", so "trees-<hash>.sqlite"
    // gets the marker "trees-<hash>.known".
    return FFileName.left(FFileName.size() - 6) + u"known"_s;
}

void TSyncRecord::Open()
{
    // Open may be called again on an already open record; the old connection and its statements
    // are released first.
    Close();
    if (!QDir().mkpath(FFolder))
        throw ESyncRecord(u"Sync-Gedächtnis: kann Ordner nicht anlegen: "_s + FFolder);
    // File names and sizes are nobody else's business.
    QFile::setPermissions(FFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    try {
        // The marker counts as the proof that this record existed before. Without it, a missing
        // file simply means the trees are new to the program.
        bool Known = QFileInfo::exists(MarkerName());
        const QFileInfo File(FFileName);
        // A dangling symlink still counts as present here, so it is not replaced by a legacy file;
        // the NOFOLLOW open then refuses it.
        if (!File.exists() && !File.isSymLink()) {
            if (TakeOverLegacy())
                Known = true;
            else if (Known)
                Lose(u"fehlt, obwohl es angelegt war"_s);
        }
        // SQLite takes an empty file for a new database.
        if (Known && QFileInfo(FFileName).size() == 0)
            Lose(u"ist leer"_s);
        QString Why;
        if (TryOpen(Why) != TOpenResult::Ok)
            Lose(Why);
        // The file existed but carried no schema, so SQLite set it up as new. For a record known
        // before, that means its data is gone.
        if (Known && FCreated)
            Lose(u"ist leer"_s);
        // The marker is written only after a successful open, so a failed first open never leaves
        // a marker that would later report the record as lost.
        if (!Known)
            WriteMarker();
    } catch (...) {
        // On every failure, whether Lose, Fail or I/O, nothing stays open or loaded before the
        // exception goes on.
        Close();
        FEntries.clear();
        throw;
    }
}

void TSyncRecord::Lose(const QString &Why) const
{
    // Unlike the other throws in this file, this one passes true as the second argument of
    // ESyncRecord.
    throw ESyncRecord(u"Sync-Gedächtnis "_s + FFileName + u" "_s + Why, true);
}

void TSyncRecord::WriteMarker()
{
    QString Error;
    if (!WritePrivateFile(MarkerName(), FKey.Text().toUtf8() + '\n', &Error))
        throw ESyncRecord(u"Sync-Gedächtnis "_s + MarkerName() + u": "_s + Error);
}

QStringList TSyncRecord::LegacyFiles() const
{
    const QDir Dir(FFolder);
    // The legacy file that hashes from this very key is taken even if its stored key cannot be
    // read. Others must store a key whose Text equals this one.
    const QString Own = LegacyFileName(FKey);
    QStringList Found;
    bool OwnFound = false;
    for (const QString &Name : Dir.entryList({u"*.sqlite"_s}, QDir::Files | QDir::Hidden)) {
        if (!LegacyFilePattern.match(Name).hasMatch())
            continue;
        // The profile's own file is ours even when it cannot be read.
        if (Name == Own) {
            OwnFound = true;
            continue;
        }
        const std::optional<QString> Text = StoredKeyText(Dir.filePath(Name));
        const std::optional<TSyncRecordKey> Key = Text ? TSyncRecordKey::FromLegacyText(*Text) : std::nullopt;
        if (Key && Key->Text() == FKey.Text())
            Found.append(Dir.filePath(Name));
    }
    // Several profiles on these trees had one each: the latest state wins.
    std::sort(Found.begin(), Found.end(), [](const QString &A, const QString &B) {
        // Sorts newest first, then puts the profile's own legacy file in front, so TakeOverLegacy
        // takes that file when it exists.
        return QFileInfo(A).lastModified() > QFileInfo(B).lastModified();
    });
    if (OwnFound)
        Found.prepend(Dir.filePath(Own));
    return Found;
}

bool TSyncRecord::TakeOverLegacy()
{
    QStringList Found = LegacyFiles();
    if (Found.isEmpty())
        return false;
    // The chosen file is renamed together with its WAL and journal files, because committed data
    // may still sit in the WAL. A failed rename throws before any file is deleted.
    const QString Taken = Found.takeFirst();
    for (const QString &Suffix : FileSuffixes)
        if (QFileInfo::exists(Taken + Suffix) && !QFile::rename(Taken + Suffix, FFileName + Suffix))
            throw ESyncRecord(u"Sync-Gedächtnis "_s + Taken + u": kann nicht umbenannt werden"_s);
    // The marker is written before the older files are removed, so the taken-over file counts as
    // known from now on.
    WriteMarker();
    for (const QString &Older : std::as_const(Found))
        RemoveWithJournals(Older);
    TLogger::Log(FLogger, u"Sync-Gedächtnis "_s + Taken + u" gilt jetzt für alle Profile dieser Ordner: "_s + FFileName,
                 ltInfo);
    return true;
}

TSyncRecord::TOpenResult TSyncRecord::TryOpen(QString &Why)
{
    // Every open starts from an empty map, with the folded cache marked stale and no record of a
    // fresh schema.
    FEntries.clear();
    FFoldedStale = true;
    FCreated = false;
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
    // A failed quick_check reports the file as damaged and does not throw, so Open turns it into a
    // lost record.
    if (const QString Problem = IntegrityProblem(); !Problem.isEmpty())
        return Refuse(TOpenResult::Damaged, Problem);
    if (!Usable(sqlite3_exec(FDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), u"journal_mode"_s) ||
        !Usable(sqlite3_exec(FDb, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), u"synchronous"_s))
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
    // No user_version and no objects means an empty database, and only that case gets a new
    // schema. A non-zero version other than SchemaVersion marks a foreign file, left in place for
    // whatever program made it.
    if (Version == 0 && Objects == 0) {
        if (!CreateSchema())
            return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
        FCreated = true;
    } else if (Version != SchemaVersion) {
        return Refuse(TOpenResult::Foreign, u"unbekanntes Format "_s + QString::number(Version));
    } else if (const std::optional<bool> Ours = KeyMatches(); !Ours) {
        return Refuse(TOpenResult::Damaged, u"beschädigt"_s);
    } else if (!*Ours) {
        return Refuse(TOpenResult::Foreign, u"gehört zu anderen Ordnern"_s);
    }
    // A partly loaded map or upload list is cleared so no half-read state survives a refusal.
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
    // Opened with CREATE only as a step after the private file above exists; SQLITE_OPEN_NOFOLLOW
    // refuses a symlink in its place.
    const int Code = sqlite3_open_v2(Path.constData(), &FDb,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (Code != SQLITE_OK)
        Fail(u"kann Datenbank nicht öffnen"_s, Code);
    // Waits up to 5000 ms for a lock held by another connection before a call returns SQLITE_BUSY,
    // which Usable would throw.
    sqlite3_busy_timeout(FDb, 5000);
}

bool TSyncRecord::Usable(int Code, const QString &What) const
{
    // Returns false only for damage codes. Any other error never returns, because Fail throws.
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
    // quick_check answers with a single row "ok" when it finds nothing. Otherwise its first
    // message, trimmed to 200 characters, becomes the reason.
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
    // The tables and user_version are created and the key is stored in one transaction, so an
    // interrupted creation leaves an empty file that is created again on the next open.
    // remote_time may be NULL for an unknown time.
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
    // Rolls back whatever part of the transaction did run. Damage returns false, and every other
    // error throws.
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    if (IsDamage(Code))
        return false;
    Fail(u"kann Datenbank nicht anlegen"_s, Code);
}

std::optional<bool> TSyncRecord::KeyMatches()
{
    QString Stored;
    {
        TStatement Stmt(FDb, "SELECT value FROM meta WHERE name = 'key'");
        int Code = Stmt.Code();
        if (!Usable(Code, u"Lesen"_s) || !Usable(Code = sqlite3_step(Stmt.get()), u"Lesen"_s))
            return std::nullopt;
        // A missing key row is answered false, so TryOpen treats the file as belonging to other
        // trees.
        const void *Value = Code == SQLITE_ROW ? sqlite3_column_text16(Stmt.get(), 0) : nullptr;
        if (!Value)
            return false;
        Stored = ToQString(Value, sqlite3_column_bytes16(Stmt.get(), 0));
    }
    const QString Text = FKey.Text();
    if (Stored == Text)
        return true;
    // A key text in the older format that stands for the same trees is rewritten in place to the
    // current format. Later opens then match it directly.
    const std::optional<TSyncRecordKey> Legacy = TSyncRecordKey::FromLegacyText(Stored);
    if (!Legacy || Legacy->Text() != Text)
        return false;
    TStatement Update(FDb, "UPDATE meta SET value = ?1 WHERE name = 'key'");
    if (!Usable(Update.Code(), u"Schreiben"_s))
        return std::nullopt;
    sqlite3_bind_text16(Update.get(), 1, Text.utf16(), int(Text.size() * 2), SQLITE_TRANSIENT);
    if (!Usable(sqlite3_step(Update.get()), u"Schreiben"_s))
        return std::nullopt;
    return true;
}

bool TSyncRecord::LoadEntries()
{
    // Everything: the comparison looks up every file.
    TStatement Count(FDb, "SELECT count(*) FROM entries");
    if (!Usable(Count.Code(), u"Lesen"_s) || !Usable(sqlite3_step(Count.get()), u"Lesen"_s))
        return false;
    // Sizes the map up front, because every row is loaded.
    FEntries.reserve(sqlite3_column_int64(Count.get(), 0));

    TStatement Stmt(FDb, "SELECT path, local_size, local_time, remote_size, remote_time, remote_has_time"
                         " FROM entries");
    if (!Usable(Stmt.Code(), u"Lesen"_s))
        return false;
    sqlite3_stmt *S = Stmt.get();
    int Code;
    while ((Code = sqlite3_step(S)) == SQLITE_ROW) {
        const void *P = sqlite3_column_text16(S, 0);
        // A row without a path cannot be looked up and is skipped.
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
    // The loop ends on SQLITE_DONE, or on an error code that decides between damage (false) and a
    // throw.
    return Usable(Code, u"Lesen"_s);
}

bool TSyncRecord::PrepareStatements()
{
    const char *PutSql = "INSERT OR REPLACE INTO entries"
                         "(path, local_size, local_time, remote_size, remote_time, remote_has_time)"
                         " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
    // Prepared once as persistent statements and reused by every Write until Close finalizes them.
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

void TSyncRecord::Close()
{
    // Statements are finalized before the connection closes. Calling Close twice, or before any
    // open, does nothing.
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
    // Once a connection exists its last error message is clearer; before that only the code can be
    // described.
    Message += FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(Code));
    throw ESyncRecord(Message);
}

const TSyncRecordEntry *TSyncRecord::Find(const QString &Path) const
{
    // Returns a pointer into the in-memory map, or null when the path is not recorded.
    if (const auto It = FEntries.constFind(Path); It != FEntries.cend())
        return &*It;
    return nullptr;
}

QString TSyncRecord::MatchingPath(const QString &Path) const
{
    // An exact match wins. Otherwise the path is looked up by its case-folded form.
    if (FEntries.contains(Path))
        return Path;
    // The case-folded index is rebuilt only after TryOpen or Write has marked it stale. Paths that
    // fold alike are cleared to an empty string: with "A.txt" and "a.txt" both recorded, "A.TXT"
    // finds no match.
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
    // An empty batch starts no transaction at all.
    if (Batch.IsEmpty())
        return;
    Write(Batch.Changes());
}

void TSyncRecord::ReplaceAll(const TSyncRecordEntries &Entries)
{
    std::vector<TSyncRecordBatch::TChange> Changes;
    // Recorded paths missing from Entries become removals, and new or changed entries become puts.
    // Unchanged entries produce no write.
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
    // IMMEDIATE takes the write lock at once, so the batch cannot fail halfway on a lock held by
    // another writer.
    int Code = sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (Code != SQLITE_OK)
        Fail(u"Schreiben"_s, Code);
    try {
        for (const auto &Change : Changes) {
            const QString &Path = Change.Path;
            sqlite3_stmt *S = Change.Entry ? FPut : FRemove;
            // Each statement is reset before binding, because a statement left after a step cannot
            // be rebound. FRemove binds only the path.
            sqlite3_reset(S);
            // SQLITE_STATIC is enough here, because Path outlives the step and the bindings are
            // cleared right after it.
            sqlite3_bind_text16(S, 1, Path.utf16(), int(Path.size() * 2), SQLITE_STATIC);
            if (const auto &E = Change.Entry) {
                sqlite3_bind_int64(S, 2, E->LocalSize);
                sqlite3_bind_double(S, 3, E->LocalTime);
                sqlite3_bind_int64(S, 4, E->RemoteSize);
                // A time of zero or below is stored as NULL, which LoadEntries reads back as 0.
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
        // Pending statements are reset first so the ROLLBACK can end the transaction; the map is
        // left as it was.
        sqlite3_reset(FPut);
        sqlite3_reset(FRemove);
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    // The map changes only after COMMIT succeeded, so it always matches what the file holds.
    for (const auto &Change : Changes) {
        if (Change.Entry)
            FEntries.insert(Change.Path, *Change.Entry);
        else
            FEntries.remove(Change.Path);
    }
    FFoldedStale = true;
}

void TSyncRecord::Forget(const TSyncRecordKey &Key, const QString &Folder)
{
    // The record is built only for its file names; it is never opened, so nothing is loaded or
    // locked.
    const TSyncRecord Record(Key, nullptr, Folder);
    RemoveWithJournals(Record.FileName());
    // Older versions' records of the trees would be taken over again.
    for (const QString &Legacy : Record.LegacyFiles())
        RemoveWithJournals(Legacy);
    // The marker goes last. Left behind, it would make the next Open report the removed record as
    // lost.
    QFile::remove(Record.MarkerName());
}
