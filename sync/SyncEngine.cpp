#include "SyncEngine.h"

#include "SyncEngineOperation.h"
#include "SyncView.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

TSyncEngine::TSyncEngine(TSyncView &View) : FView(View) {}

TSyncEngine::~TSyncEngine()
{
    // The window refuses to close during an operation; an engine that goes in
    // the middle of one would leave the guard with a dangling engine.
    Q_ASSERT(!FTransferRunning && !FOperation);
}

void TSyncEngine::AssertState() const
{
    // 1, 2: an operation is in progress only with its guard.
    Q_ASSERT(!FTransferRunning || FOperation);
    // 2: the operation in progress is this engine's own.
    Q_ASSERT(!FOperation || FOperation->Engine() == this);
}

bool TSyncEngine::CheckIdle(const char *Where) const
{
    AssertState();
    if (!FTransferRunning)
        return true;
    qWarning("%s refused: a comparison or a run is in progress", Where);
    return false;
}

TLogger *TSyncEngine::OperationFileLogger() const
{
    // 5: the log file lives exactly as long as the operation's logger.
    Q_ASSERT(FOperation);
    return FOperation ? FOperation->FileLogger() : nullptr;
}

bool TSyncEngine::SetProfile(std::unique_ptr<THomeProfile> Profile)
{
    // 6: a command works on the profile from start to end.
    if (FTransferRunning || FProfileLock.Held())
        return false;
    FCurProfile = std::move(Profile);
    // 10: the record belonged to the profile as it was.
    FRecord.reset();
    FNextRecord.clear();
    return true;
}

bool TSyncEngine::ForgetRecord()
{
    if (FTransferRunning || FProfileLock.Held() || !FCurProfile)
        return false;
    FRecord.reset();
    FNextRecord.clear();
    TSyncRecord::ForgetProfile(FCurProfile->Name);
    return true;
}

bool TSyncEngine::SetMaxDelete(qint64 Value)
{
    if (FTransferRunning)
        return false;
    FMaxDelete = Value;
    return true;
}

bool TSyncEngine::SortFileList(TSortBy By, bool Desc)
{
    if (FTransferRunning)
        return false;
    FFileList.SortBy = By;
    FFileList.SortDesc = Desc;
    FFileList.Sort();
    return true;
}

bool TSyncEngine::RevertFileList()
{
    if (FTransferRunning)
        return false;
    FFileList.Revert();
    return true;
}

bool TSyncEngine::AddFiles(TFileList &Files)
{
    if (FTransferRunning)
        return false;
    FFileList.InsertList(FFileList.Last(), &Files);
    return true;
}

bool TSyncEngine::ClearFileList()
{
    if (FTransferRunning)
        return false;
    FFileList.Clear();
    return true;
}

bool TSyncEngine::ClearDoneAction(const TFileNode &Node)
{
    if (Node.Owner() != &FFileList || Node.TransferResult != u"OK"_s)
        return false;
    const_cast<TFileNode &>(Node).Action = acNone;
    return true;
}

// The decision table: the first rule that applies wins. Only IsEqual cuts the
// times to the minute (day); the later rules compare the full values.
TFileAction TSyncEngine::ProposalWithoutRecord(const TFileNode &Node, bool DeleteRemote)
{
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

void TSyncEngine::ProposeActions()
{
    // 6: the run carries out what the nodes say when it gets there.
    if (!CheckIdle("ProposeActions"))
        return;
    const bool DeleteRemote = FCurProfile && FCurProfile->DeleteRemote;
    FNextRecord.clear();
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        if (!FUnreadable.isEmpty() && IsUnreadable(*Node))
            Node->Unreadable = true;
        Node->Conflict = false;
        if (Node->Unreadable) {
            Node->Action = acNone;
            KeepRecordEntry(*Node);
        } else if (FRecord) {
            ProposeWithRecord(*Node, DeleteRemote);
        } else {
            Node->Action = ProposalWithoutRecord(*Node, DeleteRemote);
        }
    }
}

