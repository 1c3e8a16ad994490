#include "RecordSession.h"

#include "ComparisonPicture.h"
#include "KtxLogger.h"
#include "KtxMisc.h"
#include "RecordProposal.h"
#include "TransferLocal.h"

#include <QDateTime>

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

// The file's entry is kept although no node shows it: a folder above it
// could not be read, is ignored, or was passed over by the local scan.
bool KeepsUnseenEntry(const QString &RelPath, const THomeProfile *Profile, const TComparisonPicture &Picture)
{
    const qsizetype Slash = RelPath.lastIndexOf(u'/');
    const QString Folder = RelPath.left(Slash + 1);
    if (Picture.IsUnreadable(RelPath, Folder.size()) || Picture.IsLocalSkipped(RelPath, Folder.size()))
        return true;
    return Profile && (Profile->SkipDir(Folder) || Profile->SkipExtension(RelPath.mid(Slash + 1)));
}

} // namespace

TFileAction ProposalWithoutRecord(const TFileNode &Node, bool DeleteRemote)
{
    // Only IsEqual cuts the times to the minute (day); the later rules
    // compare the full values.
    if (Node.IsEqual())
        return acNone;
    if (Node.LocalDate > Node.RemoteDate)
        return acPump;
    if (Node.LocalDate > 0 && Node.RemoteDate > Node.LocalDate)
        return acSuck;
    if (Node.LocalSize > 0)
        return acPump;
    return DeleteRemote ? acDeleteRemote : acSuck;
}

void ProposeWithoutUsableRecord(TFileNode &Node, bool DeleteRemote)
{
    const TFileAction Action = ProposalWithoutRecord(Node, DeleteRemote);
    const bool FillsAGap = (Action == acPump && !Node.RemoteFileExists()) ||
                           (Action == acSuck && !Node.LocalFileExists());
    if (Action == acNone || FillsAGap) {
        Node.Action = Action;
        return;
    }
    Node.Action = acNone;
    Node.Conflict = true;
    Node.TransferResult = RecordUnusableText;
}

TFileAction SettledAction(const TFileNode &Node, TConflictChoice Choice)
{
    const bool Local = Node.LocalFileExists();
    const bool Remote = Node.RemoteFileExists();
    if (Choice == TConflictChoice::Newer) {
        if (Local != Remote)
            return Local ? acPump : acSuck;
        if (Node.LocalDate == Node.RemoteDate)
            return acNone;
        Choice = Node.LocalDate > Node.RemoteDate ? TConflictChoice::Local : TConflictChoice::Remote;
    }
    if (Choice == TConflictChoice::Local)
        return Local ? acPump : acDeleteRemote;
    return Remote ? acSuck : acDeleteLocal;
}

namespace {

QString ProblemText(const ESyncRecord &E)
{
    const QString Why = E.Message() + u". "_s;
    const QString Means = u"Ohne Sync-Gedächtnis kann Veldrun nicht erkennen, auf welcher Seite eine Datei geändert "
                          u"oder gelöscht wurde. Darum führen \u201EVollautomatik\u201C und --auto nichts aus, und "
                          u"jede Datei, die auf beiden Seiten verschieden ist, ist ein Konflikt; eine Datei, die nur "
                          u"auf einer Seite liegt, wird auf die andere kopiert. "_s;
    if (!E.Lost())
        return Why + Means + u"Das ändert sich, sobald das Gedächtnis wieder gelesen und geschrieben werden kann."_s;
    return Why + Means + u"\u201ESync-Gedächtnis löschen\u201C (Profil-Menü; in der Befehlszeile --forget-record) "
                         u"beginnt ein neues: Der nächste Vergleich schlägt dann vor wie beim ersten Abgleich."_s;
}

} // namespace

void TRecordSession::Open(const THomeProfile &Profile, TLogger *Logger)
{
    Close();
    auto Record = std::make_unique<TSyncRecord>(TSyncRecordKey::FromProfile(Profile), Logger);
    try {
        Record->Open();
        FRecord = std::move(Record);
    } catch (const ESyncRecord &E) {
        FProblem = ProblemText(E);
        TLogger::Log(Logger, E.Message(), ltError);
    }
}

void TRecordSession::Close()
{
    FRecord.reset();
    FNext.clear();
    FProblem.clear();
}

void TRecordSession::Keep(const TFileNode &Node)
{
    if (!FRecord)
        return;
    const QString Key = FRecord->MatchingPath(Node.Path + Node.Filename);
    if (!Key.isEmpty())
        FNext.insert(Key, *FRecord->Find(Key));
}

