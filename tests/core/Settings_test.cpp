// Stored forms of the typed readers and writers of TSettings, run against the
// INI store on a temporary file (and a tiny in-memory back-end where the base
// class's own algorithm is under test).

#include "KtxSettings.h"
#include "KtxSettingsStores.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDate>
#include <QMap>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Keeps values in memory; only the primitives a back-end must supply.
class TMemSettings : public TSettings {
public:
    // Keyed "Section\Name", joined with a backslash; Lists is keyed by section alone.
    QMap<QString, QString> Values;
    QMap<QString, QStringList> Lists;

    void Flush() override {}
    // Falls back to field 3. With write-back on, it stores the result whenever it equals the
    // default, which includes a stored value that already equals it.
    QString RdString(const QString &Entry) override
    {
        const QString Key = EntryField(Entry, 1) + u'\\' + EntryField(Entry, 2);
        const QString Result = Values.value(Key, EntryField(Entry, 3));
        if (WriteBack() && Result == EntryField(Entry, 3))
            Values[Key] = Result;
        return Result;
    }
    // Ignores write-back; the default text is split into lines by the base class's TextToStrings.
    void RdStrings(const QString &Entry, QStringList &Strings, const QString &Default) override
    {
        Strings = Lists.value(EntryField(Entry, 1), TextToStrings(Default));
    }
    void WrString(const QString &Entry, const QString &Value) override
    {
        Values[EntryField(Entry, 1) + u'\\' + EntryField(Entry, 2)] = Value;
    }
    // Trims a copy with the given options before storing it, so base-class readers see trimmed
    // lists.
    void WrStrings(const QString &Entry, const QStringList &Strings, TTrimStringsOptions Tso) override
    {
        QStringList Copy = Strings;
        TrimStrings(Copy, Tso);
        Lists[EntryField(Entry, 1)] = Copy;
    }
    void GetSubEntries(const QString &, QStringList &Names) override { Names.clear(); }
    TSettingsList FillSettingsList(const QString &) override { return {}; }
};

// Days since 1899-12-30 plus the time as a fraction of a day, e.g. Encode(1899, 12, 30, 12) = 0 +
// 43200000 / 86400000 = 0.5.
TDateTime Encode(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int Ms = 0)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(Y, M, D))) + (((H * 60.0 + N) * 60 + S) * 1000 + Ms) / 86400000.0;
}

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // Write-back is off, so reads never add entries and each value a test reads must be written
    // explicitly.
    TIniSettings Ini{Dir.filePath(u"s.ini"_s), false};

    // Stores a raw text under S\Key and returns the entry that reads it.
    QString Stored(const QString &Text, const QString &Default = QString())
    {
        // A blank Default still leaves a trailing carriage return, so the entry has an empty third
        // field.
        Ini.WrString(u"S\rKey"_s, Text);
        return u"S\rKey\r"_s + Default;
    }
};

} // namespace

TEST(SettingsEntry, FieldsAreSeparatedByCarriageReturns)
{
    // Fields are counted from 1. A missing field is empty, and an empty middle field keeps the
    // positions of the fields after it.
    EXPECT_EQ(EntryField(u"Sec\rName\rDef"_s, 1), u"Sec"_s);
    EXPECT_EQ(EntryField(u"Sec\rName\rDef"_s, 3), u"Def"_s);
    EXPECT_EQ(EntryField(u"Sec\rName"_s, 3), QString());
    EXPECT_EQ(EntryField(u"Sec"_s, 2), QString());
    EXPECT_EQ(EntryField(u"Sec\r\rDef"_s, 2), QString());
    EXPECT_EQ(EntryField(u"Sec\r\rDef"_s, 3), u"Def"_s);
}

