/*
 * Tests TLinkList, a doubly linked list of TListNode objects in which each node knows its owner
 * and neighbours and the list frees the nodes it holds. TKeyNode counts live instances so the
 * fixture's TearDown catches leaks and double frees, TKeyList orders by ordinal key and records
 * every notification, and Consistent walks the chain to check links, owners, Last and Count after
 * each change. The tests cover insertion and lookup, refused misuse, notifications, stack use,
 * splicing whole lists, sorting, Swap, Revert, DeleteDuplicates, the Scan loop that survives
 * removals, and freeing nested lists.
 */
#include "KtxLinkList.h"

#include <gtest/gtest.h>

#include <QList>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

void PrintTo(const QString &S, std::ostream *Os)
{
    *Os << '"' << S.toStdString() << '"';
}

namespace {

// A node with a key and a tag, so equal keys stay distinguishable. Counts
// the live instances, so leaks and double frees show.
class TKeyNode : public TListNode {
public:
    // Raised by each constructor and lowered by each destructor; zero after a test means every
    // node made was freed exactly once.
    static inline int Alive = 0;
    TKeyNode(QString Key, QString Tag = {}) : FKey(std::move(Key)), FTag(std::move(Tag)) { ++Alive; }
    ~TKeyNode() override { --Alive; }
    QString SortKey() const override { return FKey; }
    // Without a tag the key doubles as the name, so "a1" and "a2" can share the key "a".
    QString Name() const { return FTag.isEmpty() ? FKey : FTag; }

private:
    QString FKey;
    QString FTag;
};

// Ordinal order, so the tests do not depend on the machine's locale. Records
// every notification.
class TKeyList : public TLinkList {
public:
    std::vector<std::pair<QString, TListNotification>> Events;

    int Compare(const TListNode *A, const TListNode *B) const override
    {
        // QString::compare without a case option compares code units, so "C" sorts before "a"
        // here, unlike the base order.
        return A->SortKey().compare(B->SortKey());
    }
    QStringList Names() const
    {
        QStringList R;
        for (const TKeyNode *N : Nodes<TKeyNode>())
            R << N->Name();
        return R;
    }
    TKeyNode *AddKey(const QString &Key, const QString &Tag = {}) { return Add(new TKeyNode(Key, Tag)); }
    void AddKeys(const char *Keys)
    {
        for (const QString &K : QString::fromUtf8(Keys).split(u' ', Qt::SkipEmptyParts))
            AddKey(K);
    }

protected:
    // The cast holds because only TKeyNode objects go into a TKeyList in these tests; the name is
    // read during the call, so the node must still exist then.
    void Notify(TListNode *Node, TListNotification Kind) override
    {
        Events.emplace_back(static_cast<TKeyNode *>(Node)->Name(), Kind);
    }
};

QStringList Split(const char *S)
{
    return QString::fromUtf8(S).split(u' ', Qt::SkipEmptyParts);
}

// Checks every structural invariant of a list.
::testing::AssertionResult Consistent(const TLinkList &L)
{
    // An empty list passes only with a null Last and a Count of 0, since the loop never runs.
    int N = 0;
    const TListNode *Prev = nullptr;
    for (const TListNode *Node = L.First(); Node; Node = Node->Next(), ++N) {
        if (Node->Prev() != Prev)
            return ::testing::AssertionFailure() << "Prev link broken at " << N;
        if (Node->Owner() != &L)
            return ::testing::AssertionFailure() << "wrong Owner at " << N;
        Prev = Node;
    }
    if (Prev != L.Last())
        return ::testing::AssertionFailure() << "chain does not end at Last";
    if (N != L.Count())
        return ::testing::AssertionFailure() << "Count " << L.Count() << " but " << N << " nodes";
    return ::testing::AssertionSuccess();
}

class LinkList : public ::testing::Test {
protected:
    // Runs after the test body, when its lists are already destroyed, so any node still counted
    // was leaked.
    void TearDown() override { EXPECT_EQ(TKeyNode::Alive, 0) << "nodes leaked or freed twice"; }
};

} // namespace

