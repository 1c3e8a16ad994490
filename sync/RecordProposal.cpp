/*
 * Each side of a recorded file is compared with its own recorded size and time, and the result
 * becomes a decision. DecideWithRecord runs the two change tests and picks the decision.
 * RecordDecisionAction and RecordConflictText turn that decision into a file action or a conflict
 * text. RecordEntryFor builds the entry that records both sides once they agree.
 */
#include "RecordProposal.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MsPerMinute = 60 * 1000;
constexpr qint64 MsPerDay = 24 * 60 * MsPerMinute;

// TDateTime counts days as a double, so 0.5 becomes 43,200,000 ms; rounding to the nearest
// millisecond keeps float noise from making equal times differ.
qint64 Ms(TDateTime Time)
{
    return std::llround(Time * double(MsPerDay));
}

// C++ division truncates toward zero, so one is subtracted for a negative remainder; for example,
// -1 ms over MsPerMinute gives 0 - 1 = -1, the minute before 0.
qint64 FloorDiv(qint64 A, qint64 B)
{
    return A / B - (A % B != 0 && A < 0 ? 1 : 0);
}

bool LocalChanged(const TLocalState &Local, const TSyncRecordEntry &Entry)
{
    return Local.Size != Entry.LocalSize || Ms(Local.Time) != Ms(Entry.LocalTime);
}

// A listing with minutes and one without must agree on a file that did not
// change, so the coarser of the two precisions decides.
bool RemoteChanged(const TRemoteState &Remote, const TSyncRecordEntry &Entry)
{
    if (Remote.Size != Entry.RemoteSize)
        return true;
    if (Entry.RemoteTime <= 0)
        return false;
    // With minutes on one side only, the unit is a day: a recorded 10:05 and a listed 00:00 on the
    // same date count as unchanged.
    const qint64 Unit = Remote.HasTime && Entry.RemoteHasTime ? MsPerMinute : MsPerDay;
    return FloorDiv(Ms(Remote.Time), Unit) != FloorDiv(Ms(Entry.RemoteTime), Unit);
}

} // namespace

TRecordVerdict DecideWithRecord(const TLocalState &Local, const TRemoteState &Remote,
                                const TSyncRecordEntry *Entry, bool SyncDeletions)
{
    TRecordVerdict V;
    if (!Entry)
        return V;
    // A missing side counts as unchanged, so each deletion branch reads only the surviving side's
    // flag.
    const bool L = Local.Exists && LocalChanged(Local, *Entry);
    const bool R = Remote.Exists && RemoteChanged(Remote, *Entry);

    using enum TRecordDecision;
    if (Local.Exists && Remote.Exists)
        V.Decision = L && R ? ConflictChanged : L ? Upload : R ? Download : Nothing;
    else if (Local.Exists || Remote.Exists) {
        // A deletion on one side.
        if (!SyncDeletions)
            V.Decision = OldProposal;
        else if (Local.Exists)
            V.Decision = L ? ConflictDeleted : DeleteLocal;
        else
            V.Decision = R ? ConflictDeleted : DeleteRemote;
    } else
        V.Decision = Nothing;   // gone on both sides; the entry is dropped with the next save
    return V;
}

TFileAction RecordDecisionAction(TRecordDecision Decision)
{
    switch (Decision) {
    case TRecordDecision::Upload:
        return acPump;
    case TRecordDecision::Download:
        return acSuck;
    case TRecordDecision::DeleteRemote:
        return acDeleteRemote;
    case TRecordDecision::DeleteLocal:
        return acDeleteLocal;
    // These cases, OldProposal among them, fall through to acNone.
    case TRecordDecision::OldProposal:
    case TRecordDecision::Nothing:
    case TRecordDecision::ConflictChanged:
    case TRecordDecision::ConflictDeleted:
        break;
    }
    return acNone;
}

QString RecordConflictText(TRecordDecision Decision)
{
    if (Decision == TRecordDecision::ConflictChanged)
        return u"Konflikt: beide Seiten geändert"_s;
    if (Decision == TRecordDecision::ConflictDeleted)
        return u"Konflikt: gelöscht und geändert"_s;
    return QString();
}

TSyncRecordEntry RecordEntryFor(const TLocalState &Local, const TRemoteState &Remote)
{
    // The remote time is stored as listed, without the clock offset, which is how RemoteChanged
    // compares it later.
    return {Local.Size, Local.Time, Remote.Size, Remote.Time, Remote.HasTime};
}
