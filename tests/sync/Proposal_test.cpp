/*
 * Tests how TSyncEngine proposes an action for each file node from the sizes and dates on both
 * sides, and how it counts them in Statistics. Further tests cover how SetFileActions limits a
 * requested action to what each node's sides allow, and how unreadable folders block proposals at
 * and below them. The last test covers which changes the engine refuses while a
 * TOperationInProgress is alive. Nodes are built with AddNode, which appends them to the engine's
 * list, and a quiet view stands in for the user interface.
 */
#include "SyncTestView.h"

#include <QDate>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Gives a day serial counted from 1899-12-30, with the time of day as the fraction. For example,
// DT(1, 12) is the 45413 days up to 2024-05-01 plus 0.5.
TDateTime DT(int D, int H = 0, int N = 0, int S = 0)
{
    const qint64 Days = QDate(1899, 12, 30).daysTo(QDate(2024, 5, D));
    return double(Days) + (H * 3600 + N * 60 + S) / 86400.0;
}

struct TSide {
    qint64 Size;
    TDateTime Date;
};
// A side with date 0 counts as absent. AddNode sets FilenameRemote only when the remote date is
// positive.
constexpr TSide None{0, 0};

// Appends a node to the engine's list; the test keeps the pointer to look at it.
TFileNode *AddNode(TSyncEngine &Engine, TSide Local, TSide Remote, bool HasRemoteTime = true)
{
    auto *Node = new TFileNode;
    // Numbering by the list's current count keeps each node's name distinct within the list.
    Node->Filename = u"f"_s + QString::number(Engine.FileList().Count());
    Node->LocalSize = Local.Size;
    Node->LocalDate = Local.Date;
    Node->RemoteSize = Remote.Size;
    Node->RemoteDate = Remote.Date;
    Node->HasRemoteTime = HasRemoteTime;
    if (Remote.Date > 0)
        Node->FilenameRemote = Node->Filename;
    AddFile(Engine, Node);
    return Node;
}

class Proposal : public testing::Test {
protected:
    // View is declared first because Engine is built with a reference to it, and members are built
    // in declaration order.
    TQuietSyncView View;
    TSyncEngine Engine{View};
};

} // namespace

TEST_F(Proposal, DecisionTable)
{
    const struct {
        const char *Note;
        TSide Local, Remote;
        bool HasRemoteTime, DeleteRemote;
        TFileAction Expected;
    } Cases[] = {
        {"only local", {10, DT(1, 10)}, None, true, false, acPump},
        {"only local, size 0", {0, DT(1, 10)}, None, true, false, acPump},
        {"only remote", None, {10, DT(1, 10)}, true, false, acSuck},
        {"only remote, DeleteRemote", None, {10, DT(1, 10)}, true, true, acDeleteRemote},
        {"only remote, size 0", None, {0, DT(1, 10)}, true, false, acSuck},
        {"only remote, size 0, DeleteRemote", None, {0, DT(1, 10)}, true, true, acDeleteRemote},
        {"same size, same minute, local seconds later", {7, DT(1, 10, 0, 59)}, {7, DT(1, 10, 0, 1)}, true, false, acNone},
        {"sizes differ, same minute, local later", {7, DT(1, 10, 0, 59)}, {8, DT(1, 10, 0, 1)}, true, false, acPump},
        {"same size, local a day older", {7, DT(1, 10)}, {7, DT(2, 10)}, true, false, acNone},
        {"sizes differ, local a day older", {7, DT(1, 10)}, {8, DT(2, 10)}, true, false, acSuck},
        {"local a minute later", {7, DT(1, 10, 1)}, {7, DT(1, 10, 0)}, true, false, acPump},
        {"identical times, sizes differ", {7, DT(1, 10)}, {8, DT(1, 10)}, true, false, acPump},
        {"identical times, local empty", {0, DT(1, 10)}, {8, DT(1, 10)}, true, false, acSuck},
        {"identical times, local empty, DeleteRemote", {0, DT(1, 10)}, {8, DT(1, 10)}, true, true, acDeleteRemote},
        {"date only, same day, local later in it", {7, DT(1, 23)}, {7, DT(1)}, false, false, acNone},
        {"date only, sizes differ, local after midnight", {7, DT(1, 9)}, {8, DT(1)}, false, false, acPump},
        {"date only, local the next day", {7, DT(2, 0, 5)}, {7, DT(1)}, false, false, acPump},
    };
    for (const auto &C : Cases) {
        Engine.ClearFileList();
        // A fresh profile per case keeps DeleteRemote from leaking between cases.
        Engine.SetProfile(std::make_unique<THomeProfile>());
        ChangeProfile(Engine, [&](THomeProfile &P) { P.DeleteRemote = C.DeleteRemote; });
        TFileNode *Node = AddNode(Engine, C.Local, C.Remote, C.HasRemoteTime);
        // Starting from acTimeSync shows that ProposeActions overwrites whatever action a node
        // already had.
        Node->Action = acTimeSync; // every node gets a fresh proposal
        Engine.ProposeActions();
        EXPECT_EQ(Node->Action, C.Expected) << C.Note;
    }
}