void TRecordSession::Propose(TFileNode &Node, const THomeProfile *Profile, const TComparisonPicture &Picture)
{
    const bool DeleteRemote = Profile && Profile->DeleteRemote;
    if (!FRecord) {
        if (FProblem.isEmpty())
            Node.Action = ProposalWithoutRecord(Node, DeleteRemote);
        else
            ProposeWithoutUsableRecord(Node, DeleteRemote);
        return;
    }
    const TLocalState Local = LocalOf(Node);
    const TRemoteState Remote = RemoteOf(Node);
    const QString Path = Node.Path + Node.Filename;
    // What the local scan passed over on purpose is not gone locally.
    if (Local.Exists != Remote.Exists && Picture.IsLocalSkipped(Path, Node.Path.size())) {
        Keep(Node);
        Node.Action = ProposalWithoutRecord(Node, DeleteRemote);
        return;
    }
    // Our upload of this file went straight to its name and was cut off: the
    // server's copy may be a part. The local file goes up again; nothing is
    // ever downloaded over it.
    if (FRecord->UploadsInProgress().contains(Path)) {
        Keep(Node);
        Node.Action = Local.Exists ? acPump : acNone;
        Node.Conflict = !Local.Exists;
        return;
    }
    // Gone from the server with our own temporary upload beside it: a replace
    // that was cut off between removing the old copy and renaming the new one
    // (SFTP cannot rename onto a file). Nobody deleted it; it goes up again.
    if (Local.Exists && !Remote.Exists && Node.RemotePartLeftover) {
        Keep(Node);
        Node.Action = acPump;
        return;
    }
    // A file on one side only may carry the other side's spelling (an upload
    // in lower case); a pair of files is known under the local name.
    QString Key = Local.Exists && Remote.Exists ? (FRecord->Find(Path) ? Path : QString())
                                                : FRecord->MatchingPath(Path);
    // Only while no other file has the recorded spelling: names pair
    // exactly, so "Readme.txt" beside "README.txt" is another file.
    if (auto *List = static_cast<TFileList *>(Node.Owner()); List && !Key.isEmpty() && Key != Path) {
        const qsizetype Slash = Key.lastIndexOf(u'/');
        const TFileNode *Holder = List->FindFile(Key.left(Slash + 1), Key.mid(Slash + 1));
        if (Holder && Holder != &Node)
            Key.clear();
    }
    const TSyncRecordEntry *Entry = Key.isEmpty() ? nullptr : FRecord->Find(Key);
    TRecordVerdict V = DecideWithRecord(Local, Remote, Entry, Profile && Profile->SyncDeletions);
    // Changed on both sides into the same thing: nothing to settle, and
    // nothing is overwritten by calling it in sync.
    if (V.Decision == TRecordDecision::ConflictChanged && AlikeNow(Node))
        V.Decision = TRecordDecision::Nothing;

    switch (V.Decision) {
    case TRecordDecision::OldProposal:
        Node.Action = ProposalWithoutRecord(Node, DeleteRemote);
        if (Entry)
            FNext.insert(Key, *Entry);
        else if (Local.Exists && Remote.Exists && Node.Action == acNone)
            FNext.insert(Path, RecordEntryFor(Local, Remote));
        return;
    case TRecordDecision::Nothing:
        // Fresh, so a remote time learnt from this listing is kept.
        Node.Action = acNone;
        if (Local.Exists && Remote.Exists)
            FNext.insert(Path, RecordEntryFor(Local, Remote));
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
    FNext.insert(Key, *Entry);
}

bool TRecordSession::Save(const THomeProfile *Profile, const TComparisonPicture &Picture, QString &Why)
{
    if (!FRecord)
        return true;
    const TSyncRecordEntries &Old = FRecord->Entries();
    for (auto It = Old.cbegin(); It != Old.cend(); ++It)
        if (!FNext.contains(It.key()) && KeepsUnseenEntry(It.key(), Profile, Picture))
            FNext.insert(It.key(), It.value());
    bool Ok = true;
    try {
        FRecord->ReplaceAll(FNext);
    } catch (const ESyncRecord &E) {
        Why = E.Message();
        FProblem = ProblemText(ESyncRecord(u"Sync-Gedächtnis kann nicht geschrieben werden: "_s + Why));
        FRecord.reset();
        Ok = false;
    }
    FNext.clear();
    return Ok;
}

TRecordWriter::TRecordWriter(TSyncRecord *Record, TLogger *Logger) : FRecord(Record), FLogger(Logger) {}

TRecordWriter::~TRecordWriter()
{
    Flush();
}

void TRecordWriter::Book(const TFileNode &Node, TFileAction Action, const QString &LocalRoot)
{
    if (!FRecord || Node.Outcome != TOutcomeKind::Ok)
        return;
    const QString Path = Node.Path + Node.Filename;
    switch (Action) {
    case acPump: {
        // The server's time of the new copy comes with the next listing.
        FBatch.Put(Path, RecordEntryFor(LocalOf(Node), {true, Node.LocalSize, 0, false}));
        break;
    }
    case acSuck:
    case acTimeSync: {
        TLocalState Local{true, 0, 0};
        if (!TransferLocal::FileState(Node.LocalPath(LocalRoot), Local.Size, Local.Time))
            return;
        FBatch.Put(Path, RecordEntryFor(Local, RemoteOf(Node)));
        break;
    }
    case acDeleteLocal:
    case acDeleteRemote: {
        const QString Key = FRecord->MatchingPath(Path);
        if (Key.isEmpty())
            return;
        FBatch.Remove(Key);
        break;
    }
    case acNone:
        return;
    }
    Changed();
}

void TRecordWriter::Changed()
{
    if (FBatch.Size() == 1)
        FStarted = QDateTime::currentMSecsSinceEpoch();
    if (FBatch.Size() >= BatchFiles)
        Flush();
    else
        FlushIfDue();
}

void TRecordWriter::FlushIfDue()
{
    if (!FBatch.IsEmpty() && QDateTime::currentMSecsSinceEpoch() - FStarted >= BatchMillis)
        Flush();
}

void TRecordWriter::Flush()
{
    if (!FRecord || FBatch.IsEmpty())
        return;
    try {
        FRecord->Apply(FBatch);
    } catch (const std::exception &E) {
        // The files stay as they were transferred; only the record misses
        // them, so the next comparison proposes them once more.
        TLogger::Log(FLogger, u"Sync-Gedächtnis kann nicht geschrieben werden: "_s + ExceptionMessage(E), ltWarning);
        FRecord = nullptr;
    }
    FBatch = TSyncRecordBatch();
}
