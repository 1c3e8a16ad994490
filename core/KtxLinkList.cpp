/*
 * An intrusive doubly linked list whose nodes carry their own next, previous and owner links. Link
 * and Unlink do the raw pointer work. Public operations check ownership with CheckOwn, change the
 * links, then call the virtual Notify. Sorting splits the chain into a temporary list, recurses
 * and merges back. Scanning walks from FStartNode one step per call, with a null node meaning
 * "before the first".
 */
#include "KtxLinkList.h"

#include <QCollator>
#include <QLocale>

using namespace Qt::StringLiterals;

TListNode::~TListNode()
{
    if (FOwner)
        FOwner->Unlink(this);
}

QString TListNode::SortKey() const
{
    return QString();
}

TLinkList::~TLinkList()
{
    Clear();
}

void TLinkList::Notify(TListNode *, TListNotification) {}

int TLinkList::Compare(const TListNode *Node1, const TListNode *Node2) const
{
    // One collator for the process: building one per comparison would make a
    // sort of thousands of nodes crawl.
    static const QCollator Collator = [] {
        // Built on the first comparison with the default locale of that moment; later changes of
        // the default locale do not reach it.
        QCollator C{QLocale()};
        C.setCaseSensitivity(Qt::CaseInsensitive);
        return C;
    }();
    return Collator.compare(Node1->SortKey(), Node2->SortKey());
}

void TLinkList::RaiseScanNil()
{
    throw ELinkList(u"TLinkList.Scan: Self is nil"_s);
}

void TLinkList::CheckOwn(const TListNode *Node, const char *Operation) const
{
    // Only the owner pointer is compared, so the check costs no walk, unlike HasNode.
    if (Node->FOwner != this)
        throw ELinkList(u"TLinkList."_s + QLatin1StringView(Operation) + u": node is not in this list"_s);
}

// Links Node after InsertAfterNode (at the front for none) without any checks
// or notification.
void TLinkList::Link(TListNode *InsertAfterNode, TListNode *Node)
{
    // After holds the old successor: for A B with InsertAfterNode A, Node lands between A and B;
    // with none, it goes before the old first node.
    TListNode *After = InsertAfterNode ? InsertAfterNode->FNext : FStartNode;
    Node->FPrev = InsertAfterNode;
    Node->FNext = After;
    if (InsertAfterNode)
        InsertAfterNode->FNext = Node;
    else
        FStartNode = Node;
    if (After)
        After->FPrev = Node;
    else
        FEndNode = Node;
    Node->FOwner = this;
    ++FCount;
}

// Clears the node's links and owner so it can be inserted again; callers check ownership first.
void TLinkList::Unlink(TListNode *Node)
{
    if (Node->FPrev)
        Node->FPrev->FNext = Node->FNext;
    else
        FStartNode = Node->FNext;
    if (Node->FNext)
        Node->FNext->FPrev = Node->FPrev;
    else
        FEndNode = Node->FPrev;
    Node->FNext = nullptr;
    Node->FPrev = nullptr;
    Node->FOwner = nullptr;
    --FCount;
}

// Walks the chain and overwrites the cached FCount that Count returns.
int TLinkList::CountNodes()
{
    int N = 0;
    for (TListNode *Node = FStartNode; Node; Node = Node->FNext)
        ++N;
    FCount = N;
    return N;
}

TListNode *TLinkList::At(int Index0) const
{
    // With FCount 3, indexes 0 to 2 pass and 3 returns null without walking.
    if (Index0 < 0 || Index0 > FCount - 1)
        return nullptr;
    TListNode *Node = FStartNode;
    while (Node && Index0-- > 0)
        Node = Node->FNext;
    return Node;
}

int TLinkList::IndexOf(const TListNode *Node) const
{
    // A null Node never matches a real node, so it yields -1.
    int Index = 0;
    for (const TListNode *N = FStartNode; N; N = N->FNext, ++Index)
        if (N == Node)
            return Index;
    return -1;
}

bool TLinkList::HasNode(const TListNode *Node) const
{
    return IndexOf(Node) >= 0;
}

