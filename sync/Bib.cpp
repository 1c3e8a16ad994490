#include "Bib.h"

#include "KtxStrings.h"

#include <QCollator>
#include <QLocale>

#include <bit>
#include <cmath>

using namespace Qt::StringLiterals;

const QString FileActionNames[FileActionCount] = {
    u"·"_s, u"Pumpen"_s, u"Saugen"_s, u"Löschen Lokal"_s, u"Löschen Remote"_s, u"Zeitsync"_s,
};

QString ActionText(const TFileNode &Node)
{
    return Node.OpenConflict() ? u"Konflikt"_s : FileActionNames[Node.Action];
}

QString CountText(qint64 Value)
{
    return GroupDigits(Value, FormatSettings().ThousandSeparator, u"—"_s);
}

// ---- TFileNode ------------------------------------------------------------

namespace {

// Milliseconds since 1899-12-30, rounded as a date-time is when it is formatted.
qint64 DateTimeMSecs(TDateTime Value)
{
    return std::llround(Value * 86400000.0);
}

} // namespace

bool TFileNode::IsEqual() const
{
    // An empty file on one side is not the same as no file there.
    if (LocalSize != RemoteSize || !LocalFileExists() || !RemoteFileExists())
        return false;
    // Cutting to whole minutes (days) and comparing the numbers is what
    // comparing the fixed-width "YYYYMMDDHHNN" ("YYYYMMDD") texts does.
    const qint64 Unit = HasRemoteTime ? 60000 : 86400000;
    return DateTimeMSecs(LocalDate) / Unit <= DateTimeMSecs(RemoteDate) / Unit;
}

QString TFileNode::LocalPath(const QString &LocalRoot) const
{
    return LocalRoot + Path + Filename;
}

QString TFileNode::RemotePath(const QString &RemoteRoot) const
{
    QString P = Path;
    P.replace(u'\\', u'/');
    return RemoteRoot + (PathRemote.isEmpty() ? P : PathRemote) + FilenameRemote;
}

bool TFileNode::HasSafePaths() const
{
    auto BadSegment = [](QStringView S) {
        return S.isEmpty() || S == u"." || S == u".." || S.contains(QChar(0));
    };
    auto BadName = [&](QStringView S) { return BadSegment(S) || S.contains(u'/'); };
    if (BadName(Filename) || (!FilenameRemote.isEmpty() && BadName(FilenameRemote)))
        return false;
    if (Path.isEmpty())
        return true;
    if (!Path.endsWith(u'/'))
        return false;
    for (QStringView Segment : QStringView(Path).chopped(1).split(u'/'))
        for (QStringView Part : Segment.split(u'\\'))
            if (BadSegment(Part))
                return false;
    return true;
}

// ---- TFileList ----------------------------------------------------------------

namespace {

const QCollator &TextCollator()
{
    static const QCollator Collator = [] {
        QCollator C{QLocale()};
        C.setCaseSensitivity(Qt::CaseInsensitive);
        return C;
    }();
    return Collator;
}

int CompareText(const QString &A, const QString &B)
{
    // Nodes of one folder share their Path text, so most equal paths are
    // the same data and need no collation.
    if (A.size() == B.size() && A.constData() == B.constData())
        return 0;
    return TextCollator().compare(A, B);
}

int NameOrder(const TFileNode *A, const TFileNode *B)
{
    int R = CompareText(A->Path, B->Path);
    if (R == 0)
        R = CompareText(A->Filename, B->Filename);
    // Names that differ only in case are two files: a fixed order for them.
    if (R == 0)
        R = A->Path != B->Path ? A->Path.compare(B->Path) : A->Filename.compare(B->Filename);
    return R;
}

template <class T> int Sign(T A, T B)
{
    return A > B ? 1 : (A < B ? -1 : 0);
}

// Hash of a text folded the way QString::compare(Qt::CaseInsensitive) folds it,
// so that texts equal under that comparison hash alike.
size_t FoldHash(size_t H, const QString &S)
{
    const auto *P = reinterpret_cast<const char16_t *>(S.constData());
    const qsizetype N = S.size();
    for (qsizetype I = 0; I < N; ++I) {
        char32_t C = P[I];
        if (C < 0x80) {
            if (C >= u'A' && C <= u'Z')
                C += 32;
        } else if (QChar::isHighSurrogate(C) && I + 1 < N && QChar::isLowSurrogate(P[I + 1])) {
            C = QChar::toCaseFolded(QChar::surrogateToUcs4(char16_t(C), P[I + 1]));
            ++I;
        } else {
            C = QChar::toCaseFolded(C);
        }
        H = (H ^ C) * 0x100000001b3ULL;
    }
    return H;
}

size_t ExactHash(size_t H, const QString &S)
{
    const auto *P = reinterpret_cast<const char16_t *>(S.constData());
    for (qsizetype I = 0, N = S.size(); I < N; ++I)
        H = (H ^ P[I]) * 0x100000001b3ULL;
    return H;
}

} // namespace