TEST_F(SettingsTest, IntegersReadDecimalAndHexadecimalAndFallBackToTheDefault)
{
    struct Case {
        const char16_t *Stored; // nullptr: nothing stored
        const char16_t *Default;
        qint32 Expected;
    };
    // Each case is read from both the INI store and the in-memory store, showing that both give
    // the same result. "12abc" and the out-of-range decimal fall back to the default, while
    // "$FFFFFFFF" keeps its 32-bit pattern and reads as -1. "0x" has no digits and gives the
    // default 9.
    const Case Cases[] = {
        {nullptr, u"", 0},            // two-field entry, nothing stored
        {nullptr, u"0x1F", 31},       // hexadecimal default
        {u"$1F", u"", 31},
        {u"0X10", u"", 16},
        {u"-12", u"5", -12},
        {u"abc", u"7", 7},            // no number: the default
        {u"12abc", u"3", 3},
        {u"2147483648", u"5", 5},     // out of range
        {u"-2147483648", u"", std::numeric_limits<qint32>::min()},
        {u"$FFFFFFFF", u"", -1},      // hexadecimal gives the bit pattern
        {u"0x", u"9", 9},
    };
    TMemSettings Mem;
    // Write-back off keeps Mem.Values limited to what each case puts there.
    Mem.SetWriteBack(false);
    for (const Case &C : Cases) {
        const QString Def = QString::fromUtf16(C.Default);
        QString Entry = u"S\rKey\r"_s + Def;
        // Clearing the entry first makes the nothing-stored cases read their default.
        Ini.DelEntry(Entry);
        Mem.Values.clear();
        if (C.Stored) {
            Entry = Stored(QString::fromUtf16(C.Stored), Def);
            Mem.Values[u"S\\Key"_s] = QString::fromUtf16(C.Stored);
        }
        EXPECT_EQ(Ini.RdInteger(Entry), C.Expected) << Entry.toStdString();
        EXPECT_EQ(Mem.RdInteger(Entry), C.Expected) << Entry.toStdString();
    }
}

TEST_F(SettingsTest, Int64AndBooleanFollowTheIntegerRules)
{
    // The same rules at 64 bits: sixteen F digits read as -1, and junk falls back to the
    // hexadecimal default 0x10 = 16.
    EXPECT_EQ(Ini.RdInt64(Stored(u"9223372036854775807"_s)), std::numeric_limits<qint64>::max());
    EXPECT_EQ(Ini.RdInt64(Stored(u"$FFFFFFFFFFFFFFFF"_s)), -1);
    EXPECT_EQ(Ini.RdInt64(Stored(u"junk"_s, u"0x10"_s)), 16);
    Ini.WrInt64(u"S\rKey"_s, -5000000000);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"-5000000000"_s);
    // Any nonzero number is true. A stored "0" overrides the default 1, while "yes" is no number
    // and yields the default 1.
    EXPECT_TRUE(Ini.RdBoolean(Stored(u"2"_s)));
    EXPECT_FALSE(Ini.RdBoolean(Stored(u"0"_s, u"1"_s)));
    EXPECT_TRUE(Ini.RdBoolean(Stored(u"yes"_s, u"1"_s)));
    Ini.WrBoolean(u"S\rKey"_s, true);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"1"_s);
}

TEST_F(SettingsTest, FloatsUseAFixedPointFormWithADot)
{
    // The expected texts fit ten decimals with trailing zeros removed. 9.99999999999 rounds to
    // 10.0000000000 and prints "10". 123456789.123456789 is about 123456789.1234567910 as a
    // double, so its tenth decimal 0 is dropped. -1e-11 rounds to zero and loses its sign.
    const struct {
        double Value;
        const char16_t *Text;
    } Writes[] = {
        {1.5, u"1.5"},       {2.0, u"2"},           {0.0, u"0"},
        {-0.25, u"-0.25"},   {0.1, u"0.1"},         {1e-11, u"0"},
        {-1e-11, u"0"},      {2.5e-10, u"0.0000000003"}, {1e20, u"100000000000000000000"},
        {123456789.123456789, u"123456789.123456791"}, {9.99999999999, u"10"},
    };
    for (const auto &W : Writes) {
        Ini.WrFloat(u"S\rKey"_s, W.Value);
        EXPECT_EQ(Ini.RdString(u"S\rKey"_s), QString::fromUtf16(W.Text)) << W.Value;
    }
    // With the third argument true, a zero is stored as an empty text.
    Ini.WrFloat(u"S\rKey"_s, 0.0, true);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), QString());

    // Only a dot is accepted as the decimal separator, and exponents and a plus sign parse.
    // Without a default, commas, words, inf, nan and trailing garbage all give 0.
    const struct {
        const char16_t *Stored;
        double Value;
    } Reads[] = {
        {u"", 0}, {u"1.5", 1.5}, {u"1,5", 0}, {u"1e3", 1000}, {u"-2.5E-1", -0.25},
        {u"+4", 4}, {u"abc", 0}, {u"inf", 0}, {u"nan", 0}, {u"1.5x", 0},
    };
    for (const auto &R : Reads)
        EXPECT_EQ(Ini.RdFloat(Stored(QString::fromUtf16(R.Stored))), R.Value) << QString::fromUtf16(R.Stored).toStdString();
    Ini.DelEntry(u"S\rKey"_s);
    // The default in field 3 is used once the entry is gone.
    EXPECT_EQ(Ini.RdFloat(u"S\rKey\r2.5"_s), 2.5);
}