// With no local copies, DeleteRemote alone decides between fetching every remote file and deleting
// it.
TEST_F(Proposal, WithoutLocalFilesEveryRemoteFileIsFetchedOrDeleted)
{
    for (bool DeleteRemote : {false, true}) {
        Engine.ClearFileList();
        Engine.SetProfile(std::make_unique<THomeProfile>());
        ChangeProfile(Engine, [&](THomeProfile &P) { P.DeleteRemote = DeleteRemote; });
        for (int I = 1; I <= 3; ++I)
            AddNode(Engine, None, {I, DT(I, 12)});
        Engine.ProposeActions();
        for (const TFileNode *Node : Engine.FileList().Nodes<TFileNode>())
            EXPECT_EQ(Node->Action, DeleteRemote ? acDeleteRemote : acSuck);
    }
}

TEST_F(Proposal, StatisticsCountPerActionWithTheRightSidesBytes)
{
    TSyncEngine &L = Engine;
    std::vector<TFileNode *> All;
    All.push_back(AddNode(L, {5000000000, DT(1)}, None));
    All.back()->Action = acPump;
    All.push_back(AddNode(L, {1, DT(1)}, {300, DT(1)}));
    All.back()->Action = acSuck;
    All.push_back(AddNode(L, None, {20, DT(1)}));
    All.back()->Action = acDeleteRemote;
    All.push_back(AddNode(L, {4, DT(1)}, None));
    All.back()->Action = acDeleteLocal;
    All.push_back(AddNode(L, {2, DT(1)}, {9, DT(1)}));
    All.back()->Action = acTimeSync;
    All.push_back(AddNode(L, {6, DT(1)}, {6, DT(2)}));
    All.back()->Action = acNone;

    // Bytes are counted from the side each action concerns. Pump, DeleteLocal and TimeSync use the
    // local size (2, not 9), Suck and DeleteRemote use the remote size, and acNone uses the local
    // 6. TransferBytes is pump plus suck, 5000000000 + 300, which checks the sum does not overflow
    // 32 bits. The local totals cover the five nodes with a local date, 5000000000+1+4+2+6. The
    // remote totals cover four nodes, 300+20+9+6.
    const TSyncStatistics S = Engine.Statistics();
    EXPECT_EQ(S.Total, 6);
    EXPECT_EQ(S.Active(), 5);
    EXPECT_EQ(S.Bytes[acPump], 5000000000);
    EXPECT_EQ(S.Bytes[acSuck], 300);
    EXPECT_EQ(S.Bytes[acDeleteRemote], 20);
    EXPECT_EQ(S.Bytes[acDeleteLocal], 4);
    EXPECT_EQ(S.Bytes[acTimeSync], 2);
    EXPECT_EQ(S.Bytes[acNone], 6);
    for (int A = 0; A < FileActionCount; ++A)
        EXPECT_EQ(S.Count[A], 1) << A;
    EXPECT_EQ(S.TransferBytes(), 5000000300);
    EXPECT_EQ(S.LocalFiles, 5);
    EXPECT_EQ(S.LocalBytes, 5000000013);
    EXPECT_EQ(S.RemoteFiles, 4);
    EXPECT_EQ(S.RemoteBytes, 335);

    // Making every pair equal in size and date should leave no active action after a new proposal.
    for (TFileNode *Node : All) {
        Node->LocalSize = Node->RemoteSize = 1;
        Node->LocalDate = Node->RemoteDate = DT(1);
    }
    Engine.ProposeActions();
    EXPECT_EQ(Engine.Statistics().Active(), 0) << "every node IsEqual";
}