size_t TFileList::KeyHash(const QString &Path, const QString &Name) const
{
    const auto Hash = FCaseInsensitive ? FoldHash : ExactHash;
    size_t H = Hash(0xcbf29ce484222325ULL, Path);
    H = (H ^ 0x110000) * 0x100000001b3ULL; // a separator no character can be
    H = Hash(H, Name);
    return H ^ (H >> 29);
}

bool TFileList::SameKey(const TFileNode *Node, const QString &Path, const QString &Name) const
{
    const Qt::CaseSensitivity Cs = FCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (Node->Filename.compare(Name, Cs) != 0)
        return false;
    if (Node->Path.size() == Path.size() && Node->Path.constData() == Path.constData())
        return true;
    return Node->Path.compare(Path, Cs) == 0;
}

void TFileList::SetCaseInsensitive(bool On)
{
    if (On != FCaseInsensitive)
        FIndexStale = true;
    FCaseInsensitive = On;
}

TFileList::~TFileList()
{
    // The base destructor frees the nodes without notifying; drop the index
    // first so nothing can reach it.
    FSlots.clear();
}

void TFileList::Clear()
{
    TLinkList::Clear();
    LocalRoot.clear();
    RemoteRoot.clear();
    SortBy = sbAction;
    SortDesc = false;
    FCaseInsensitive = false;
    FSlots.clear();
    FIndexed = 0;
    FIndexKeys = 0;
    FIndexStale = false;
}

int TFileList::Compare(const TListNode *Node1, const TListNode *Node2) const
{
    const auto *A = static_cast<const TFileNode *>(Node1);
    const auto *B = static_cast<const TFileNode *>(Node2);
    int R;
    switch (SortBy) {
    case sbAction:
        // An open conflict ranks above every action, so it comes first in
        // the default (descending) order.
        R = (A->OpenConflict() ? int(FileActionCount) : int(A->Action)) -
            (B->OpenConflict() ? int(FileActionCount) : int(B->Action));
        if (R == 0)
            R = -NameOrder(A, B);
        break;
    case sbLocalDate:
        R = Sign(A->LocalDate, B->LocalDate);
        break;
    case sbLocalSize:
        R = Sign(A->LocalSize, B->LocalSize);
        break;
    case sbRemoteDate:
        R = Sign(A->RemoteDate, B->RemoteDate);
        break;
    case sbRemoteSize:
        R = Sign(A->RemoteSize, B->RemoteSize);
        break;
    case sbResult:
        R = CompareText(A->TransferResult, B->TransferResult);
        break;
    case sbFilename:
    default:
        R = NameOrder(A, B);
        break;
    }
    return SortDesc ? -R : R;
}

qint64 TFileList::LocalSizeSum() const
{
    qint64 Sum = 0;
    for (const TFileNode *Node : Nodes<TFileNode>())
        Sum += Node->LocalSize;
    return Sum;
}

void TFileList::Sort()
{
    FIndexStale = true;
    TLinkList::Sort();
}

void TFileList::Sort(const TCompareFunc &CompareFunc)
{
    FIndexStale = true;
    TLinkList::Sort(CompareFunc);
}