TListNode *TLinkList::Insert(TListNode *InsertAfterNode, TListNode *Node)
{
    if (!Node)
        return nullptr;
    // A node owned elsewhere would leave that list's links pointing into this one.
    if (Node->FOwner)
        throw ELinkList(u"TLinkList.Insert: node is already in a list"_s);
    // A list is itself a node, so it could otherwise be linked into itself.
    if (Node == this)
        throw ELinkList(u"TLinkList.Insert: a list cannot contain itself"_s);
    if (InsertAfterNode)
        CheckOwn(InsertAfterNode, "Insert");
    Link(InsertAfterNode, Node);
    Notify(Node, lnInserted);
    return Node;
}

void TLinkList::InsertList(TListNode *InsertAfter, TLinkList *TheList)
{
    if (!TheList || TheList == this || TheList->IsEmpty())
        return;
    if (IsFilled() && InsertAfter)
        CheckOwn(InsertAfter, "InsertList");

    // TheList is emptied and every moved node is given this list as owner before the chain is
    // spliced in.
    TListNode *ChainFirst = TheList->FStartNode;
    TListNode *ChainLast = TheList->FEndNode;
    const int ChainCount = TheList->FCount;
    TheList->FStartNode = nullptr;
    TheList->FEndNode = nullptr;
    TheList->FCount = 0;
    for (TListNode *Node = ChainFirst; Node; Node = Node->FNext)
        Node->FOwner = this;

    if (IsEmpty()) {
        FStartNode = ChainFirst;
        FEndNode = ChainLast;
        FCount = ChainCount;
        return;
    }
    // Same splice as Link, but the chain's first and last nodes take the place of the single node.
    TListNode *After = InsertAfter ? InsertAfter->FNext : FStartNode;
    ChainFirst->FPrev = InsertAfter;
    ChainLast->FNext = After;
    if (InsertAfter)
        InsertAfter->FNext = ChainFirst;
    else
        FStartNode = ChainFirst;
    if (After)
        After->FPrev = ChainLast;
    else
        FEndNode = ChainLast;
    FCount += ChainCount;
    // A single notification covers the whole moved chain, passing its first node.
    Notify(ChainFirst, lnListInserted);
}

void TLinkList::Extract(TListNode *Node)
{
    if (!Node)
        return;
    // Raises ELinkList before any link changes.
    CheckOwn(Node, "Extract");
    Unlink(Node);
    Notify(Node, lnExtracted);
}

void TLinkList::Delete(TListNode *Node)
{
    if (!Node)
        return;
    // Sends lnExtracted through Extract, then lnDeleted, and only then frees the node.
    Extract(Node);
    Notify(Node, lnDeleted);
    delete Node;
}

void TLinkList::Clear()
{
    // The list is detached first, so node destructors running during the loop see an empty list.
    TListNode *Node = FStartNode;
    FStartNode = nullptr;
    FEndNode = nullptr;
    FCount = 0;
    while (Node) {
        TListNode *Next = Node->FNext;
        Node->FOwner = nullptr; // already detached: its destructor must not unlink
        delete Node;
        Node = Next;
    }
}

void TLinkList::DeleteDuplicates()
{
    // Each node S is compared with every later node, which costs quadratic time. Next is saved
    // before Delete frees N.
    for (TListNode *S = FStartNode; S; S = S->FNext) {
        TListNode *N = S->FNext;
        while (N) {
            TListNode *Next = N->FNext;
            if (Compare(S, N) == 0)
                Delete(N);
            N = Next;
        }
    }
}

TListNode *TLinkList::Ensort(TListNode *Node)
{
    return Ensort(Node, [this](const TListNode *A, const TListNode *B) { return Compare(A, B); });
}

TListNode *TLinkList::Ensort(TListNode *Node, const TCompareFunc &CompareFunc)
{
    if (!Node)
        return nullptr;
    // Walks back from the end. Inserting key 2 into keys 1 2 2 3 stops at the second 2, so Node
    // goes after it. On an empty list E is null and Node becomes the first node.
    TListNode *E = FEndNode;
    while (E && CompareFunc(E, Node) > 0)
        E = E->FPrev;
    return Insert(E, Node);
}

