#pragma once

// The record of the last synced state of a profile: per file that was in sync,
// the size and time on each side as that side reported it. It lets a comparison
// tell "deleted here" from "new there" and "changed here" from "changed on both
// sides". One SQLite database per profile below RecordFolder().

#include "KtxFtpClient.h"
#include "KtxTypes.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class TLogger;
class THomeProfile;
struct sqlite3;
struct sqlite3_stmt;

// The store failed in a way it could not recover from (no room, no access, a
// lock held too long). The record on disk is left as it was before the call.
class ESyncRecord : public Exception {
public:
    using Exception::Exception;
};

// What identifies the file pair a record belongs to. Changing any part starts
// a new record: the old one describes other trees.
struct TSyncRecordKey {
    QString ProfileName;
    QString LocalRoot;
    QString Server;          // "host" or "host:port"; the default port is filled in
    QString User;
    QString RemoteRoot;
    TFtpSecurity Security = fsFTP;
    // The zone a LIST server's times are read in: another zone turns the same
    // listing into other times, so the recorded remote times would not match.
    QString ServerTimeZone;

    static TSyncRecordKey FromProfile(const THomeProfile &Profile);
    // The canonical text stored in the database and hashed into its file name:
    // host in lower case with its port, roots without trailing "/" (but "/"
    // stays), each field length-prefixed so that no two keys share a text.
    QString Text() const;
};

// One file in sync. Both sides existed when it was recorded.
struct TSyncRecordEntry {
    qint64 LocalSize = 0;
    TDateTime LocalTime = 0;
    qint64 RemoteSize = 0;
    TDateTime RemoteTime = 0;     // as listed, before the clock offset; 0 = not known yet
    bool RemoteHasTime = false;   // the listing gave a time of day, not only a date

    friend bool operator==(const TSyncRecordEntry &, const TSyncRecordEntry &) = default;
};

// Relative path (folder as the file list keeps it, "/"-separated, + name) to entry.
using TSyncRecordEntries = QHash<QString, TSyncRecordEntry>;

// Changes written together: an entry puts (adds or replaces), none removes.
class TSyncRecordBatch {
public:
    void Put(const QString &Path, const TSyncRecordEntry &Entry) { FChanges.push_back({Path, Entry}); }
    void Remove(const QString &Path) { FChanges.push_back({Path, std::nullopt}); }
    bool IsEmpty() const { return FChanges.empty(); }
    qsizetype Size() const { return qsizetype(FChanges.size()); }

    struct TChange {
        QString Path;
        std::optional<TSyncRecordEntry> Entry;
    };
    const std::vector<TChange> &Changes() const { return FChanges; }

private:
    std::vector<TChange> FChanges;
};

// One profile's record: the database and all of its entries in memory.
//
// The file name is made of a hash of the profile name and a hash of the whole
// key ("<name hash>-<key hash>.sqlite"); the key text is stored inside as
// well and checked on open. Every write is one transaction (WAL journal,
// synchronous=FULL), so a crash or a power cut leaves the last committed state.
// The memory copy changes only after a commit has succeeded.
class TSyncRecord {
public:
    // Folder defaults to RecordFolder(). Nothing is opened yet.
    explicit TSyncRecord(TSyncRecordKey Key, TLogger *Logger = nullptr, QString Folder = QString());
    ~TSyncRecord();
    TSyncRecord(const TSyncRecord &) = delete;
    TSyncRecord &operator=(const TSyncRecord &) = delete;

    // $XDG_STATE_HOME/Veldrun/ (default ~/.local/state/Veldrun/), trailing "/";
    // a relative XDG_STATE_HOME is ignored. Not created here.
    static QString RecordFolder();

    // Opens or creates the database and loads every entry. A damaged database,
    // or one that belongs to another key, is moved aside ("….damaged-<time>")
    // and a new one started; that is logged. Records of the same profile under
    // another key are removed: they describe trees the profile no longer names.
    // Throws ESyncRecord when no database can be opened at all.
    void Open();
    bool IsOpen() const { return FDb != nullptr; }
    void Close();

    const TSyncRecordKey &Key() const { return FKey; }
    QString FileName() const { return FFileName; }

    const TSyncRecordEntries &Entries() const { return FEntries; }
    qsizetype Count() const { return FEntries.size(); }
    // The entry of exactly Path, or null.
    const TSyncRecordEntry *Find(const QString &Path) const;
    // The key of Path's entry: Path itself, else the one recorded path that
    // differs from it only in letter case, else empty. The file list pairs
    // names that way, so a file uploaded under a lower-cased name is found
    // again once it is left on the server only.
    QString MatchingPath(const QString &Path) const;

    // Writes all changes in one transaction, in their order; the last change
    // of a path wins. Throws ESyncRecord (nothing written) on failure.
    void Apply(const TSyncRecordBatch &Batch);
    // Makes the record hold exactly Entries, in one transaction. Only what
    // differs from the current state is written.
    void ReplaceAll(const TSyncRecordEntries &Entries);

    // Files whose upload went straight to the final remote name and was not
    // confirmed: what the server holds under that name may be a part. Each
    // change is its own transaction, written before it returns; throws
    // ESyncRecord (nothing changed) on failure. Kept apart from the entries:
    // a comparison that replaces them leaves the marks alone.
    const QSet<QString> &UploadsInProgress() const { return FUploads; }
    void MarkUploadInProgress(const QString &Path, bool InProgress);

    // Removes every record of the profile, whatever its other key parts; for a
    // deleted or renamed profile. Folder defaults to RecordFolder().
    static void ForgetProfile(const QString &ProfileName, const QString &Folder = QString());

private:
    enum class TOpenResult { Ok, Damaged, Foreign };
    TOpenResult TryOpen(QString &Why);
    // The steps of TryOpen. False (or none): the file is damaged; a failure
    // that is not damage throws.
    void OpenDatabase();
    bool Usable(int Code, const QString &What) const;
    QString IntegrityProblem() const; // empty when the file passes
    bool CreateSchema();
    std::optional<bool> KeyMatches() const;
    bool LoadEntries();
    bool LoadUploads();
    bool PrepareStatements();
    void MoveAside(const QString &Why);
    void RemoveStaleSiblings();
    void Write(const std::vector<TSyncRecordBatch::TChange> &Changes);
    void FinalizeStatements();
    [[noreturn]] void Fail(const QString &What, int Code) const;

    TSyncRecordKey FKey;
    TLogger *FLogger;
    QString FFolder;
    QString FFileName;
    sqlite3 *FDb = nullptr;
    sqlite3_stmt *FPut = nullptr;
    sqlite3_stmt *FRemove = nullptr;
    TSyncRecordEntries FEntries;
    QSet<QString> FUploads;

    // Case-folded path to path, for MatchingPath; an empty value marks two
    // paths that fold alike. Built by the first miss after a change.
    mutable QHash<QString, QString> FFolded;
    mutable bool FFoldedStale = true;
};
