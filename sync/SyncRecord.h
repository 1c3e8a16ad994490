#pragma once

// The record of the last synced state of a pair of trees: per file that was
// in sync, the size and time on each side as that side reported it. It lets a
// comparison tell "deleted here" from "new there" and "changed here" from
// "changed on both sides". One SQLite database per pair of trees below
// RecordFolder().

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
// lock held too long), or the record is lost. The record on disk is left as
// it was before the call.
class ESyncRecord : public Exception {
public:
    explicit ESyncRecord(QString Message, bool Lost = false) : Exception(std::move(Message)), FLost(Lost) {}
    // A record was made for these trees and is gone, empty, damaged or not
    // ours: only the user can say that the next comparison may start afresh.
    // False when the store cannot be reached now (no room, no access).
    bool Lost() const { return FLost; }

private:
    bool FLost;
};

// What identifies the pair of trees a record belongs to: local root, server,
// user and remote root, spelt as the profile lock spells them, and the zone a
// LIST server's times are read in. Profiles that name the same trees share
// one record, and a renamed profile keeps its own. The profile name and the
// protocol only find records of older versions, which were made per profile.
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
    // Likewise whether that zone's offset was taken per file date or today's.
    TListOffsets ServerZoneOffsets = TListOffsets::PerDate;

    static TSyncRecordKey FromProfile(const THomeProfile &Profile);
    // The canonical text stored in the database and hashed into its file
    // name: the parts of TProfileLock::TreeParts and the server zone, each
    // length-prefixed so that no two keys share a text.
    QString Text() const;
    // The text the older records stored: the profile name, host in lower case
    // with its port, roots without trailing "/", protocol and server zone.
    QString LegacyText() const;
    // The key a LegacyText stands for; none when Text is no such text.
    static std::optional<TSyncRecordKey> FromLegacyText(const QString &Text);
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

// The record of a pair of trees: the database and all of its entries in memory.
//
// The file name is a hash of the key ("trees-<hash>.sqlite"); the key text is
// stored inside as well and checked on open. Beside it a marker
// ("trees-<hash>.known") says that a record was made, so that a record that
// is gone or emptied is told from one that was never there. Every write is
// one transaction (WAL journal), so a crash of the program leaves the last
// committed state. Commits are not flushed to the disk one by one
// (synchronous=NORMAL): after a large transfer the kernel would write the
// transferred data first, a second per GiB. A power cut may then cost the
// last batches, never the file: the record is as if the program had been
// killed before writing them, which a run survives anyway. Checkpoints are
// flushed. The memory copy changes only after a
// commit has succeeded.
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

    // Opens the database and loads every entry; creates it when these trees
    // never had one. A record of an older version for the same trees is taken
    // over (renamed) first. Throws ESyncRecord when no record can be used:
    // Lost() when one was made and is now missing, empty, damaged, of an
    // unknown format or of other trees (the file is left as it is), else the
    // store's failure (no room, no access).
    void Open();
    bool IsOpen() const { return FDb != nullptr; }
    void Close();

    const TSyncRecordKey &Key() const { return FKey; }
    QString FileName() const { return FFileName; }
    QString MarkerName() const;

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

    // Removes the record of Key's trees with its marker, and the older
    // versions' records of the same trees: the next comparison is a first
    // one. Folder defaults to RecordFolder().
    static void Forget(const TSyncRecordKey &Key, const QString &Folder = QString());

private:
    enum class TOpenResult { Ok, Damaged, Foreign };
    TOpenResult TryOpen(QString &Why);
    // Records of older versions for these trees: the profile's own first,
    // then the others, newest first.
    QStringList LegacyFiles() const;
    // Renames the first of LegacyFiles to FileName and marks it; false when
    // there is none. The other ones are removed.
    bool TakeOverLegacy();
    void WriteMarker();
    [[noreturn]] void Lose(const QString &Why) const;
    // The steps of TryOpen. False (or none): the file is damaged; a failure
    // that is not damage throws.
    void OpenDatabase();
    bool Usable(int Code, const QString &What) const;
    QString IntegrityProblem() const; // empty when the file passes
    bool CreateSchema();
    // True: ours, or an older version's key of the same trees (rewritten
    // then); false: another key; none: damaged.
    std::optional<bool> KeyMatches();
    bool LoadEntries();
    bool LoadUploads();
    bool PrepareStatements();
    void Write(const std::vector<TSyncRecordBatch::TChange> &Changes);
    void FinalizeStatements();
    [[noreturn]] void Fail(const QString &What, int Code) const;

    TSyncRecordKey FKey;
    TLogger *FLogger;
    QString FFolder;
    QString FFileName;
    sqlite3 *FDb = nullptr;
    bool FCreated = false; // the last TryOpen made the tables
    sqlite3_stmt *FPut = nullptr;
    sqlite3_stmt *FRemove = nullptr;
    TSyncRecordEntries FEntries;
    QSet<QString> FUploads;

    // Case-folded path to path, for MatchingPath; an empty value marks two
    // paths that fold alike. Built by the first miss after a change.
    mutable QHash<QString, QString> FFolded;
    mutable bool FFoldedStale = true;
};
