#pragma once

// Intrusive doubly linked list. Element classes derive from TListNode; a list
// owns its nodes and frees them. A list is itself a node, so lists nest.
//
// Iteration, classic form (the current node may be removed only through
// ScanExtract / ScanDelete):
//     TFileNode *Node = nullptr;
//     while (List.Scan(Node)) { ... }
// Range-for form (do not remove the current node inside the loop):
//     for (TFileNode *Node : List.Nodes<TFileNode>()) { ... }
// The typed forms cast with static_cast: every node of the list must be a T.

#include "KtxTypes.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <iterator>

class TLinkList;

// Raised for a broken precondition (a missing list, a node of another list).
class ELinkList : public Exception {
public:
    using Exception::Exception;
};

enum TListNotification : int {
    lnInserted = 0,     // after Insert and everything built on it
    lnListInserted = 1, // after InsertList, with the first moved node
    lnExtracted = 2,    // after Extract
    lnDeleted = 3,      // in Delete, after lnExtracted, before the node is freed
};

class TListNode {
public:
    TListNode() = default;
    // A node that is still in a list unlinks itself silently, so deleting it
    // by hand never leaves the list with a dangling link.
    virtual ~TListNode();
    TListNode(const TListNode &) = delete;
    TListNode &operator=(const TListNode &) = delete;

    TListNode *Next() const { return FNext; }
    TListNode *Prev() const { return FPrev; }
    TLinkList *Owner() const { return FOwner; }
    template <class T> T *Next() const { return static_cast<T *>(FNext); }
    template <class T> T *Prev() const { return static_cast<T *>(FPrev); }

    // Text by which the default comparison orders nodes.
    virtual QString SortKey() const;

private:
    friend class TLinkList;
    TListNode *FNext = nullptr;
    TListNode *FPrev = nullptr;
    TLinkList *FOwner = nullptr;
};

// Negative, zero or positive as Node1 sorts before, equal to or after Node2.
// Bind a member with a lambda: [this](auto *A, auto *B) { return ByDate(A, B); }
using TCompareFunc = std::function<int(const TListNode *Node1, const TListNode *Node2)>;

// Forward iterator over the nodes of a list, viewed as T. It reads Next only
// when advancing, so nodes appended during the loop are visited.
template <class T> class TNodeIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T *;
    using difference_type = std::ptrdiff_t;
    using pointer = T **;
    using reference = T *;

    TNodeIterator() = default;
    explicit TNodeIterator(T *Node) : FNode(Node) {}
    T *operator*() const { return FNode; }
    TNodeIterator &operator++()
    {
        FNode = static_cast<T *>(FNode->Next());
        return *this;
    }
    TNodeIterator operator++(int)
    {
        TNodeIterator Old = *this;
        ++*this;
        return Old;
    }
    bool operator==(const TNodeIterator &Other) const = default;

private:
    T *FNode = nullptr;
};

template <class T> class TNodeRange {
public:
    explicit TNodeRange(T *First) : FFirst(First) {}
    TNodeIterator<T> begin() const { return TNodeIterator<T>(FFirst); }
    TNodeIterator<T> end() const { return TNodeIterator<T>(); }

private:
    T *FFirst;
};

class TLinkList : public TListNode {
public:
    TLinkList() = default;
    ~TLinkList() override;

    TListNode *First() const { return FStartNode; }
    TListNode *Last() const { return FEndNode; }
    template <class T> T *First() const { return static_cast<T *>(FStartNode); }
    template <class T> T *Last() const { return static_cast<T *>(FEndNode); }
    int Count() const { return FCount; }

    bool IsEmpty() const { return FStartNode == nullptr; }
    bool IsFilled() const { return FStartNode != nullptr; }
    int CountNodes();
    TListNode *At(int Index0) const;
    template <class T> T *At(int Index0) const { return static_cast<T *>(At(Index0)); }
    int IndexOf(const TListNode *Node) const;
    bool HasNode(const TListNode *Node) const;

