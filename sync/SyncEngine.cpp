#include "SyncEngine.h"

#include "RecordSession.h"
#include "SyncEngineOperation.h"
#include "SyncEngineRunContext.h"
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
    // 9: the record belonged to the profile as it was.
    FRecordSession.Close();
    if (FCurProfile && !FComparedFor.isEmpty() && PictureKey(*FCurProfile) != FComparedFor) {
        FFileList.Clear();
        FPicture.Clear();
        FHeldDeletions.clear();
        FEmptiedText.clear();
        FComparedFor.clear();
        FView.ClearStats();
        FView.ShowEmptyFileList();
    }
    return true;
}

QString TSyncEngine::PictureKey(const THomeProfile &Profile)
{
    const QChar Sep(0x1F);
    return TSyncRecordKey::FromProfile(Profile).Text() + Sep + Profile.IgnoreDirs.join(Sep) + Sep +
           Profile.IgnoreExtensions.join(Sep) + Sep + (Profile.IgnoreHiddenDirs ? u'1' : u'0') + Sep +
           Profile.IgnoreDirStart + Sep + (Profile.Lowercase ? u'1' : u'0');
}

bool TSyncEngine::ForgetRecord()
{
    if (FTransferRunning || FProfileLock.Held() || !FCurProfile)
        return false;
    // Not while another process compares or runs on these trees.
    SyncEngineOperation::TProfileScope Lock(*this);
    if (!Lock.Ok())
        return false;
    FRecordSession.Close();
    TSyncRecord::Forget(TSyncRecordKey::FromProfile(*FCurProfile));
    return true;
}

bool TSyncEngine::SettleConflict(const TFileNode &Node, TConflictChoice Choice)
{
    if (FTransferRunning || Node.Owner() != &FFileList || !Node.OpenConflict())
        return false;
    const_cast<TFileNode &>(Node).Action = SettledAction(Node, Choice);
    return Node.Action != acNone;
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
    FHeldDeletions.clear();
    FEmptiedText.clear();
    return true;
}

bool TSyncEngine::ClearDoneAction(const TFileNode &Node)
{
    if (Node.Owner() != &FFileList || Node.Outcome != TOutcomeKind::Ok)
        return false;
    const_cast<TFileNode &>(Node).Action = acNone;
    return true;
}

void TSyncEngine::ProposeActions()
{
    // 6: the run carries out what the nodes say when it gets there.
    if (!CheckIdle("ProposeActions"))
        return;
    for (TFileNode *Node : FFileList.Nodes<TFileNode>()) {
        if (IsUnreadable(*Node))
            Node->Unreadable = true;
        Node->Conflict = false;
        // A server name that is not UTF-8 can be shown but not sent back in
        // any command; the listing said it stays untouched.
        const bool Unnamable = Node->RemoteFileExists() && SyncEngineRun::IsUndecodable(Node->RemotePath(QString()));
        if (Node->Unreadable || Unnamable) {
            Node->Action = acNone;
            FRecordSession.Keep(*Node);
        } else {
            FRecordSession.Propose(*Node, FCurProfile.get(), FPicture);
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
    FPicture.MarkUnreadable(RelPath, Display);
}

bool TSyncEngine::IsUnreadable(const TFileNode &Node) const
{
    if (!FPicture.HasUnreadable())
        return false;
    if (FPicture.IsUnreadable(Node.Path + Node.Filename, Node.Path.size()))
        return true;
    // What the upload would write to: with "Lowercase" another spelling.
    const QString Remote = (Node.PathRemote.isEmpty() ? Node.Path : Node.PathRemote) + Node.FilenameRemote;
    if (!Node.FilenameRemote.isEmpty() && Remote != Node.Path + Node.Filename)
        return FPicture.IsUnreadable(Remote, Remote.size() - Node.FilenameRemote.size());
    const QString Upload = FilenameCase(Node.Path + Node.Filename);
    return Upload != Node.Path + Node.Filename && FPicture.IsUnreadable(Upload, Upload.lastIndexOf(u'/') + 1);
}
