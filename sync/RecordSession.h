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
    // Opens Profile's record for a comparison; on failure logs a warning and
    // the comparison goes on without one.
    void Open(const THomeProfile &Profile, TLogger *Logger);
    void Close();
    TSyncRecord *Record() const { return FRecord.get(); }

    // Decides Node by the record, or by ProposalWithoutRecord where the
    // record leaves it open, and notes the entry the node stands for.
    void Propose(TFileNode &Node, const THomeProfile *Profile, const TComparisonPicture &Picture);
    // Node's old entry (if any) stays in the record.
    void Keep(const TFileNode &Node);
    // After a complete comparison: the record holds what is in sync now.
    // Entries no node stands for go, unless the comparison could not see
    // their files. False (Why says why, the record is closed) on failure.
    bool Save(const THomeProfile *Profile, const TComparisonPicture &Picture, QString &Why);

private:
    std::unique_ptr<TSyncRecord> FRecord;
    TSyncRecordEntries FNext;
};