    // Insertion hands ownership of Node to the list. Node must be in no list.
    TListNode *Add(TListNode *Node) { return Insert(FEndNode, Node); }
    TListNode *Insert(TListNode *InsertAfterNode, TListNode *Node);
    TListNode *InsertFirst(TListNode *Node) { return Insert(nullptr, Node); }
    template <class T> T *Add(T *Node)
    {
        Add(static_cast<TListNode *>(Node));
        return Node;
    }
    // Moves every node of TheList here; TheList stays alive and empty.
    void InsertList(TListNode *InsertAfter, TLinkList *TheList);

    // Unlinks Node without freeing it; the caller owns it afterwards.
    void Extract(TListNode *Node);
    void Delete(TListNode *Node);
    void Clear();
    // Keeps the first of every group of nodes that Compare finds equal.
    void DeleteDuplicates();

    // Inserts Node into a sorted list, after every node equal to it.
    TListNode *Ensort(TListNode *Node);
    TListNode *Ensort(TListNode *Node, const TCompareFunc &CompareFunc);
    void Swap(TListNode *Node1, TListNode *Node2);
    // Merge sort on the links. Not stable: of two equal nodes, the one from
    // the right half of a split ends up in front.
    void Sort();
    void Sort(const TCompareFunc &CompareFunc);
    void Revert();

    // Default order: SortKey, case-insensitive by the user's locale.
    virtual int Compare(const TListNode *Node1, const TListNode *Node2) const;

    // --- scan protocol ---
    static std::nullptr_t StartScan() { return nullptr; }
    template <class T> static void StartScan(T *&ScanNode) { ScanNode = nullptr; }

    template <class T> bool Scan(T *&ScanNode) const
    {
        TListNode *Node = ScanNode;
        const bool Found = ScanStep(Node);
        ScanNode = static_cast<T *>(Node);
        return Found;
    }
    template <class T> bool Scan(T *&ScanNode, int &Index0) const
    {
        if (ScanNode == nullptr)
            Index0 = -1;
        if (!Scan(ScanNode))
            return false;
        ++Index0;
        return true;
    }
    // The scan of a list that may be missing; raises ELinkList for none.
    template <class T> static bool Scan(const TLinkList *List, T *&ScanNode)
    {
        if (List == nullptr)
            RaiseScanNil();
        return List->Scan(ScanNode);
    }
    // Remove the current scan node and step the scan back, so the next Scan
    // continues with the node that followed it.
    template <class T, class U> void ScanExtract(T *&ScanNode, U *&ExtractedNode)
    {
        TListNode *Node = ScanNode;
        ScanNode = static_cast<T *>(Node ? Node->Prev() : nullptr);
        Extract(Node);
        ExtractedNode = static_cast<U *>(Node);
    }
    template <class T> void ScanDelete(T *&ScanNode)
    {
        TListNode *Node = ScanNode;
        ScanNode = static_cast<T *>(Node ? Node->Prev() : nullptr);
        Delete(Node);
    }

    // --- range-for ---
    TNodeIterator<TListNode> begin() const { return TNodeIterator<TListNode>(FStartNode); }
    TNodeIterator<TListNode> end() const { return TNodeIterator<TListNode>(); }
    template <class T> TNodeRange<T> Nodes() { return TNodeRange<T>(static_cast<T *>(FStartNode)); }
    template <class T> TNodeRange<const T> Nodes() const
    {
        return TNodeRange<const T>(static_cast<const T *>(FStartNode));
    }

protected:
    // Called after structural changes; the base does nothing.
    virtual void Notify(TListNode *Node, TListNotification Kind);

private:
    friend class TListNode;
    bool ScanStep(TListNode *&ScanNode) const;
    [[noreturn]] static void RaiseScanNil();
    void CheckOwn(const TListNode *Node, const char *Operation) const;
    void Link(TListNode *InsertAfterNode, TListNode *Node);
    void Unlink(TListNode *Node);
    template <class Cmp> void MergeSort(const Cmp &Comp);

    TListNode *FStartNode = nullptr;
    TListNode *FEndNode = nullptr;
    int FCount = 0;
};

class TStack : public TLinkList {
public:
    // The top of the stack is Last.
    TListNode *Push(TListNode *Element) { return Add(Element); }
    template <class T> T *Push(T *Element) { return Add(Element); }
    // Extracts the top and hands it to the caller; none on an empty stack.
    TListNode *Pop();
    template <class T> T *Pop() { return static_cast<T *>(Pop()); }
};