TEST_F(SettingsTest, DatesUseIsoFormsAndBadTextsYieldNoDate)
{
    // WrDate drops the 18:00 time of day, so reading back gives midnight.
    Ini.WrDate(u"S\rKey"_s, Encode(2024, 2, 29, 18));
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"2024-02-29"_s);
    EXPECT_EQ(Ini.RdDate(u"S\rKey"_s), Encode(2024, 2, 29));

    const TDateTime When = Encode(2024, 2, 29, 13, 45, 7, 89);
    Ini.WrDateTime(u"S\rKey"_s, When);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"2024-02-29 13:45:07.089"_s);
    EXPECT_NEAR(Ini.RdDateTime(u"S\rKey"_s), When, 1e-9);

    // Before the epoch the time of day still counts forward.
    Ini.WrDateTime(u"S\rKey"_s, -1.5);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"1899-12-29 12:00:00.000"_s);
    EXPECT_EQ(Ini.RdDateTime(u"S\rKey"_s), -1.5);

    // An invalid month, 30 February, unpadded fields, an empty text and a word all give 0.
    for (const char16_t *Bad : {u"2024-13-01", u"2024-02-30", u"2024-1-1", u"", u"gestern"})
        EXPECT_EQ(Ini.RdDate(Stored(QString::fromUtf16(Bad))), 0) << QString::fromUtf16(Bad).toStdString();
    // Hour 24 is rejected.
    EXPECT_EQ(Ini.RdDateTime(Stored(u"2024-02-29 24:00:00.000"_s)), 0);
    // Without a full date only the time remains.
    EXPECT_EQ(Ini.RdDateTime(Stored(u"0000-00-00 12:00:00.000"_s)), 0.5);
    // A default in field 3 is parsed like a stored text.
    Ini.DelEntry(u"S\rKey"_s);
    EXPECT_EQ(Ini.RdDate(u"S\rKey\r2000-01-01"_s), Encode(2000, 1, 1));
}

TEST(SettingsDateFormat, TwoDigitYearsAndFourDigitFractions)
{
    // Of these two years, 80 maps to 2080 and 81 to 1981.
    EXPECT_EQ(SettingsTextToDateTime(u"80-01-02"_s, u"YY-MM-DD"_s), Encode(2080, 1, 2));
    EXPECT_EQ(SettingsTextToDateTime(u"81-01-02"_s, u"YY-MM-DD"_s), Encode(1981, 1, 2));
    // A fourth fraction digit is cut, not rounded: 1239 gives 123 ms.
    EXPECT_NEAR(SettingsTextToDateTime(u"12:00:00.1239"_s, u"HH:NN:SS.ZZZZ"_s), Encode(1899, 12, 30, 12, 0, 0, 123), 1e-12);
}

TEST_F(SettingsTest, IntegerArraysAreAllOrNothing)
{
    // An empty array is stored as an empty text.
    Ini.WrIntArray(u"S\rKey"_s, {});
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), QString());
    Ini.WrIntArray(u"S\rKey"_s, {1, -2, 3});
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"1,-2,3"_s);
    // Blanks, tabs and a plus sign around the numbers are accepted.
    EXPECT_EQ(Ini.RdIntArray(Stored(u"1 , +2 ,\t-3"_s)), TIntArray({1, 2, -3}));
    // A single bad element, trailing comma, "$" form or blank separator empties the whole result.
    for (const char16_t *Bad : {u"", u"1,x", u"1,2,", u"+", u"1,$2", u"1 2"})
        EXPECT_TRUE(Ini.RdIntArray(Stored(QString::fromUtf16(Bad))).isEmpty()) << QString::fromUtf16(Bad).toStdString();
    // A number beyond the int range throws EConvertError instead of giving an empty array.
    EXPECT_THROW(Ini.RdIntArray(Stored(u"1,99999999999"_s)), EConvertError);
}

