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
void TSyncEngine::ProposeActions()
{
    // 6: the run carries out what the nodes say when it gets there.
    if (!CheckIdle("ProposeActions"))
        return;
    const bool DeleteRemote = FCurProfile && FCurProfile->DeleteRemote;
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        TFileAction Action;
        if (!FUnreadable.isEmpty() && IsUnreadable(*Node))
            Node->Unreadable = true;
        if (Node->Unreadable)
            Action = acNone;
        else if (Node->IsEqual())
            Action = acNone;
        else if (Node->LocalDate > Node->RemoteDate)
            Action = acPump;
        else if (Node->LocalDate > 0 && Node->RemoteDate > Node->LocalDate)
            Action = acSuck;
        else if (Node->LocalSize > 0)
            Action = acPump;
        else
            Action = DeleteRemote ? acDeleteRemote : acSuck;
        Node->Action = Action;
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

bool TSyncEngine::IsUnreadable(const TFileNode &Node) const
{
    if (FUnreadable.isEmpty())
        return false;
    const QString Full = (Node.Path + Node.Filename).toLower();
    if (FUnreadable.contains(Full))
        return true;
    // Every folder above the file, the root ("") included.
    if (FUnreadable.contains(QString()))
        return true;
    for (qsizetype I = 0; I < Node.Path.size(); ++I)
        if (Full.at(I) == u'/' && FUnreadable.contains(Full.left(I + 1)))
            return true;
    return false;
}