TEST_F(LinkList, InsertAddAndPositions)
{
    TKeyList L;
    EXPECT_TRUE(L.IsEmpty());
    EXPECT_EQ(L.At(0), nullptr);
    L.AddKeys("b c");
    TKeyNode *A = new TKeyNode(u"a"_s);
    EXPECT_EQ(L.InsertFirst(A), A);
    // Insert places the node after the given one: after "b" at index 1, so b2 lands before c.
    L.Insert(L.At(1), new TKeyNode(u"b2"_s));
    EXPECT_EQ(L.Names(), Split("a b b2 c"));
    EXPECT_TRUE(Consistent(L));
    EXPECT_TRUE(L.IsFilled());

    EXPECT_EQ(L.At(-1), nullptr);
    EXPECT_EQ(L.At(L.Count()), nullptr);
    EXPECT_EQ(L.At<TKeyNode>(3)->Name(), u"c"_s);
    EXPECT_EQ(L.IndexOf(A), 0);
    EXPECT_EQ(L.IndexOf(L.Last()), 3);
    TKeyNode Stranger(u"x"_s);
    EXPECT_EQ(L.IndexOf(&Stranger), -1);
    EXPECT_FALSE(L.HasNode(&Stranger));
    EXPECT_TRUE(L.HasNode(A));
    // A null node is refused by returning null, and the list keeps its four nodes.
    EXPECT_EQ(L.Insert(nullptr, nullptr), nullptr);
    EXPECT_EQ(L.CountNodes(), 4);
}

TEST_F(LinkList, MisuseRaisesInsteadOfCorruptingLists)
{
    TKeyList L1, L2;
    TKeyNode *A = L1.AddKey(u"a"_s);
    L2.AddKey(u"b"_s);
    // Each misuse throws ELinkList before any link is touched, which Consistent and the names of
    // L1 confirm at the end.
    EXPECT_THROW(L2.Add(A), ELinkList);                    // already in a list
    EXPECT_THROW(L2.Extract(A), ELinkList);                // not in this list
    EXPECT_THROW(L2.Delete(A), ELinkList);
    TKeyNode C(u"c"_s);
    EXPECT_THROW(L2.Insert(A, &C), ELinkList) << "after a node of another list";
    // C is a stack object; had L2 taken it, destroying L2 would free it a second time.
    EXPECT_EQ(C.Owner(), nullptr);
    // A list is itself a node and can sit in another list, so adding one to itself must be
    // refused.
    EXPECT_THROW(L1.Add(&L1), ELinkList);
    EXPECT_TRUE(Consistent(L1));
    EXPECT_TRUE(Consistent(L2));
    EXPECT_EQ(L1.Names(), Split("a"));
}

TEST_F(LinkList, NotificationsFollowEachChange)
{
    using E = std::pair<QString, TListNotification>;
    TKeyList L;
    L.AddKeys("a b c");
    TKeyNode *B = L.At<TKeyNode>(1);
    // Extract only unlinks, so B stays alive and is freed by hand below; Delete reports
    // lnExtracted and then lnDeleted for the same node.
    L.Extract(B);
    L.Delete(L.First());
    TKeyList Src;
    Src.AddKeys("x y");
    L.InsertList(L.First(), &Src);
    L.Clear();
    delete B;
    // The splice of x and y gives one lnListInserted named after x, and neither Clear nor deleting
    // the extracted B adds an event.
    EXPECT_EQ(L.Events, (std::vector<E>{{u"a"_s, lnInserted},
                                        {u"b"_s, lnInserted},
                                        {u"c"_s, lnInserted},
                                        {u"b"_s, lnExtracted},
                                        {u"a"_s, lnExtracted},
                                        {u"a"_s, lnDeleted},
                                        {u"x"_s, lnListInserted}}));
}

TEST_F(LinkList, DeletedNodeIsStillAliveDuringItsNotification)
{
    struct TProbe : TLinkList {
        QString Seen;
        // Records what Delete passes for lnDeleted: the node is still readable but already has no
        // owner.
        void Notify(TListNode *Node, TListNotification Kind) override
        {
            if (Kind == lnDeleted)
                Seen = Node->SortKey() + (Node->Owner() ? u" owned"_s : u" free"_s);
        }
    } L;
    L.Add(new TKeyNode(u"k"_s));
    L.Delete(L.First());
    EXPECT_EQ(L.Seen, u"k free"_s);
}

TEST_F(LinkList, StackPushPop)
{
    TStack S;
    // Push adds at Last and Pop takes from there, fully unlinked, so the caller owns the popped
    // node; an empty stack pops null.
    EXPECT_EQ(S.Pop(), nullptr);
    TKeyNode *A = S.Push(new TKeyNode(u"a"_s));
    TKeyNode *B = S.Push(new TKeyNode(u"b"_s));
    EXPECT_EQ(S.Last(), B);
    TKeyNode *Top = S.Pop<TKeyNode>();
    EXPECT_EQ(Top, B);
    EXPECT_EQ(Top->Owner(), nullptr);
    EXPECT_EQ(Top->Next(), nullptr);
    EXPECT_EQ(Top->Prev(), nullptr);
    EXPECT_EQ(A->Next(), nullptr);
    EXPECT_TRUE(Consistent(S));
    delete Top;
}