TEST_F(SettingsTest, PasswordForms)
{
    // etHex writes each character as two hex digits, so "abc" becomes 61 62 63.
    Ini.WrPassword(u"S\rKey"_s, QString(), u"abc"_s, etHex);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"616263"_s);
    // Hex digits of either case are read.
    EXPECT_EQ(Ini.RdPassword(Stored(u"4a4B"_s), QString(), etHex), u"JK"_s);
    EXPECT_EQ(Ini.RdPassword(Stored(u"E480"_s), QString(), etHex), u"ä€"_s); // Windows-1252 bytes
    // An odd digit count or a non-hex digit gives an empty result.
    EXPECT_EQ(Ini.RdPassword(Stored(u"616"_s), QString(), etHex), QString());
    EXPECT_EQ(Ini.RdPassword(Stored(u"61ZZ"_s), QString(), etHex), QString());

    Ini.WrPassword(u"S\rKey"_s, u"code"_s, u"plain"_s, etNone);
    EXPECT_EQ(Ini.RdPassword(u"S\rKey"_s, u"code"_s, etNone), u"plain"_s);

    // Scrambled: an empty code stores the value as it is and reads nothing.
    Ini.WrPassword(u"S\rKey"_s, QString(), u"secret"_s, etKtxEncode);
    EXPECT_EQ(Ini.RdString(u"S\rKey"_s), u"secret"_s);
    EXPECT_EQ(Ini.RdPassword(u"S\rKey"_s, QString(), etKtxEncode), QString());

    // Known forms: 'a'^'A' = 20, 'b'^'A' = 23; the wide form starts with 'A'^8
    // and scrambles the UTF-8 bytes CE A9 of U+03A9 from code position 2.
    EXPECT_EQ(EncodePassword(u"ab"_s, u"A"_s, etKtxEncode), u"2023"_s);
    EXPECT_EQ(EncodePassword(u"Ω"_s, u"AB"_s, etKtxEncode), u"498CE8"_s);
    // Surrounding blanks and lowercase digits are accepted.
    EXPECT_EQ(DecodePassword(u" 498ce8 "_s, u"AB"_s, etKtxEncode), u"Ω"_s);
    // An odd digit count in the scrambled form gives an empty result.
    EXPECT_EQ(DecodePassword(u"2023F"_s, u"A"_s, etKtxEncode), QString());

    // Multi-byte and empty values survive a write and a read with codes of different lengths.
    for (const QString &Code : {u"K"_s, u"K3y!"_s})
        for (const QString &Value : {u"pässwörd"_s, u"Ωmega€"_s, QString()}) {
            Ini.WrPassword(u"S\rKey"_s, Code, Value, etKtxEncode);
            EXPECT_EQ(Ini.RdPassword(u"S\rKey"_s, Code, etKtxEncode), Value) << Value.toStdString();
        }
}

TEST_F(SettingsTest, BlobsAreBase64LinesOf64Characters)
{
    // 49 bytes make ceil(49/3) = 17 groups of 4, i.e. 68 characters. That is one full line of 64
    // plus a line of 4, and because the last group holds one byte it ends in "==".
    QByteArray Data(49, 'x');
    Ini.WrBlobBytes(u"Blob"_s, Data);
    QStringList Lines;
    Ini.RdStrings(u"Blob"_s, Lines, QString());
    ASSERT_EQ(Lines.size(), 2);
    EXPECT_EQ(Lines[0].size(), 64);
    EXPECT_EQ(Lines[1].size(), 4);
    EXPECT_TRUE(Lines[1].endsWith(u"=="_s));

    // Every byte value from 0 to 255 must survive the round trip.
    for (int I = 0; I < 256; ++I)
        Data.append(char(I));
    Ini.WrBlobBytes(u"Blob"_s, Data);
    EXPECT_EQ(Ini.RdBlobBytes(u"Blob"_s), Data);

    // Reading appends at the stream's position.
    QByteArray Target("head");
    QBuffer Buffer(&Target);
    Buffer.open(QIODevice::ReadWrite);
    // The blob is written at position 4, after "head", not over it.
    Buffer.seek(4);
    Ini.RdBlob(u"Blob"_s, Buffer);
    EXPECT_EQ(Target, "head" + Data);

    // Empty data leaves no lines in the section.
    Ini.WrBlobBytes(u"Blob"_s, QByteArray());
    Ini.RdStrings(u"Blob"_s, Lines, QString());
    EXPECT_TRUE(Lines.isEmpty());
}

TEST(SettingsBase64, DecodingIsTolerant)
{
    // Groups may span lines and blanks; an incomplete trailing group is dropped;
    // characters outside the alphabet count as zero.
    EXPECT_EQ(DecodeBase64Lines({u"QU JD"_s, u"RA="_s, u"=QUJ"_s}), QByteArray("ABCD"));
    EXPECT_EQ(DecodeBase64Lines({u"QUI="_s}), QByteArray("AB"));
    // Four characters outside the alphabet decode as zeros, giving 3 zero bytes.
    EXPECT_EQ(DecodeBase64Lines({u"!!!!"_s}), QByteArray(3, '\0'));
    EXPECT_EQ(DecodeBase64Lines({}), QByteArray());
}