void TFileList::Revert()
{
    FIndexStale = true;
    TLinkList::Revert();
}

void TFileList::Swap(TListNode *Node1, TListNode *Node2)
{
    FIndexStale = true;
    TLinkList::Swap(Node1, Node2);
}

void TFileList::InsertList(TListNode *InsertAfter, TLinkList *TheList)
{
    FIndexStale = true;
    TLinkList::InsertList(InsertAfter, TheList);
}

// Keeping the index in step: an append of a node whose key is already known
// changes nothing (FindFile answers the first node in list order), an append
// of a new key adds it, and removing a node that is not the indexed one of
// its key changes nothing either. Anything else (insertion in the middle, the
// sort's relinking, removing an indexed node) marks the index stale, and the
// next FindFile rebuilds it. FIndexed counts the nodes accounted for, so a
// change the list did not report (a node deleted by hand) is noticed too.
void TFileList::Notify(TListNode *Node, TListNotification Kind)
{
    if (FIndexStale)
        return;
    auto *F = static_cast<TFileNode *>(Node);
    switch (Kind) {
    case lnInserted:
        if (Node->Next() == nullptr && Count() == FIndexed + 1) {
            IndexInsert(F, KeyHash(F->Path, F->Filename));
            ++FIndexed;
            return;
        }
        break;
    case lnExtracted:
        if (Count() == FIndexed - 1 && !FSlots.empty()) {
            const size_t Mask = FSlots.size() - 1;
            for (size_t I = KeyHash(F->Path, F->Filename) & Mask; FSlots[I]; I = (I + 1) & Mask) {
                if (SameKey(FSlots[I], F->Path, F->Filename)) {
                    if (FSlots[I] == F)
                        break; // the indexed node goes: rebuild
                    --FIndexed;
                    return;
                }
            }
        }
        break;
    case lnDeleted:
        return; // lnExtracted came first
    case lnListInserted:
        break;
    }
    FIndexStale = true;
}

void TFileList::IndexInsert(TFileNode *Node, size_t Hash)
{
    if (size_t(FIndexKeys + 1) * 2 > FSlots.size())
        GrowIndex();
    const size_t Mask = FSlots.size() - 1;
    size_t I = Hash & Mask;
    for (; FSlots[I]; I = (I + 1) & Mask)
        if (SameKey(FSlots[I], Node->Path, Node->Filename))
            return; // an earlier node holds the key
    FSlots[I] = Node;
    ++FIndexKeys;
}

void TFileList::GrowIndex()
{
    std::vector<TFileNode *> Old;
    Old.swap(FSlots);
    FSlots.assign(std::max<size_t>(64, Old.size() * 2), nullptr);
    const size_t Mask = FSlots.size() - 1;
    for (TFileNode *Node : Old) {
        if (!Node)
            continue;
        size_t I = KeyHash(Node->Path, Node->Filename) & Mask;
        while (FSlots[I])
            I = (I + 1) & Mask;
        FSlots[I] = Node;
    }
}

void TFileList::RebuildIndex()
{
    FSlots.assign(std::bit_ceil(std::max<size_t>(64, size_t(Count()) * 2 + 2)), nullptr);
    FIndexKeys = 0;
    for (TFileNode *Node : Nodes<TFileNode>())
        IndexInsert(Node, KeyHash(Node->Path, Node->Filename));
    FIndexed = Count();
    FIndexStale = false;
}

TFileNode *TFileList::FindFile(const QString &Path, const QString &Name)
{
    QString P = Path;
    P.replace(u'\\', u'/');
    if (!P.isEmpty() && !P.endsWith(u'/'))
        P += u'/';
    if (FIndexStale || Count() != FIndexed)
        RebuildIndex();
    if (FSlots.empty())
        return nullptr;
    const size_t Mask = FSlots.size() - 1;
    for (size_t I = KeyHash(P, Name) & Mask; FSlots[I]; I = (I + 1) & Mask)
        if (SameKey(FSlots[I], P, Name))
            return FSlots[I];
    return nullptr;
}
