// The sync record's part of a comparison and a run: opening it, the proposal
// for the files it knows, what a comparison and a run write back.

#include "SyncEngine.h"

#include "KtxLogger.h"
#include "KtxMisc.h"
#include "RecordProposal.h"
#include "SyncEngineOperation.h"
#include "SyncEngineRunContext.h"
#include "SyncView.h"
#include "TransferLocal.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

TLocalState LocalOf(const TFileNode &Node)
{
    return {Node.LocalFileExists(), Node.LocalSize, Node.LocalDate};
}

TRemoteState RemoteOf(const TFileNode &Node)
{
    return {Node.RemoteFileExists(), Node.RemoteSize, Node.RemoteListedDate, Node.HasRemoteTime};
}

// Both sides hold the same size with the same time to the minute (after the
// clock offset): what a transfer whose record write was lost leaves behind.
bool AlikeNow(const TFileNode &Node)
{
    const auto Minute = [](TDateTime Time) { return std::floor(Time * 1440.0 + 1e-6); };
    return Node.LocalSize == Node.RemoteSize && Node.HasRemoteTime &&
           Minute(Node.LocalDate) == Minute(Node.RemoteDate);
}

} // namespace

void TSyncEngine::OpenRecord(TLogger *Logger)
{
    FRecord.reset();
    FNextRecord.clear();
    auto Record = std::make_unique<TSyncRecord>(TSyncRecordKey::FromProfile(*FCurProfile), Logger);
    try {
        Record->Open();
        FRecord = std::move(Record);
    } catch (const std::exception &E) {
        TLogger::Log(Logger,
                     u"Sync-Gedächtnis nicht verfügbar, der Vergleich schlägt vor wie ohne: "_s + ExceptionMessage(E),
                     ltWarning);
    }
}

void TSyncEngine::KeepRecordEntry(const TFileNode &Node)
{
    if (!FRecord)
        return;
    const QString Key = FRecord->MatchingPath(Node.Path + Node.Filename);
    if (!Key.isEmpty())
        FNextRecord.insert(Key, *FRecord->Find(Key));
}

void TSyncEngine::ProposeWithRecord(TFileNode &Node, bool DeleteRemote)
{
    const TLocalState Local = LocalOf(Node);
    const TRemoteState Remote = RemoteOf(Node);
    const QString Path = Node.Path + Node.Filename;
    // What the local scan passed over on purpose is not gone locally.
    if (Local.Exists != Remote.Exists && IsLocalSkippedPath(Path.toLower(), Node.Path.size())) {
        KeepRecordEntry(Node);
        Node.Action = ProposalWithoutRecord(Node, DeleteRemote);
        return;
    }
    // Gone from the server with our own temporary upload beside it: a replace
    // that was cut off between removing the old copy and renaming the new one
    // (SFTP cannot rename onto a file). Nobody deleted it; it goes up again.
    if (Local.Exists && !Remote.Exists && Node.RemotePartLeftover) {
        KeepRecordEntry(Node);
        Node.Action = acPump;
        return;
    }
    // A file on one side only may carry the other side's spelling (an upload
    // in lower case); a pair of files is known under the local name.
    const QString Key = Local.Exists && Remote.Exists ? (FRecord->Find(Path) ? Path : QString())
                                                      : FRecord->MatchingPath(Path);
    const TSyncRecordEntry *Entry = Key.isEmpty() ? nullptr : FRecord->Find(Key);
    TRecordVerdict V = DecideWithRecord(Local, Remote, Entry, FCurProfile && FCurProfile->SyncDeletions);
    // Changed on both sides into the same thing: nothing to settle, and
    // nothing is overwritten by calling it in sync.
    if (V.Decision == TRecordDecision::ConflictChanged && AlikeNow(Node))
        V.Decision = TRecordDecision::Nothing;

    switch (V.Decision) {
    case TRecordDecision::OldProposal:
        Node.Action = ProposalWithoutRecord(Node, DeleteRemote);
        if (Entry)
            FNextRecord.insert(Key, *Entry);
        else if (Local.Exists && Remote.Exists && Node.Action == acNone)
            FNextRecord.insert(Path, RecordEntryFor(Local, Remote));
        return;
    case TRecordDecision::Nothing:
        // Fresh, so a remote time learnt from this listing is kept.
        Node.Action = acNone;
        if (Local.Exists && Remote.Exists)
            FNextRecord.insert(Path, RecordEntryFor(Local, Remote));
        return;
    case TRecordDecision::ConflictChanged:
    case TRecordDecision::ConflictDeleted:
        Node.Conflict = true;
        Node.TransferResult = RecordConflictText(V.Decision);
        break;
    default:
        break;
    }
    Node.Action = RecordDecisionAction(V.Decision);
    FNextRecord.insert(Key, *Entry);
}

void TSyncEngine::SaveComparisonRecord()
{
    if (!FRecord)
        return;
    // Entries no node stands for are files gone on both sides, unless the
    // comparison could not see them.
    const TSyncRecordEntries &Old = FRecord->Entries();
    for (auto It = Old.cbegin(); It != Old.cend(); ++It)
        if (!FNextRecord.contains(It.key()) && KeepsUnseenEntry(It.key()))
            FNextRecord.insert(It.key(), It.value());
    try {
        FRecord->ReplaceAll(FNextRecord);
    } catch (const std::exception &E) {
        // The operation's logger is gone by now; the warning gets one of its own.
        const std::unique_ptr<TOperationLogger> Logger = FView.MakeLogger();
        TLogger::Log(Logger.get(), u"Sync-Gedächtnis kann nicht geschrieben werden: "_s + ExceptionMessage(E),
                     ltWarning);
        FRecord.reset();
    }
    FNextRecord.clear();
}

void TSyncEngine::RecordFileResult(const TFileNode &Node, TFileAction Action, TRunContext &Run)
{
    // Every file of a run passes here once, serial or parallel.
    FileFinished();
    // A failed or cancelled file keeps its old entry.
    if (!Run.Record || !Run.Record->Active() || Node.TransferResult != u"OK"_s)
        return;
    SyncEngineOperation::TRecordWriter &Writer = *Run.Record;
    const QString Path = Node.Path + Node.Filename;
    switch (Action) {
    case acPump: {
        // The server's time of the new copy comes with the next listing.
        TLocalState Local = LocalOf(Node);
        Writer.Put(Path, RecordEntryFor(Local, {true, Node.LocalSize, 0, false}));
        break;
    }
    case acSuck:
    case acTimeSync: {
        TLocalState Local{true, 0, 0};
        if (!TransferLocal::FileState(Node.LocalPath(FFileList.LocalRoot), Local.Size, Local.Time))
            break;
        Writer.Put(Path, RecordEntryFor(Local, RemoteOf(Node)));
        break;
    }
    case acDeleteLocal:
    case acDeleteRemote:
        if (const QString Key = Writer.Record()->MatchingPath(Path); !Key.isEmpty())
            Writer.Remove(Key);
        break;
    case acNone:
        break;
    }
}