TEST_F(LinkList, InsertList)
{
    const struct {
        const char *Target;
        int AfterIndex; // -1: none
        const char *Expected;
        bool Notified;
    } Cases[] = {
        {"a b", 0, "a x y b", true},
        {"a b", 1, "a b x y", true},  // after Last: Last moves
        {"a b", -1, "x y a b", true}, // at the front
        {"", -1, "x y", false},       // into an empty list: no notification
    };
    for (const auto &C : Cases) {
        TKeyList L, Src;
        L.AddKeys(C.Target);
        Src.AddKeys("x y");
        L.Events.clear();
        // At(-1) is null, which splices the source in front of the first node; the source ends
        // empty, and the target gets one notification unless it was empty before.
        L.InsertList(L.At(C.AfterIndex), &Src);
        EXPECT_EQ(L.Names(), Split(C.Expected)) << C.Target << " after " << C.AfterIndex;
        EXPECT_TRUE(Consistent(L));
        EXPECT_TRUE(Src.IsEmpty());
        EXPECT_EQ(Src.Count(), 0);
        EXPECT_EQ(Src.Last(), nullptr);
        EXPECT_EQ(L.Events.size(), C.Notified ? 1u : 0u);
    }

    TKeyList L, Empty;
    L.AddKeys("a");
    // Splicing an empty list, or a list into itself, changes nothing; the one event left is the
    // insertion of a.
    L.InsertList(L.First(), &Empty);
    L.InsertList(nullptr, &L);
    EXPECT_EQ(L.Names(), Split("a"));
    EXPECT_EQ(L.Events.size(), 1u);
}

TEST_F(LinkList, SortPutsEqualNodeFromRightHalfFirst)
{
    TKeyList L;
    L.AddKey(u"a"_s, u"a1"_s);
    L.AddKey(u"b"_s);
    // Sort is not stable: the second "a" ends up before the first.
    L.AddKey(u"a"_s, u"a2"_s); // right half of the first split
    L.Sort();
    EXPECT_EQ(L.Names(), Split("a2 a1 b"));
    EXPECT_TRUE(Consistent(L));
}

TEST_F(LinkList, SortOrdersLargeListsAndKeepsEveryNode)
{
    // The fixed seed repeats the keys on every run; a range of Size/3 + 1 forces duplicates, e.g.
    // Size 5 draws from 0 and 1, giving "k0000" or "k0001", and the four-digit padding makes text
    // order match number order.
    QRandomGenerator Rng(7);
    for (int Size : {0, 1, 2, 5, 64, 1001}) {
        TKeyList L;
        QStringList Keys;
        for (int I = 0; I < Size; ++I) {
            Keys << u"k%1"_s.arg(Rng.bounded(Size / 3 + 1), 4, 10, QChar(u'0'));
            L.AddKey(Keys.last(), Keys.last() + u'#' + QString::number(I));
        }
        // Node addresses before and after are compared as sorted sets, proving that Sort relinks
        // the same objects.
        QList<TListNode *> Before(L.begin(), L.end());
        L.Events.clear();
        L.Sort();
        ASSERT_TRUE(Consistent(L)) << Size;
        QStringList Sorted;
        for (const TKeyNode *N : L.Nodes<TKeyNode>())
            Sorted << N->SortKey();
        std::sort(Keys.begin(), Keys.end());
        EXPECT_EQ(Sorted, Keys) << Size;
        QList<TListNode *> After(L.begin(), L.end());
        std::sort(Before.begin(), Before.end());
        std::sort(After.begin(), After.end());
        EXPECT_EQ(Before, After) << "nodes are moved, never copied";
        for (const auto &Event : L.Events)
            EXPECT_EQ(Event.second, lnInserted);
    }
}