TSyncStatistics TSyncEngine::Statistics() const
{
    TSyncStatistics S;
    for (const TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        ++S.Total;
        ++S.Count[Node->Action];
        const bool RemoteSide = Node->Action == acSuck || Node->Action == acDeleteRemote;
        S.Bytes[Node->Action] += RemoteSide ? Node->RemoteSize : Node->LocalSize;
        if (Node->LocalFileExists())
            ++S.LocalFiles;
        S.LocalBytes += Node->LocalSize;
        if (!Node->FilenameRemote.isEmpty())
            ++S.RemoteFiles;
        S.RemoteBytes += Node->RemoteSize;
        if (Node->Conflict && Node->Action == acNone)
            ++S.Conflicts;
    }
    return S;
}

TFileAction TSyncEngine::AcceptedAction(const TFileNode &Node, TFileAction Action)
{
    if (Node.Unreadable)
        return acNone;
    TFileAction A = Action;
    if ((A == acPump || A == acDeleteLocal || A == acTimeSync) && !Node.LocalFileExists())
        A = Node.Action;
    if ((A == acSuck || A == acDeleteRemote || A == acTimeSync) && !Node.RemoteFileExists())
        A = Node.Action;
    return A;
}

bool TSyncEngine::SetFileActions(std::span<const TFileNode *const> Nodes, TFileAction Action)
{
    if (FTransferRunning)
        return false;
    for (const TFileNode *Node : Nodes) {
        // Only the engine's own nodes; the list is its own, so is the node.
        Q_ASSERT(Node->Owner() == &FFileList);
        if (Node->Owner() == &FFileList)
            const_cast<TFileNode *>(Node)->Action = AcceptedAction(*Node, Action);
    }
    return true;
}

void TSyncEngine::MarkUnreadable(const QString &RelPath, const QString &Display)
{
    const QString Key = RelPath.toLower();
    if (FUnreadable.contains(Key))
        return;
    FUnreadable.insert(Key);
    FUnreadableFolders << Display;
}

void TSyncEngine::MarkLocalSkipped(const QString &RelPath)
{
    FLocalSkipped.insert(RelPath.toLower());
}

namespace {

// Full is a lower-cased relative path; true when it or a folder above it
// (the root "" included) is in Set.
bool PathOrFolderIn(const QSet<QString> &Set, const QString &Full, qsizetype FolderEnd)
{
    if (Set.isEmpty())
        return false;
    if (Set.contains(Full) || Set.contains(QString()))
        return true;
    for (qsizetype I = 0; I < FolderEnd; ++I)
        if (Full.at(I) == u'/' && Set.contains(Full.left(I + 1)))
            return true;
    return false;
}

} // namespace

bool TSyncEngine::IsUnreadablePath(const QString &Full, qsizetype FolderEnd) const
{
    return PathOrFolderIn(FUnreadable, Full, FolderEnd);
}

bool TSyncEngine::IsLocalSkippedPath(const QString &Full, qsizetype FolderEnd) const
{
    return PathOrFolderIn(FLocalSkipped, Full, FolderEnd);
}

bool TSyncEngine::IsUnreadable(const TFileNode &Node) const
{
    if (FUnreadable.isEmpty())
        return false;
    return IsUnreadablePath((Node.Path + Node.Filename).toLower(), Node.Path.size());
}

bool TSyncEngine::KeepsUnseenEntry(const QString &RelPath)
{
    const qsizetype Slash = RelPath.lastIndexOf(u'/');
    const QString Folder = RelPath.left(Slash + 1);
    const QString Lower = RelPath.toLower();
    if (IsUnreadablePath(Lower, Folder.size()) || IsLocalSkippedPath(Lower, Folder.size()))
        return true;
    return FCurProfile && (FCurProfile->SkipDir(Folder) || FCurProfile->SkipExtension(RelPath.mid(Slash + 1)));
}
