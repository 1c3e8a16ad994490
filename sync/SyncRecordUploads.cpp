// The record's marks of uploads that go straight to the final remote name.
// Their table came later than the entries: a record without it gets it on
// open, and older builds ignore it.

#include "SyncRecord.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// Turns a UTF-16 column into a QString: sqlite3_column_bytes16 counts bytes, so it is halved to
// get UTF-16 units, and a NULL column gives an empty string.
QString Utf16Text(sqlite3_stmt *Stmt, int Column)
{
    const void *Text = sqlite3_column_text16(Stmt, Column);
    return Text ? QString(static_cast<const QChar *>(Text), sqlite3_column_bytes16(Stmt, Column) / 2) : QString();
}

} // namespace

bool TSyncRecord::LoadUploads()
{
    // Emptied first, so an open that fails part way keeps no marks from before.
    FUploads.clear();
    // Records made before this table existed get it here.
    if (!Usable(sqlite3_exec(FDb,
                             "CREATE TABLE IF NOT EXISTS uploads_in_progress(path TEXT PRIMARY KEY NOT NULL)"
                             " WITHOUT ROWID",
                             nullptr, nullptr, nullptr),
                u"Anlegen"_s))
        return false;
    sqlite3_stmt *Stmt = nullptr;
    if (!Usable(sqlite3_prepare_v2(FDb, "SELECT path FROM uploads_in_progress", -1, &Stmt, nullptr), u"Lesen"_s))
        return false;
    int Code;
    // The loop stops at the first code that is not a row; that code is judged by Usable only after
    // the statement has been finalized.
    while ((Code = sqlite3_step(Stmt)) == SQLITE_ROW)
        FUploads.insert(Utf16Text(Stmt, 0));
    sqlite3_finalize(Stmt);
    return Usable(Code, u"Lesen"_s);
}

void TSyncRecord::MarkUploadInProgress(const QString &Path, bool InProgress)
{
    // Nothing is written when the record is closed or the mark already has the wanted state.
    if (!FDb || FUploads.contains(Path) == InProgress)
        return;
    sqlite3_stmt *Stmt = nullptr;
    int Code = sqlite3_prepare_v2(FDb,
                                  InProgress ? "INSERT OR REPLACE INTO uploads_in_progress(path) VALUES(?1)"
                                             : "DELETE FROM uploads_in_progress WHERE path = ?1",
                                  -1, &Stmt, nullptr);
    if (Code == SQLITE_OK) {
        sqlite3_bind_text16(Stmt, 1, Path.utf16(), int(Path.size() * 2), SQLITE_TRANSIENT);
        Code = sqlite3_step(Stmt);
    }
    sqlite3_finalize(Stmt);
    // Fail throws, so the set in memory changes only once the row has been written.
    if (Code != SQLITE_DONE)
        Fail(u"Schreiben"_s, Code);
    if (InProgress)
        FUploads.insert(Path);
    else
        FUploads.remove(Path);
}