TEST_F(LinkList, SortWithCompareFuncAndDefaultCompare)
{
    TKeyList L;
    L.AddKeys("b a c");
    L.Sort([](const TListNode *A, const TListNode *B) { return B->SortKey().compare(A->SortKey()); });
    EXPECT_EQ(L.Names(), Split("c b a"));

    // The base order ignores case.
    TLinkList Plain;
    for (const char16_t *K : {u"b", u"C", u"a"})
        Plain.Add(new TKeyNode(QString::fromUtf16(K)));
    Plain.Sort();
    QStringList Keys;
    for (const TListNode *N : Plain)
        Keys << N->SortKey();
    EXPECT_EQ(Keys, (QStringList{u"a"_s, u"b"_s, u"C"_s}));
}

TEST_F(LinkList, ThrowingCompareLeavesEveryNodeInTheList)
{
    TKeyList L;
    L.AddKeys("h g f e d c b a");
    int Calls = 0;
    // Throws on the sixth comparison, midway through sorting eight nodes; the order left behind is
    // unspecified, so only the set of names is checked.
    EXPECT_THROW(L.Sort([&Calls](const TListNode *A, const TListNode *B) {
        if (++Calls == 6)
            throw std::runtime_error("compare failed");
        return A->SortKey().compare(B->SortKey());
    }),
                 std::runtime_error);
    EXPECT_TRUE(Consistent(L));
    QStringList Names = L.Names();
    Names.sort();
    EXPECT_EQ(Names, Split("a b c d e f g h"));
}

TEST_F(LinkList, EnsortGoesAfterEqualNodes)
{
    TKeyList L;
    L.Ensort(new TKeyNode(u"b"_s, u"b1"_s)); // into an empty list
    L.Ensort(new TKeyNode(u"d"_s));
    L.Ensort(new TKeyNode(u"a"_s));          // in front of all
    // Ensort places a node after any with an equal key, so b2 follows b1.
    L.Ensort(new TKeyNode(u"b"_s, u"b2"_s));
    L.Ensort(new TKeyNode(u"e"_s));
    EXPECT_EQ(L.Names(), Split("a b1 b2 d e"));
    // A compare function that always answers 1 puts the node at the front, so the given function
    // is used instead of Compare.
    L.Ensort(new TKeyNode(u"c"_s), [](const TListNode *, const TListNode *) { return 1; });
    EXPECT_EQ(L.First<TKeyNode>()->Name(), u"c"_s);
    EXPECT_TRUE(Consistent(L));
}

TEST_F(LinkList, SwapKeepsLinksConsistent)
{
    const struct {
        int I1, I2;
        const char *Expected;
    } Cases[] = {
        {0, 1, "b a c d"}, {1, 0, "b a c d"}, {1, 2, "a c b d"}, {2, 3, "a b d c"},
        {0, 3, "d b c a"}, {3, 0, "d b c a"}, {0, 2, "c b a d"}, {1, 3, "a d c b"},
        {1, 1, "a b c d"},
    };
    for (const auto &C : Cases) {
        TKeyList L;
        L.AddKeys("a b c d");
        L.Swap(L.At(C.I1), L.At(C.I2));
        EXPECT_EQ(L.Names(), Split(C.Expected)) << C.I1 << "," << C.I2;
        EXPECT_TRUE(Consistent(L));
        // Walking back from Last must give the same order reversed.
        QStringList Back;
        for (TListNode *N = L.Last(); N; N = N->Prev())
            Back.prepend(static_cast<TKeyNode *>(N)->Name());
        EXPECT_EQ(Back, Split(C.Expected));
    }

    TKeyList Two;
    Two.AddKeys("a b");
    TListNode *B = Two.Last();
    Two.Swap(Two.First(), B);
    EXPECT_EQ(Two.First(), B);
    EXPECT_EQ(Two.Names(), Split("b a"));
    // A null argument leaves the list alone; the two events are the two adds.
    Two.Swap(nullptr, B);
    EXPECT_EQ(Two.Events.size(), 2u) << "Swap notifies nothing";
}

TEST_F(LinkList, RevertAndDeleteDuplicates)
{
    TKeyList L;
    L.AddKeys("a b c");
    L.Revert();
    EXPECT_EQ(L.Names(), Split("c b a"));
    EXPECT_TRUE(Consistent(L));

    TKeyList D;
    D.AddKey(u"x"_s, u"x1"_s);
    D.AddKey(u"y"_s, u"y1"_s);
    D.AddKey(u"x"_s, u"x2"_s);
    D.AddKey(u"x"_s, u"x3"_s);
    D.AddKey(u"z"_s);
    D.AddKey(u"y"_s, u"y2"_s);
    // Duplicates are found anywhere in the list, not only next to each other, and the first node
    // of each key stays.
    D.DeleteDuplicates();
    EXPECT_EQ(D.Names(), Split("x1 y1 z"));
    EXPECT_TRUE(Consistent(D));
}

