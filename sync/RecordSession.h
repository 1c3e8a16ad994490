#pragma once

// The sync record's part of one comparison and its run: the record of the
// current profile as it was at the comparison, the entries the comparison
// will leave, and the batches a run writes.

#include "Bib.h"
#include "SyncRecord.h"

#include <memory>

class TComparisonPicture;
class TLogger;

// The proposal of a file the record does not know (or without a record): the
// decision table, first rule that applies wins.
TFileAction ProposalWithoutRecord(const TFileNode &Node, bool DeleteRemote);

// The proposal when the record cannot be used: a file missing on one side is
// copied there; what ProposalWithoutRecord would overwrite or delete becomes
// a conflict (RecordUnusableText), since the record might have called it one.
void ProposeWithoutUsableRecord(TFileNode &Node, bool DeleteRemote);
inline const QString RecordUnusableText = QStringLiteral("Konflikt: Sync-Gedächtnis nicht verwendbar");

// Which version settles a conflict: the local or the remote one (a deletion
// included), or the newer one.
enum class TConflictChoice : quint8 { Local, Remote, Newer };
// The action that settles Node's conflict as Choice says. Newer keeps the
// version with the later time, and a version against a deletion; acNone when
// both times are equal.
TFileAction SettledAction(const TFileNode &Node, TConflictChoice Choice);

// Collects a run's changes to the record and writes them in batches: every
// BatchFiles files or BatchMillis, and whatever is left when it goes (the end
// of the run, a cancel, a lost connection, an exception). A batch that cannot
// be written is logged and the record closed for the rest of the run; its
// files keep their old entries.
class TRecordWriter {
public:
    static constexpr int BatchFiles = 100;
    static constexpr int BatchMillis = 1000;

    // Record may be null: nothing is written then.
    TRecordWriter(TSyncRecord *Record, TLogger *Logger);
    ~TRecordWriter();
    TRecordWriter(const TRecordWriter &) = delete;
    TRecordWriter &operator=(const TRecordWriter &) = delete;

    // Books the result of a finished job: puts or removes Node's entry once
    // its outcome is ok; a failed or cancelled file keeps its old entry.
    void Book(const TFileNode &Node, TFileAction Action, const QString &LocalRoot);
    void Flush();
    // Flush when the oldest change waits longer than BatchMillis; called
    // before each file, so a long transfer does not hold back the ones before.
    void FlushIfDue();

private:
    void Changed();

    TSyncRecord *FRecord;
    TLogger *FLogger;
    TSyncRecordBatch FBatch;
    qint64 FStarted = 0; // ms since epoch when the batch got its first change
};

class TRecordSession {
public:
    // Opens Profile's record for a comparison. When none can be used the
    // comparison goes on with ProposeWithoutUsableRecord and Problem says why.
    void Open(const THomeProfile &Profile, TLogger *Logger);
    void Close();
    TSyncRecord *Record() const { return FRecord.get(); }
    // Why the record of this comparison could not be opened or written, and
    // what that means, for the user; empty when it is in order (or there was
    // no comparison). Nothing may run by itself then.
    const QString &Problem() const { return FProblem; }

    // Decides Node by the record, or by ProposalWithoutRecord where the
    // record leaves it open, and notes the entry the node stands for.
    // Without a record: ProposalWithoutRecord, or ProposeWithoutUsableRecord
    // when there is a Problem.
    void Propose(TFileNode &Node, const THomeProfile *Profile, const TComparisonPicture &Picture);
    // Node's old entry (if any) stays in the record.
    void Keep(const TFileNode &Node);
    // After a complete comparison: the record holds what is in sync now.
    // Entries no node stands for go, unless the comparison could not see
    // their files. False (Why says why, the record is closed, Problem set)
    // on failure.
    bool Save(const THomeProfile *Profile, const TComparisonPicture &Picture, QString &Why);

private:
    std::unique_ptr<TSyncRecord> FRecord;
    TSyncRecordEntries FNext;
    QString FProblem;
};
