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
        if (Node->IsEqual())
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
    TFileAction A = Action;
    if ((A == acPump || A == acDeleteLocal || A == acTimeSync) && !Node.LocalFileExists())
        A = Node.Action;
    if ((A == acSuck || A == acDeleteRemote || A == acTimeSync) && !Node.RemoteFileExists())
        A = Node.Action;
    return A;
}

void TSyncEngine::SetFileActions(std::span<TFileNode *const> Nodes, TFileAction Action)
{
    for (TFileNode *Node : Nodes)
        Node->Action = AcceptedAction(*Node, Action);
}
