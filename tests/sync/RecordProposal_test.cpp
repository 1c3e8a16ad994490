/*
 * Tests the decision made for one path by comparing each side's current state with the entry
 * recorded at the last run, and the action and conflict text each decision maps to. The table test
 * passes DecideWithRecord a local state, a remote state, an optional recorded entry and the
 * deletion switch, and checks only the decision it returns. The last test builds an entry with
 * RecordEntryFor from a pair of states and checks that the same pair then counts as unchanged.
 */
#include "RecordProposal.h"

#include <QDate>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a TDateTime as whole days since the fixed epoch plus the fraction of the day, for day D
// of the month fixed below; for example, 12:00 adds 0.5 and 10:15:30 adds 36930/86400.
TDateTime DT(int D, int H = 0, int N = 0, int S = 0, int Ms = 0)
{
    const qint64 Days = QDate(1899, 12, 30).daysTo(QDate(2024, 5, D));
    // Ms / 1000.0 keeps milliseconds, so DT(1, 10, 15, 30, 1) differs from DT(1, 10, 15, 30) by
    // 1/86 400 000 of a day, which the "a millisecond off" case must still see as a change.
    return double(Days) + (H * 3600 + N * 60 + S + Ms / 1000.0) / 86400.0;
}

// The recorded state: local 10 bytes at 10:15:30 on the 1st, remote 10 bytes
// listed at 08:15 (the server lists another time zone: only each side's own
// times are compared).
const TSyncRecordEntry Rec{10, DT(1, 10, 15, 30), 10, DT(1, 8, 15), true};
// Remote time 0 with the flag false: the cases using this entry expect only the remote size to
// decide whether the remote side changed.
const TSyncRecordEntry RecUnknownRemote{10, DT(1, 10, 15, 30), 10, 0, false};
// Remote time at midnight with the flag false: the cases expect any listing on the same day to
// count as unchanged, and one on the next day to count as changed.
const TSyncRecordEntry RecDateOnly{10, DT(1, 10, 15, 30), 10, DT(1), false};

// LSame and RSame repeat Rec's fields exactly, while the default-built LNone and RNone stand for a
// file missing on that side.
const TLocalState LSame{true, 10, DT(1, 10, 15, 30)};
const TLocalState LNone{};
// The last field marks a listing that carries a time of day; with false, the cases show that only
// the date is compared.
const TRemoteState RSame{true, 10, DT(1, 8, 15), true};
const TRemoteState RNone{};

using enum TRecordDecision;

} // namespace