void TLinkList::Swap(TListNode *Node1, TListNode *Node2)
{
    if (!Node1 || !Node2 || Node1 == Node2)
        return;
    CheckOwn(Node1, "Swap");
    CheckOwn(Node2, "Swap");

    // Adjacent nodes need their own case: the general swap below would make each of them point to
    // itself.
    if (Node1->FNext == Node2 || Node2->FNext == Node1) {
        // Adjacent: A directly before B.
        TListNode *A = Node1->FNext == Node2 ? Node1 : Node2;
        TListNode *B = A == Node1 ? Node2 : Node1;
        TListNode *Before = A->FPrev;
        TListNode *After = B->FNext;
        if (Before)
            Before->FNext = B;
        if (After)
            After->FPrev = A;
        B->FPrev = Before;
        B->FNext = A;
        A->FPrev = B;
        A->FNext = After;
    } else {
        // For nodes that are not neighbours, the two link pairs are exchanged, then each new
        // neighbour is pointed back.
        std::swap(Node1->FPrev, Node2->FPrev);
        std::swap(Node1->FNext, Node2->FNext);
        for (TListNode *N : {Node1, Node2}) {
            if (N->FPrev)
                N->FPrev->FNext = N;
            if (N->FNext)
                N->FNext->FPrev = N;
        }
    }
    // Whichever node now has no predecessor or no successor becomes the list's start or end.
    for (TListNode *N : {Node1, Node2}) {
        if (!N->FPrev)
            FStartNode = N;
        if (!N->FNext)
            FEndNode = N;
    }
}

void TLinkList::Sort()
{
    // Every level compares with this list's Compare, also while the halves
    // sit in temporary lists.
    MergeSort([this](const TListNode *A, const TListNode *B) { return Compare(A, B); });
}

void TLinkList::Sort(const TCompareFunc &CompareFunc)
{
    MergeSort(CompareFunc);
}

// Top-down merge sort on the links. The right half goes into a temporary
// list without notification and with Owner untouched; nodes merged back in
// are inserted into this list, so they end with Owner = this and the list
// sees lnInserted for each.
template <class Cmp> void TLinkList::MergeSort(const Cmp &Comp)
{
    if (FCount < 2)
        return;

    // With FCount 5, LeftCount is 2, LeftEnd is the second node and Right takes the other 3.
    const int LeftCount = FCount / 2;
    TListNode *LeftEnd = FStartNode;
    for (int I = 1; I < LeftCount; ++I)
        LeftEnd = LeftEnd->FNext;

    // On both paths every node leaves Right, so its destructor finds it empty and frees nothing.
    TLinkList Right;
    Right.FStartNode = LeftEnd->FNext;
    Right.FEndNode = FEndNode;
    Right.FCount = FCount - LeftCount;
    Right.FStartNode->FPrev = nullptr;
    LeftEnd->FNext = nullptr;
    FEndNode = LeftEnd;
    FCount = LeftCount;

    try {
        MergeSort(Comp);
        Right.MergeSort(Comp);

        TListNode *L = FStartNode;
        TListNode *R = Right.FStartNode;
        // L moves forward while it sorts strictly before R. Otherwise R is put in front of L, so
        // an equal node from the right half ends up first.
        while (R) {
            TListNode *NextR = R->FNext;
            // Once the left half is used up, the remaining right nodes are appended in order.
            if (!L) {
                Right.Unlink(R);
                Link(FEndNode, R);
                Notify(R, lnInserted);
                R = NextR;
            } else if (Comp(L, R) < 0) {
                L = L->FNext;
            } else {
                Right.Unlink(R);
                Link(L->FPrev, R);
                Notify(R, lnInserted);
                R = NextR;
            }
        }
    } catch (...) {
        // A comparison that throws must not let the temporary list free nodes
        // it does not own: hand the rest back, unsorted but complete.
        TListNode *Rest = Right.FStartNode;
        while (Rest) {
            TListNode *Next = Rest->FNext;
            Right.Unlink(Rest);
            Link(FEndNode, Rest);
            Rest = Next;
        }
        throw;
    }
}

void TLinkList::Revert()
{
    // After the swap, FPrev holds the old successor, so following it still walks forward.
    for (TListNode *Node = FStartNode; Node; Node = Node->FPrev)
        std::swap(Node->FNext, Node->FPrev);
    std::swap(FStartNode, FEndNode);
}

bool TLinkList::ScanStep(TListNode *&ScanNode) const
{
    // Stops on an empty list or after the last node. A null ScanNode starts at the first node.
    if (!FStartNode || ScanNode == FEndNode)
        return false;
    ScanNode = ScanNode ? ScanNode->FNext : FStartNode;
    return true;
}

TListNode *TStack::Pop()
{
    // The top is Last, so pushing and popping both work at the end of the list. An empty stack
    // returns null.
    TListNode *Top = Last();
    if (Top)
        Extract(Top);
    return Top;
}