TEST_F(Proposal, SetFileActionsKeepsWhatTheFilesDoNotAllow)
{
    TSyncEngine &L = Engine;
    TFileNode *LocalOnly = AddNode(L, {1, DT(1)}, None);
    TFileNode *RemoteOnly = AddNode(L, None, {1, DT(1)});
    TFileNode *Both = AddNode(L, {1, DT(1)}, {1, DT(2)});
    const std::vector<const TFileNode *> All{LocalOnly, RemoteOnly, Both};

    const struct {
        TFileAction Asked;
        TFileAction LocalOnly, RemoteOnly, Both;
    } Cases[] = {
        {acPump, acPump, acSuck, acPump},
        {acDeleteLocal, acDeleteLocal, acSuck, acDeleteLocal},
        {acSuck, acPump, acSuck, acSuck},
        {acDeleteRemote, acPump, acDeleteRemote, acDeleteRemote},
        {acTimeSync, acPump, acSuck, acTimeSync},
        {acNone, acNone, acNone, acNone},
    };
    // A local-only node keeps acPump unless asked for acDeleteLocal or acNone, and a remote-only
    // node keeps acSuck unless asked for acDeleteRemote or acNone. A node with both sides takes
    // any action.
    for (const auto &C : Cases) {
        LocalOnly->Action = acPump;
        RemoteOnly->Action = acSuck;
        Both->Action = acPump;
        EXPECT_TRUE(Engine.SetFileActions(All, C.Asked));
        EXPECT_EQ(LocalOnly->Action, C.LocalOnly) << FileActionNames[C.Asked].toStdString();
        EXPECT_EQ(RemoteOnly->Action, C.RemoteOnly) << FileActionNames[C.Asked].toStdString();
        EXPECT_EQ(Both->Action, C.Both) << FileActionNames[C.Asked].toStdString();
    }

    // While a comparison or a run is going nothing changes: the run would
    // carry out a pending node's new action.
    Both->Action = acSuck;
    // While Running is alive, SetFileActions returns false and changes nothing. End closes the
    // operation before the scope does.
    TOperationInProgress Running(Engine);
    EXPECT_FALSE(Engine.SetFileActions(All, acPump));
    EXPECT_EQ(Both->Action, acSuck);
    Running.End();

    // A file one side could not read takes no action at all.
    Both->Unreadable = true;
    EXPECT_TRUE(Engine.SetFileActions(All, acPump));
    EXPECT_EQ(Both->Action, acNone);
}

TEST_F(Proposal, NothingIsProposedAtOrBelowWhatCouldNotBeRead)
{
    TSyncEngine &L = Engine;
    Engine.SetProfile(std::make_unique<THomeProfile>());
    ChangeProfile(Engine, [&](THomeProfile &P) { P.DeleteRemote = true; });
    auto At = [&](const QString &Path, const QString &Name, TFileNode *Node) {
        Node->Path = Path;
        Node->Filename = Name;
        return Node;
    };
    // Remote-only files below a local folder that could not be read would be
    // deleted; a local file in a remote folder that could not be listed would
    // be uploaded over what the server has.
    TFileNode *Below = At(u"secret/"_s, u"a.txt"_s, AddNode(L, None, {1, DT(1)}));
    // Names pair exactly: another spelling is another folder.
    TFileNode *OtherCase = At(u"Secret/"_s, u"a.txt"_s, AddNode(L, None, {1, DT(1)}));
    TFileNode *Deeper = At(u"secret/x/y/"_s, u"b.txt"_s, AddNode(L, None, {1, DT(1)}));
    TFileNode *Beside = At(u"secretive/"_s, u"c.txt"_s, AddNode(L, None, {1, DT(1)}));
    TFileNode *RemoteFolder = At(u"r/"_s, u"d.txt"_s, AddNode(L, {1, DT(2)}, None));
    TFileNode *OneFile = At(QString(), u"e.txt"_s, AddNode(L, None, {1, DT(1)}));
    TFileNode *Fine = At(QString(), u"f.txt"_s, AddNode(L, None, {1, DT(1)}));
    // Each mark covers that path and everything below it, matched exactly and at folder
    // boundaries. So "Secret/" and "secretive/" stay unaffected, while "e.txt" marks a single
    // file. UnreadableFolders holds the three marks.
    Engine.MarkUnreadable(u"secret/"_s, u"lokal: /l/secret/"_s);
    Engine.MarkUnreadable(u"r/"_s, u"Server: /r/"_s);
    Engine.MarkUnreadable(u"e.txt"_s, u"lokal: /l/e.txt"_s);
    Engine.ProposeActions();

    for (TFileNode *N : {Below, Deeper, RemoteFolder, OneFile}) {
        EXPECT_EQ(N->Action, acNone) << N->Path.toStdString() << N->Filename.toStdString();
        EXPECT_TRUE(N->Unreadable);
    }
    EXPECT_EQ(Beside->Action, acDeleteRemote);
    EXPECT_EQ(OtherCase->Action, acDeleteRemote);
    EXPECT_EQ(Fine->Action, acDeleteRemote);
    EXPECT_EQ(Engine.UnreadableFolders().size(), 3);
}