TEST(RecordProposal, DecisionTable)
{
    // Note labels a failing row, since every row runs inside one test.
    const struct {
        const char *Note;
        TLocalState Local;
        TRemoteState Remote;
        // A null Entry means the path is not in the record; those rows expect OldProposal
        // whichever side has the file.
        const TSyncRecordEntry *Entry;
        // With false, each row where one side is missing expects OldProposal instead of a deletion
        // or conflict, while rows with both sides present still decide by change.
        bool SyncDeletions;
        TRecordVerdict Expected;
    } Cases[] = {
        {"not in the record", LSame, RSame, nullptr, true, {OldProposal}},
        {"not in the record, only local", LSame, RNone, nullptr, true, {OldProposal}},
        {"not in the record, only remote", LNone, RSame, nullptr, true, {OldProposal}},
        {"unchanged on both sides", LSame, RSame, &Rec, true, {Nothing}},
        {"local time changed", {true, 10, DT(1, 10, 15, 31)}, RSame, &Rec, true, {Upload}},
        {"local time a millisecond off", {true, 10, DT(1, 10, 15, 30, 1)}, RSame, &Rec, true, {Upload}},
        {"local size changed", {true, 11, DT(1, 10, 15, 30)}, RSame, &Rec, true, {Upload}},
        {"local older than recorded", {true, 10, DT(1, 9)}, RSame, &Rec, true, {Upload}},
        {"remote time changed", LSame, {true, 10, DT(1, 8, 16), true}, &Rec, true, {Download}},
        {"remote size changed", LSame, {true, 9, DT(1, 8, 15), true}, &Rec, true, {Download}},
        {"remote listed with seconds in the recorded minute", LSame, {true, 10, DT(1, 8, 15, 42), true}, &Rec, true,
         {Nothing}},
        {"both changed", {true, 11, DT(1, 11)}, {true, 12, DT(1, 9), true}, &Rec, true, {ConflictChanged}},
        {"both changed, now alike", {true, 12, DT(1, 11)}, {true, 12, DT(1, 9), true}, &Rec, true,
         {ConflictChanged}},
        {"local deleted, remote unchanged", LNone, RSame, &Rec, true, {DeleteRemote}},
        {"local deleted, remote unchanged, deletions off", LNone, RSame, &Rec, false, {OldProposal}},
        {"remote deleted, local unchanged", LSame, RNone, &Rec, true, {DeleteLocal}},
        {"remote deleted, local unchanged, deletions off", LSame, RNone, &Rec, false, {OldProposal}},
        {"local deleted, remote changed", LNone, {true, 10, DT(2, 8), true}, &Rec, true, {ConflictDeleted}},
        {"remote deleted, local changed", {true, 3, DT(1, 10, 15, 30)}, RNone, &Rec, true, {ConflictDeleted}},
        {"local deleted, remote changed, deletions off", LNone, {true, 10, DT(2, 8), true}, &Rec, false,
         {OldProposal}},
        {"remote deleted, local changed, deletions off", {true, 3, DT(1, 11)}, RNone, &Rec, false,
         {OldProposal}},
        {"gone on both sides", LNone, RNone, &Rec, true, {Nothing}},
        {"deletions off, both sides there, local changed", {true, 11, DT(1, 11)}, RSame, &Rec, false, {Upload}},
        {"remote time unknown, same size", LSame, {true, 10, DT(3, 7), true}, &RecUnknownRemote, true, {Nothing}},
        {"remote time unknown, size differs", LSame, {true, 11, DT(3, 7), true}, &RecUnknownRemote, true,
         {Download}},
        {"remote time unknown, same size, local changed", {true, 10, DT(2)}, {true, 10, DT(3, 7), true},
         &RecUnknownRemote, true, {Upload}},
        {"remote time unknown, same size, local deleted", LNone, {true, 10, DT(3, 7), true}, &RecUnknownRemote, true,
         {DeleteRemote}},
        {"listing lost the time of day, same day", LSame, {true, 10, DT(1), false}, &Rec, true, {Nothing}},
        {"listing without time of day, another day", LSame, {true, 10, DT(2), false}, &Rec, true, {Download}},
        {"recorded without time of day, now with one, same day", LSame, {true, 10, DT(1, 23, 59), true}, &RecDateOnly,
         true, {Nothing}},
        {"recorded without time of day, now with one, next day", LSame, {true, 10, DT(2, 0, 1), true}, &RecDateOnly,
         true, {Download}},
    };
    for (const auto &C : Cases) {
        const TRecordVerdict V = DecideWithRecord(C.Local, C.Remote, C.Entry, C.SyncDeletions);
        // Decisions are compared as int so a mismatch prints a number; the Note tells which row
        // failed.
        EXPECT_EQ(int(V.Decision), int(C.Expected.Decision)) << C.Note;
    }
}

// Only the two conflict decisions carry a text, and both map to acNone, so a conflict never moves
// a file.
TEST(RecordProposal, ActionsAndConflictTexts)
{
    const struct {
        TRecordDecision Decision;
        TFileAction Action;
        QString Text;
    } Cases[] = {
        {Nothing, acNone, QString()},
        {Upload, acPump, QString()},
        {Download, acSuck, QString()},
        {DeleteRemote, acDeleteRemote, QString()},
        {DeleteLocal, acDeleteLocal, QString()},
        {ConflictChanged, acNone, u"Konflikt: beide Seiten geändert"_s},
        {ConflictDeleted, acNone, u"Konflikt: gelöscht und geändert"_s},
    };
    for (const auto &C : Cases) {
        EXPECT_EQ(RecordDecisionAction(C.Decision), C.Action) << int(C.Decision);
        EXPECT_EQ(RecordConflictText(C.Decision), C.Text) << int(C.Decision);
    }
}

// What a run records is what the next comparison sees as unchanged.
TEST(RecordProposal, RecordedStateIsUnchanged)
{
    // The local time carries 250 ms and the remote time carries 17 seconds, so a RecordEntryFor
    // that rounded either of them would make the comparison see a change.
    const TLocalState Local{true, 5, DT(4, 12, 0, 0, 250)};
    const TRemoteState Remote{true, 5, DT(4, 10, 0, 17), true};
    const TSyncRecordEntry Entry = RecordEntryFor(Local, Remote);
    EXPECT_EQ(DecideWithRecord(Local, Remote, &Entry, true), (TRecordVerdict{Nothing}));
}