TEST_F(SettingsTest, BlobTextsRoundTripWithoutByteOrderMarks)
{
    for (const QString &Text : QStringList{u"Grüße\r\nzweite Zeile"_s, QChar(0xFEFF) + u"mit BOM"_s, QString()}) {
        Ini.WrBlobText(u"Blob"_s, Text);
        // Every stored text starts with two UTF-8 byte order marks, even the empty one, and
        // reading returns the text without any of them.
        EXPECT_TRUE(Ini.RdBlobBytes(u"Blob"_s).startsWith("\xEF\xBB\xBF\xEF\xBB\xBF"));
        QString Expected = Text;
        if (Expected.startsWith(QChar(0xFEFF)))
            Expected.remove(0, 1);
        EXPECT_EQ(Ini.RdBlobText(u"Blob"_s), Expected);
    }
}

TEST(SettingsTrim, OptionsTrimEdgesIndentAndEmptyLines)
{
    // In the expected results, whitespace-only lines ("  ", "\t") count as blank. The common
    // indent is 4, since blank lines do not set it. toLeftIndent removes only that common indent,
    // while toLeft removes all leading blanks.
    const QStringList Ragged{u""_s, u"  "_s, u"    a  "_s, u""_s, u"      b"_s, u"\t"_s};
    const struct {
        TTrimStringsOptions Tso;
        QStringList Expected;
    } Cases[] = {
        {{}, Ragged},
        {toTop | toBottom, {u"    a  "_s, u""_s, u"      b"_s}},
        {toEmptyLines | toTop, {u"    a  "_s, u"      b"_s}},
        {toLeftIndent | toRight, {u""_s, u""_s, u"a"_s, u""_s, u"  b"_s, u""_s}},
        {toLeftIndent | toLeft, {u""_s, u""_s, u"a  "_s, u""_s, u"b"_s, u""_s}},
        {toRight, {u""_s, u""_s, u"    a"_s, u""_s, u"      b"_s, u""_s}},
        {DefaultListTrim, {u"a"_s, u"  b"_s}},
    };
    for (const auto &C : Cases) {
        QStringList Lines = Ragged;
        TrimStrings(Lines, C.Tso);
        EXPECT_EQ(Lines, C.Expected) << int(C.Tso);
    }
    // Indentation counts tabs like blanks.
    QStringList Tabs{u"\t\tx"_s, u"\ty"_s};
    TrimStrings(Tabs, toLeftIndent);
    EXPECT_EQ(Tabs, QStringList({u"\tx"_s, u"y"_s}));
}

TEST_F(SettingsTest, TextFormOfListsEndsEveryLineWithCrLf)
{
    // Both "\r\n" and "\n" split the text, and the text form ends every line, including the last,
    // with CRLF.
    Ini.WrStrings(u"L"_s, u"a\r\nb\nc"_s, {});
    EXPECT_EQ(Ini.RdStrings(u"L"_s, QString()), u"a\r\nb\r\nc\r\n"_s);
}

TEST(SettingsList, LooksUpCaseInsensitivelyAndWritesDefaultsBack)
{
    TMemSettings Owner;
    // Section and name match regardless of case. An empty stored value counts as missing, so the
    // default "d" is returned and stored through the owner. A missing entry without a default
    // gives an empty result and stores nothing.
    TSettingsList List;
    List.Settings = {{u"Sec\\Name"_s, u"v"_s}, {u"Sec\\Empty"_s, QString()}, {u"Sec\\Num"_s, u"x"_s}};
    List.Owner = &Owner;
    EXPECT_EQ(List.RdString(u"SEC\rname\rd"_s), u"v"_s);
    EXPECT_EQ(List.RdString(u"Sec\rEmpty\rd"_s), u"d"_s);
    EXPECT_EQ(Owner.Values.value(u"Sec\\Empty"_s), u"d"_s);
    EXPECT_EQ(List.RdString(u"Sec\rMissing"_s), QString());
    EXPECT_FALSE(Owner.Values.contains(u"Sec\\Missing"_s));
    // "x" is no number, so the hexadecimal default $10 gives 16.
    EXPECT_EQ(List.RdInteger(u"Sec\rNum\r$10"_s), 16);
    EXPECT_TRUE(List.RdBoolean(u"Sec\rName\r1"_s)); // "v" is no number: the default
}

TEST(SettingsDisplay, JoinsSectionAndName)
{
    TMemSettings Mem;
    // An empty section leaves just the name, and a missing name leaves just the section.
    EXPECT_EQ(Mem.SettingsDisplayStr(u"A\rB"_s), u"A\\B"_s);
    EXPECT_EQ(Mem.SettingsDisplayStr(u"\rB"_s), u"B"_s);
    EXPECT_EQ(Mem.SettingsDisplayStr(u"A"_s), u"A"_s);
}
