#include "SyncEngine.h"

#include "SyncView.h"

TSyncEngine::TSyncEngine(TSyncView &View) : FView(View) {}

TSyncEngine::~TSyncEngine() = default;

// The decision table: the first rule that applies wins. Only IsEqual cuts the
// times to the minute (day); the later rules compare the full values.
void TSyncEngine::ProposeActions()
{
    const bool DeleteRemote = CurProfile && CurProfile->DeleteRemote;
    for (TFileNode *Node : FileList.Nodes<TFileNode>()) {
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
    for (const TFileNode *Node : FileList.Nodes<TFileNode>()) {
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

bool TSyncEngine::SetFileActions(std::span<TFileNode *const> Nodes, TFileAction Action)
{
    if (TransferRunning)
        return false;
    for (TFileNode *Node : Nodes)
        Node->Action = AcceptedAction(*Node, Action);
    return true;
}

void TSyncEngine::MarkUnreadable(const QString &RelPath, const QString &Display)
{
    const QString Key = RelPath.toLower();
    if (FUnreadable.contains(Key))
        return;
    FUnreadable.insert(Key);
    UnreadableFolders << Display;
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
