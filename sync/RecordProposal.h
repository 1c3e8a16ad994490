#pragma once

// The proposal for a file the record knows: each side is held against its own
// recorded state, so clock offsets and daylight-saving shifts between the two
// sides play no part. Pure; no I/O.

#include "Bib.h"
#include "SyncRecord.h"

#include <QString>

struct TLocalState {
    bool Exists = false;
    qint64 Size = 0;
    TDateTime Time = 0;
};

// Time as the server listed it, before the clock offset is added.
struct TRemoteState {
    bool Exists = false;
    qint64 Size = 0;
    TDateTime Time = 0;
    bool HasTime = false;   // the listing gave a time of day
};

enum class TRecordDecision : quint8 {
    OldProposal,       // not in the record, or a deletion while "Sync Deletions" is off
    Nothing,
    Upload,
    Download,
    DeleteRemote,
    DeleteLocal,
    ConflictChanged,   // changed on both sides
    ConflictDeleted,   // deleted on one side, changed on the other
};

struct TRecordVerdict {
    TRecordDecision Decision = TRecordDecision::OldProposal;

    friend bool operator==(const TRecordVerdict &, const TRecordVerdict &) = default;
};

// Entry is the file's record entry or null. A side counts as changed when its
// size or its time differs from the record: local times to the millisecond,
// remote times to the minute, or to the day when the listing or the record has
// no time of day (a LIST line drops the time once a file is half a year old).
// A recorded remote time of 0 (not known yet) with the same size counts as
// unchanged.
TRecordVerdict DecideWithRecord(const TLocalState &Local, const TRemoteState &Remote,
                                const TSyncRecordEntry *Entry, bool SyncDeletions);

// The action of a decision: acNone for Nothing and for both conflicts. Not
// meaningful for OldProposal, which the caller answers with the proposal
// without record.
TFileAction RecordDecisionAction(TRecordDecision Decision);
// "Konflikt: beide Seiten geändert", "Konflikt: gelöscht und geändert", or
// empty for a decision that is no conflict.
QString RecordConflictText(TRecordDecision Decision);

// The entry that records both sides as they are now (both must exist).
TSyncRecordEntry RecordEntryFor(const TLocalState &Local, const TRemoteState &Remote);