TEST_F(LinkList, ScanVisitsEveryNodeWithIndex)
{
    TKeyList L;
    L.AddKeys("a b c");
    QStringList Seen;
    // StartScan gives the start value for Node; Scan then moves to the next node, sets Index and
    // returns false after the last, so the 99 is overwritten with 0.
    TKeyNode *Node = TLinkList::StartScan();
    int Index = 99;
    while (L.Scan(Node, Index))
        Seen << Node->Name() + QString::number(Index);
    EXPECT_EQ(Seen, Split("a0 b1 c2"));

    TKeyList Empty;
    TListNode *S = nullptr;
    EXPECT_FALSE(Empty.Scan(S));

    const TLinkList *Missing = nullptr;
    try {
        // The static form takes the list as a pointer and throws on null instead of using it.
        TLinkList::Scan(Missing, S);
        FAIL() << "no exception";
    } catch (const ELinkList &E) {
        EXPECT_EQ(E.Message(), u"TLinkList.Scan: Self is nil"_s);
    }
}

TEST_F(LinkList, ScanDeleteAndExtractContinueWithTheFollowingNode)
{
    {
        // Deleting every node empties the list and ends the scan.
        TKeyList L;
        L.AddKeys("a b c");
        TKeyNode *Node = nullptr;
        int Steps = 0;
        // Steps bounds the loop, so a scan that stopped advancing would end with a count above 3
        // instead of hanging.
        while (L.Scan(Node) && ++Steps < 10)
            L.ScanDelete(Node);
        EXPECT_EQ(Steps, 3);
        EXPECT_TRUE(L.IsEmpty());
        EXPECT_TRUE(Consistent(L));
    }
    {
        // Removing the first node restarts at the new first with index 0;
        // removing a later one keeps the index counting.
        TKeyList L;
        L.AddKeys("a b c d");
        QStringList Seen;
        TKeyNode *Node = nullptr;
        int Index = 0;
        // ScanExtract hands the removed node to Taken, which the test then owns and frees.
        TKeyNode *Taken = nullptr;
        while (L.Scan(Node, Index)) {
            Seen << Node->Name() + QString::number(Index);
            if (Node->Name() == u"a"_s)
                L.ScanDelete(Node);
            else if (Node->Name() == u"c"_s)
                L.ScanExtract(Node, Taken);
        }
        EXPECT_EQ(Seen, Split("a0 b0 c1 d2"));
        EXPECT_EQ(L.Names(), Split("b d"));
        ASSERT_NE(Taken, nullptr);
        EXPECT_EQ(Taken->Name(), u"c"_s);
        EXPECT_EQ(Taken->Owner(), nullptr);
        delete Taken;
    }
    {
        // Nodes appended during a scan are visited, also in a range-for.
        TKeyList L;
        L.AddKeys("a");
        QStringList Seen;
        for (TKeyNode *N : L.Nodes<TKeyNode>()) {
            Seen << N->Name();
            if (L.Count() < 3)
                L.AddKey(N->Name() + u'+');
        }
        EXPECT_EQ(Seen, Split("a a+ a++"));
    }
}

TEST_F(LinkList, DestroyingAListFreesNestedListsAndTheirNodes)
{
    {
        TLinkList Outer;
        auto *Inner = new TKeyList;
        Inner->AddKeys("x y");
        Outer.Add(new TKeyNode(u"a"_s));
        // TKeyList is itself a node, so Outer takes ownership of Inner together with x and y.
        Outer.Add(Inner);
        Outer.Add(new TKeyNode(u"b"_s));
        EXPECT_EQ(TKeyNode::Alive, 4);
        EXPECT_EQ(Inner->Owner(), &Outer);
    }
    // Destroying Outer freed a, b and Inner's x and y, so the count drops from 4 to 0.
    EXPECT_EQ(TKeyNode::Alive, 0);
}

TEST_F(LinkList, DeletingANodeByHandUnlinksIt)
{
    TKeyList L;
    L.AddKeys("a b c");
    // A node deleted directly takes itself out of its list, and the links close over the gap.
    delete L.At(1);
    EXPECT_EQ(L.Names(), Split("a c"));
    EXPECT_TRUE(Consistent(L));
    EXPECT_EQ(L.Events.size(), 3u) << "silent: no notification";
}
