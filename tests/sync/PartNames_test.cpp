// Temporary upload names: fresh each time, within the server's name limit, and
// read back to the file and the pair of trees they belong to.

#include "PartNames.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(PartNames, FreshNamesReadBackToTheirFileAndPair)
{
    const QString Mark = PartNames::PairMark(u"/home/a/site\nexample.org\nanna\n/www"_s);
    EXPECT_EQ(Mark, PartNames::PairMark(u"/home/a/site\nexample.org\nanna\n/www"_s)) << "stable across runs";
    EXPECT_NE(Mark, PartNames::PairMark(u"/home/a/other\nexample.org\nanna\n/www"_s));

    for (const QString &Name : {u"a.txt"_s, u"no-dot"_s, u".hidden"_s, u"x.1234-567890"_s, u"Größe – €.pdf"_s}) {
        const QString First = PartNames::ForUpload(u"/www/sub/"_s + Name, Mark);
        const QString Second = PartNames::ForUpload(u"/www/sub/"_s + Name, Mark);
        EXPECT_NE(First, Second) << "two runs that meet share no name";
        ASSERT_TRUE(First.startsWith(u"/www/sub/"_s + Name + u'.')) << First.toStdString();
        const PartNames::TParsed P = PartNames::Parse(First.mid(9));
        EXPECT_EQ(P.Owner, Name);
        EXPECT_EQ(P.Mark, Mark);
    }
}

TEST(PartNames, NamesOfOlderVersionsHaveNoMark)
{
    const struct {
        QString Name;
        QString Owner;
    } Cases[] = {
        {u"a.txt.veldrun-part"_s, u"a.txt"_s},
        {u"a.txt.k3j9x0aa1b2c.veldrun-part"_s, u"a.txt.k3j9x0aa1b2c"_s}, // one random tag, no pair
        {u".veldrun-probe-x1.veldrun-part"_s, u".veldrun-probe-x1"_s},
        {u"a.ABCD-123456.veldrun-part"_s, u"a.ABCD-123456"_s}, // upper case is never ours
        {u".abcd-123456.veldrun-part"_s, u".abcd-123456"_s},   // a tag alone names no file
    };
    for (const auto &C : Cases) {
        const PartNames::TParsed P = PartNames::Parse(C.Name);
        EXPECT_EQ(P.Owner, C.Owner) << C.Name.toStdString();
        EXPECT_TRUE(P.Mark.isEmpty()) << C.Name.toStdString();
    }
}

// A name near the 255-byte limit is cut, never a character in two, so the
// server takes the temporary name; the leftover it may leave names no file.
TEST(PartNames, LongNamesStayWithinTheServersLimit)
{
    const QString Mark = PartNames::PairMark(u"k"_s);
    for (const QString &Name : {QString(255, u'a'), QString(240, u'a'), QString(120, u'ä'), QString(85, u'€'),
                                QString(QString(60, u'a') + QString::fromUcs4(U"\U0001F600").repeated(48))}) {
        const QString Part = PartNames::ForUpload(u"/d/"_s + Name, Mark).mid(3);
        const QByteArray Utf8 = Part.toUtf8();
        EXPECT_LE(Utf8.size(), PartNames::MaxNameBytes) << Name.size();
        EXPECT_GE(Utf8.size(), PartNames::MaxNameBytes - 3) << "cut no more than a character";
        EXPECT_EQ(QString::fromUtf8(Utf8), Part) << "no character cut in two";
        EXPECT_EQ(PartNames::Parse(Part).Mark, Mark);
    }
    const QString Short = PartNames::ForUpload(u"/d/"_s + QString(230, u'a'), Mark).mid(3);
    EXPECT_EQ(PartNames::Parse(Short).Owner, QString(230, u'a')) << "a name that fits is kept whole";
}

} // namespace
