#include "KtxLinkList.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// A node with a key and a tag, so equal keys stay distinguishable.
class TKeyNode : public TListNode {
public:
    TKeyNode(QString Key, QString Tag = {}) : FKey(std::move(Key)), FTag(std::move(Tag)) {}
    QString SortKey() const override { return FKey; }
    QString Name() const { return FTag.isEmpty() ? FKey : FTag; }

private:
    QString FKey;
    QString FTag;
};

// Ordinal order, so the tests do not depend on the machine's locale.
class TKeyList : public TLinkList {
public:
    int Compare(const TListNode *A, const TListNode *B) const override
    {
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
};

QStringList Split(const char *S)
{
    return QString::fromUtf8(S).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(LinkList, SortPutsEqualNodeFromRightHalfFirst)
{
    TKeyList L;
    L.AddKey(u"a"_s, u"a1"_s);
    L.AddKey(u"b"_s);
    L.AddKey(u"a"_s, u"a2"_s); // right half of the first split
    L.Sort();
    EXPECT_EQ(L.Names(), Split("a2 a1 b"));
    EXPECT_EQ(L.Count(), 3);
}
