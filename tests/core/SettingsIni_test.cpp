// TIniSettings: write-back, string lists in sections, section listing and
// deletion, and errors of the file.

#include "KtxSettingsStores.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Each test gets a fresh temporary directory, and Path names a file in it that does not exist yet.
// Dir is declared before Path because members are initialised in declaration order, and Path's
// initialiser calls Dir.
class IniSettingsTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path = Dir.filePath(u"Veldrun.ini"_s);

    // Overwrites the file with raw bytes so a test can plant exact INI text under an already open
    // store. ASSERT_TRUE returns from this void helper on failure.
    void Put(const QByteArray &Bytes)
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Bytes);
    }
    // Yields the "<missing>" marker instead of empty bytes, so a file that was never created fails
    // comparisons visibly.
    QByteArray Get()
    {
        QFile F(Path);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
    }
};

} // namespace

TEST_F(IniSettingsTest, ReadsWriteTheirDefaultsBack)
{
    // With write-back on, each read of a missing key stores the default taken from the third
    // carriage-return field of the entry.
    TIniSettings Ini(Path, true);
    EXPECT_EQ(Ini.RdString(u"*Global*\rLast Profile"_s), QString());
    EXPECT_EQ(Ini.RdInteger(u"*Global*\rFile Log\r0"_s), 0);
    EXPECT_TRUE(Ini.RdBoolean(u"*Global*\rLog Local Dirs\r1"_s));
    // The hexadecimal default is written back as its decimal value, 0x1F = 31.
    EXPECT_EQ(Ini.RdInteger(u"*Global*\rMask\r0x1F"_s), 31);
    EXPECT_EQ(Get(), "[*Global*]\nLast Profile=\nFile Log=0\nLog Local Dirs=1\nMask=31\n");

    // A stored text that is no number is replaced by the default it yields.
    Put("[S]\nN=junk\n");
    // The store sees the file replaced behind it, and the junk text is overwritten with the
    // default that was returned.
    EXPECT_EQ(Ini.RdInteger(u"S\rN\r7"_s), 7);
    EXPECT_EQ(Get(), "[S]\nN=7\n");
}

TEST_F(IniSettingsTest, WriteBackOffOrAValueAlreadyStoredLeavesTheFileAlone)
{
    // With write-back off, reading missing keys yields the defaults but never creates the file.
    TIniSettings NoWriteBack(Path, false);
    EXPECT_EQ(NoWriteBack.RdString(u"S\rK\rdef"_s), u"def"_s);
    EXPECT_EQ(NoWriteBack.RdInteger(u"S\rN\r3"_s), 3);
    EXPECT_FALSE(QFile::exists(Path));

    // Blanks around "=" are ignored, so "K = def" counts as already holding the default, and
    // reading it must not rewrite the file.
    Put("[S]\nK = def\nN=3\n");
    // The stamp taken here is compared after the reads to show that the file was left untouched.
    const TFileStamp Before = TFileStamp::Of(Path);
    TIniSettings Ini(Path, true);
    EXPECT_EQ(Ini.RdString(u"S\rK\rdef"_s), u"def"_s);
    EXPECT_EQ(Ini.RdInteger(u"S\rN\r3"_s), 3);
    EXPECT_EQ(TFileStamp::Of(Path), Before);
}

TEST_F(IniSettingsTest, ListsOccupyASection)
{
    TIniSettings Ini(Path, false);
    // The second, shorter list replaces the whole section, so keys 4 and 5 of the first list are
    // gone and Count follows the items.
    Ini.WrStrings(u"L"_s, QStringList({u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s}), {});
    Ini.WrStrings(u"L"_s, QStringList({u"a"_s, u"b"_s, u"c"_s}), {});
    EXPECT_EQ(Get(), "[L]\n1=a\n2=b\n3=c\nCount=3\n");

    // Blanks at the ends and enclosing quotes survive through single quotes.
    const QStringList Tricky{u"  indented"_s, u"trailing  "_s, u" it's"_s, u"'quoted'"_s, u"\"dq\""_s, QString()};
    Ini.WrStrings(u"L"_s, Tricky, {});
    QStringList Back;
    Ini.RdStrings(u"L"_s, Back, QString());
    EXPECT_EQ(Back, Tricky);
    // Values with edge blanks or quotes are wrapped in single quotes on disk.
    EXPECT_TRUE(Get().contains("1='  indented'\n")) << Get().toStdString();

    // A missing key adds an empty line; a damaged count stops at the stored lines.
    Put("[L]\nCount=3\n1=a\n3=c\n");
    // Count=3 with key 2 absent gives an empty string in the gap.
    Ini.RdStrings(u"L"_s, Back, QString());
    EXPECT_EQ(Back, QStringList({u"a"_s, QString(), u"c"_s}));
    Put("[L]\nCount=2000000000\n1=a\n");
    Ini.RdStrings(u"L"_s, Back, QString());
    EXPECT_EQ(Back, QStringList({u"a"_s}));
}