// During a comparison or a run the engine's picture is the operation's: no
// profile, order, membership or pending action changes under it. Only a node
// the run has finished with, successfully, may drop its action.
TEST_F(Proposal, StateChangesAreRefusedWhileAnOperationRuns)
{
    // Done is finished with a proper Ok outcome. Pending carries the same "OK" text but no
    // outcome, so only Done may drop its action.
    Engine.SetProfile(std::make_unique<THomeProfile>());
    TFileNode *Done = AddNode(Engine, {1, DT(1)}, None);
    TFileNode *Pending = AddNode(Engine, {1, DT(1)}, None);
    Done->Action = Pending->Action = acPump;
    Done->TransferResult = u"OK"_s;
    Done->Outcome = TOutcomeKind::Ok;
    // The engine goes by the outcome, never by what the text says.
    Pending->TransferResult = u"OK"_s;
    // Kept to show that the refused SetProfile leaves the current profile in place.
    const THomeProfile *Profile = Engine.CurProfile();
    const std::vector<const TFileNode *> Both{Done, Pending};
    TFileList Extra;
    Extra.Add(new TFileNode);

    TOperationInProgress Running(Engine);
    EXPECT_FALSE(Engine.SetProfile(nullptr));
    EXPECT_FALSE(Engine.SetMaxDelete(3));
    EXPECT_FALSE(Engine.SetFileActions(Both, acNone));
    EXPECT_FALSE(Engine.SortFileList(sbFilename, true));
    EXPECT_FALSE(Engine.RevertFileList());
    EXPECT_FALSE(Engine.AddFiles(Extra));
    EXPECT_FALSE(Engine.ClearFileList());
    EXPECT_FALSE(Engine.ClearDoneAction(*Pending)) << "not carried out yet";
    EXPECT_TRUE(Engine.ClearDoneAction(*Done));
    EXPECT_EQ(Engine.CurProfile(), Profile);
    // The refused SetMaxDelete leaves the value at -1.
    EXPECT_EQ(Engine.MaxDelete(), -1);
    EXPECT_EQ(Engine.FileList().Count(), 2);
    EXPECT_EQ(Engine.FileList().First<TFileNode>(), Done);
    EXPECT_EQ(Extra.Count(), 1);
    EXPECT_EQ(Done->Action, acNone);
    EXPECT_EQ(Pending->Action, acPump);
    Running.End();

    EXPECT_FALSE(Engine.TransferRunning());
    EXPECT_TRUE(Engine.AddFiles(Extra));
    EXPECT_EQ(Engine.FileList().Count(), 3);
    // After the operation, RevertFileList reverses the order, so Done, first before, comes last.
    EXPECT_TRUE(Engine.RevertFileList());
    EXPECT_EQ(Engine.FileList().Last<TFileNode>(), Done);
    EXPECT_TRUE(Engine.SetMaxDelete(3));
    EXPECT_TRUE(Engine.SetProfile(nullptr));
    EXPECT_TRUE(Engine.ClearFileList());

    // A node of another list is never the engine's to change.
    TFileList Foreign;
    // The node has an Ok outcome and an action, yet the engine refuses it because it belongs to
    // another list.
    TFileNode *Stranger = Foreign.Add(new TFileNode);
    Stranger->TransferResult = u"OK"_s;
    Stranger->Outcome = TOutcomeKind::Ok;
    Stranger->Action = acPump;
    EXPECT_FALSE(Engine.ClearDoneAction(*Stranger));
    EXPECT_EQ(Stranger->Action, acPump);
}