TEST_F(IniSettingsTest, ADefaultListIsWrittenBackTrimmed)
{
    TIniSettings Ini(Path, true);
    QStringList Lines;
    // The caller receives the default lines untrimmed. What is written back is trimmed: the empty
    // first and last lines are dropped, the common indent of 2 is removed ("  a" → "a", "    b  "
    // → "  b  "), and trailing blanks are cut to give "  b", which is quoted because of its
    // leading blanks.
    Ini.RdStrings(u"L"_s, Lines, u"\n  a\n    b  \n\n"_s);
    EXPECT_EQ(Lines, QStringList({QString(), u"  a"_s, u"    b  "_s, QString()}));
    EXPECT_EQ(Get(), "[L]\n1=a\n2='  b'\nCount=2\n");

    // A stored list that differs from the default stays as it is.
    const TFileStamp Before = TFileStamp::Of(Path);
    // The stored list differs from the default "x", so it is returned as stored and the file keeps
    // its stamp.
    Ini.RdStrings(u"L"_s, Lines, u"x"_s);
    EXPECT_EQ(Lines, QStringList({u"a"_s, u"  b"_s}));
    EXPECT_EQ(TFileStamp::Of(Path), Before);
}

TEST_F(IniSettingsTest, SubEntriesAndDeletion)
{
    Put("[*Global*]\nA=1\n[*Profile* One]\nX=1\nY=2\n[*Profile* Two]\nX=3\n");
    TIniSettings Ini(Path, false);
    QStringList Names{u"stale"_s};
    // Names starts with a stale entry to show that the call replaces the list rather than
    // appending to it.
    Ini.GetSubEntries(QString(), Names);
    EXPECT_EQ(Names, QStringList({u"*Global*"_s, u"*Profile* One"_s, u"*Profile* Two"_s}));
    // Section lookup ignores case, while listed names keep the case they have in the file.
    Ini.GetSubEntries(u"*profile* one"_s, Names);
    EXPECT_EQ(Names, QStringList({u"X"_s, u"Y"_s}));

    Ini.DelEntry(u"*Profile* One\rX"_s);
    // DelSection uses only the section field, so the trailing name field is ignored.
    Ini.DelSection(u"*Profile* Two\rignored"_s);
    EXPECT_EQ(Get(), "[*Global*]\nA=1\n[*Profile* One]\nY=2\n");
    EXPECT_EQ(Ini.SettingsDisplayStr(u"*Global*\rLast Profile"_s), u"[*Global*] Last Profile"_s);
}

TEST_F(IniSettingsTest, TwoStoresOnOneFileSeeEachOthersWrites)
{
    // Both stores use one path. The first read writes nothing because write-back is off, yet the
    // first store still sees the second store's later write.
    TIniSettings First(Path, false), Second(Path, false);
    EXPECT_EQ(First.RdString(u"S\rK\rnone"_s), u"none"_s);
    Second.WrString(u"S\rK"_s, u"from second"_s);
    EXPECT_EQ(First.RdString(u"S\rK"_s), u"from second"_s);
}

TEST_F(IniSettingsTest, AnUnwritableFileFailsWritesButNotReads)
{
    Put("");
    // The path runs through a regular file, so the file can never be created and every write
    // throws.
    TIniSettings Ini(Path + u"/below-a-file.ini"_s, true);
    EXPECT_THROW(Ini.WrString(u"S\rK"_s, u"v"_s), EIniFileException);
    EXPECT_THROW(Ini.WrStrings(u"L"_s, QStringList({u"a"_s}), {}), EIniFileException);
    // With write-back on, a read still yields its default.
    EXPECT_EQ(Ini.RdString(u"S\rK\rd"_s), u"d"_s);
    EXPECT_EQ(Ini.RdInteger(u"S\rN\r5"_s), 5);
    QStringList Lines;
    // The default list is still returned even though writing it back fails.
    Ini.RdStrings(u"L"_s, Lines, u"x"_s);
    EXPECT_EQ(Lines, QStringList({u"x"_s}));
}
