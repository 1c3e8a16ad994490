/*
 * Tests the KtxStrings helpers: token splitting and walking, integer and float parsing,
 * character-set trimming, padding by code points, escaping text for display, number, size and
 * binary formatting, and placeholder filling. The Strings fixture installs German format settings
 * for every test, so the expected separators do not depend on the machine's locale. PrintTo lets
 * gtest show QString values as text in failure messages. Many cases pass a null QChar to ask for
 * the locale's separator, which is why the fixture's settings matter.
 */
#include "KtxStrings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Readable QString output in failure messages.
void PrintTo(const QString &S, std::ostream *Os)
{
    *Os << '"' << S.toStdString() << '"';
}

namespace {

// Every test that names separators runs under German ones, whatever the
// machine's locale is.
class Strings : public ::testing::Test {
protected:
    // Installed when the fixture is built and restored when it is destroyed; nested scopes restore
    // the outer settings in turn.
    TScopedFormatSettings FGerman{QLocale(QLocale::German, QLocale::Germany)};
};

} // namespace

TEST_F(Strings, GermanSeparatorsComeFromQt)
{
    EXPECT_EQ(FormatSettings().DecimalSeparator, u',');
    EXPECT_EQ(FormatSettings().ThousandSeparator, u'.');
    EXPECT_EQ(FormatSettings().DateSeparator, u'.');
    EXPECT_EQ(FormatSettings().TimeSeparator, u':');
    // Month names are indexed from zero, so index 2 is the third month.
    EXPECT_EQ(FormatSettings().LongMonthNames.value(2), u"März"_s);
}

TEST_F(Strings, ScopedSettingsAreRestored)
{
    {
        TScopedFormatSettings C(QLocale::c());
        EXPECT_EQ(FormatSettings().DecimalSeparator, u'.');
    }
    EXPECT_EQ(FormatSettings().DecimalSeparator, u',');
}

TEST_F(Strings, Tokens)
{
    // Tokens are counted from 1. Index 0 or one past the end gives an empty result, a trailing
    // delimiter makes an empty last token, and an empty delimiter returns the whole text.
    EXPECT_EQ(TokenAt(u"a/b/c"_s, u"/"_s, 2), u"b"_s);
    EXPECT_EQ(TokenAt(u"a/b/c"_s, u"/"_s, 3), u"c"_s);
    EXPECT_EQ(TokenAt(u"a/b/c"_s, u"/"_s, 4), QString());
    EXPECT_EQ(TokenAt(u"a/b/c"_s, u"/"_s, 0), QString());
    EXPECT_EQ(TokenAt(u"a::b::"_s, u"::"_s, 2), u"b"_s);
    EXPECT_EQ(TokenAt(u"a::b::"_s, u"::"_s, 3), QString());
    EXPECT_EQ(TokenAt(u"abc"_s, QString(), 1), u"abc"_s);

    // An empty text has no tokens, but "a//" has three, two of them empty. Matches do not overlap,
    // so "aaa" split on "aa" gives "" after "a" only once: 2 tokens.
    EXPECT_EQ(TokenCount(u"a/b/c"_s, u"/"_s), 3);
    EXPECT_EQ(TokenCount(QString(), u"/"_s), 0);
    EXPECT_EQ(TokenCount(u"abc"_s, u"/"_s), 1);
    EXPECT_EQ(TokenCount(u"a//"_s, u"/"_s), 3);
    EXPECT_EQ(TokenCount(u"aaa"_s, u"aa"_s), 2); // non-overlapping

    // The token is parsed with the StrToIntDef rules: "$1F" gives 31, while "4a" and a missing
    // token give the default.
    EXPECT_EQ(TokenInt(u"x;42;y"_s, u";"_s, 2, -1), 42);
    EXPECT_EQ(TokenInt(u"x;$1F"_s, u";"_s, 2, -1), 31);
    EXPECT_EQ(TokenInt(u"x;4a"_s, u";"_s, 2, -1), -1);
    EXPECT_EQ(TokenInt(u"x"_s, u";"_s, 2, -1), -1);
}

TEST_F(Strings, StrToIntDef)
{
    // Leading blanks are accepted, trailing ones are not. Hex via "$" or "0x" keeps a 32-bit
    // pattern ($FFFFFFFF → -1), but 33 bits or a decimal beyond int give the default. Full-width
    // digits are rejected.
    const struct {
        const char16_t *S;
        int Expected;
    } Cases[] = {
        {u"0", 0},           {u"-17", -17},       {u"+8", 8},          {u"  12", 12},
        {u"$ff", 255},       {u"0x10", 16},       {u"$FFFFFFFF", -1},  {u"2147483647", 2147483647},
        {u"-2147483648", std::numeric_limits<int>::min()},
        {u"2147483648", 99}, {u"$100000000", 99}, {u"", 99},           {u"-", 99},
        {u"12 ", 99},        {u"1.5", 99},        {u"$", 99},          {u"１２", 99}, // full-width digits
    };
    for (const auto &C : Cases)
        EXPECT_EQ(StrToIntDef(QStringView(C.S), 99), C.Expected) << QString::fromUtf16(C.S).toStdString();
}

TEST_F(Strings, NextTokenWalksAndDropsTrailingEmptyPart)
{
    // NextToken advances the view past each delimiter. With trimming on, the empty part after the
    // final comma is not returned; the call gives false and leaves Token empty.
    const QString Text = u"x, y ,"_s;
    QStringView P = Text;
    QString Token;
    ASSERT_TRUE(NextToken(P, u","_s, Token, true));
    EXPECT_EQ(Token, u"x"_s);
    ASSERT_TRUE(NextToken(P, u","_s, Token, true));
    EXPECT_EQ(Token, u"y"_s);
    EXPECT_FALSE(NextToken(P, u","_s, Token, true));
    EXPECT_TRUE(Token.isEmpty());

    QStringView Q = Text;
    ASSERT_TRUE(NextToken(Q, u","_s, Token, false));
    ASSERT_TRUE(NextToken(Q, u","_s, Token, false));
    // Without trimming, the blanks around "y" stay.
    EXPECT_EQ(Token, u" y "_s);

    QStringView R = Text;
    // An empty delimiter ends the walk at once.
    EXPECT_FALSE(NextToken(R, QString(), Token, false));
    // An empty part in the middle is a token.
    const QString Gap = u"a,,b"_s;
    QStringView G = Gap;
    QStringList Parts;
    while (NextToken(G, u","_s, Token, false))
        Parts << Token;
    EXPECT_EQ(Parts, (QStringList{u"a"_s, QString(), u"b"_s}));
}

TEST_F(Strings, SplitFirst)
{
    // Splits at the first delimiter only. Part 2 is the rest, later delimiters included; without a
    // delimiter, part 1 is the whole text and part 2 is empty. Part 0 gives the same as part 1.
    EXPECT_EQ(SplitFirst(u"host:2121"_s, u":"_s, 1), u"host"_s);
    EXPECT_EQ(SplitFirst(u"host:2121"_s, u":"_s, 2), u"2121"_s);
    EXPECT_EQ(SplitFirst(u"host"_s, u":"_s, 1), u"host"_s);
    EXPECT_EQ(SplitFirst(u"host"_s, u":"_s, 2), QString());
    EXPECT_EQ(SplitFirst(u"a:b:c"_s, u":"_s, 2), u"b:c"_s);
    EXPECT_EQ(SplitFirst(u"a:b"_s, u":"_s, 0), u"a"_s);
}

TEST_F(Strings, TrimmingAndDeleting)
{
    const TCharSet Set{u'-', u'*'};
    EXPECT_EQ(TrimChars(u"-*a-b*-"_s, Set), u"a-b"_s);
    // The two flags choose the left and right ends. A text made only of set characters trims to
    // empty.
    EXPECT_EQ(TrimChars(u"-*a-b*-"_s, Set, true, false), u"a-b*-"_s);
    EXPECT_EQ(TrimChars(u"-*a-b*-"_s, Set, false, true), u"-*a-b"_s);
    EXPECT_EQ(TrimChars(u"--"_s, Set), QString());
    EXPECT_EQ(TrimCharList(u"..x.."_s, u"."_s), u"x"_s);
    // TrimCharList matches "→" (U+2192) even though TCharSet, as shown below, never holds a
    // character above 255.
    EXPECT_EQ(TrimCharList(u"→x→"_s, u"→"_s, false, true), u"→x"_s);

    EXPECT_EQ(DeleteChars(u"a-b*c"_s, Set), u"abc"_s);
    EXPECT_EQ(DeleteChars(u"a-b"_s, TCharSet()), u"a-b"_s);
    // A character above 255 never belongs to a set.
    EXPECT_FALSE(TCharSet::Of(u"€"_s).Contains(u'€'));
    EXPECT_EQ(DeleteChars(u"a\u0141b"_s, TCharSet::Of(u"A"_s)), u"a\u0141b"_s); // Ł is 0x141, not 'A' (0x41)
}

TEST_F(Strings, CollapseRunsAndCleanMessage)
{
    // Only runs of two or more set characters are collapsed: "--" becomes "_", while the single
    // "-" before "c" stays. Ch itself joins the set, so "-_" is a run.
    EXPECT_EQ(CollapseRuns(u"a--b-c"_s, TCharSet{u'-'}, u'_'), u"a_b-c"_s);
    EXPECT_EQ(CollapseRuns(u"a-_b"_s, TCharSet{u'-'}, u'_'), u"a_b"_s); // Ch joins the set
    EXPECT_EQ(CollapseRuns(u"--"_s, TCharSet{u'-'}, u'+'), u"+"_s);

    // The ends are trimmed of blanks and line breaks, and a line break with the blank after it
    // becomes one space.
    EXPECT_EQ(CleanMessage(u"  550 No such file\r\n"_s), u"550 No such file"_s);
    EXPECT_EQ(CleanMessage(u"Login failed\n Try again\r\n"_s), u"Login failed Try again"_s);
    EXPECT_EQ(CleanMessage(u"a\tb"_s), u"a\tb"_s); // a lone tab stays
    EXPECT_EQ(CleanMessage(u"\r\n"_s), QString());
}

TEST_F(Strings, PrintableTextShowsWhatCouldDeceive)
{
    struct TCase {
        const char *Why;
        QString In;
        int Max;
        QString Out;
    };
    const TCase cases[] = {
        {"plain text and umlauts stay", u"Grüße, CN = x"_s, 0, u"Grüße, CN = x"_s},
        {"line breaks cannot start a made-up line", u"a\nFingerprint: 00"_s, 0, u"a\\nFingerprint: 00"_s},
        {"carriage return and tab", u"a\rb\tc"_s, 0, u"a\\rb\\tc"_s},
        {"terminal escape sequence", u"\x1B[2J\x1B]0;title\x07"_s, 0, u"\\x1B[2J\\x1B]0;title\\x07"_s},
        {"C1 control (CSI)", QString(QChar(0x9B)) + u"31m"_s, 0, u"\\x9B31m"_s},
        {"right-to-left override", u"evil"_s + QChar(0x202E) + u"gpj.exe"_s, 0, u"evil\\u202Egpj.exe"_s},
        {"zero-width space", u"a"_s + QChar(0x200B) + u"b"_s, 0, u"a\\u200Bb"_s},
        {"line separator", u"a"_s + QChar(0x2028) + u"b"_s, 0, u"a\\u2028b"_s},
        {"lone surrogate", u"a"_s + QChar(0xD800) + u"b"_s, 0, u"a\\uD800b"_s},
        {"an emoji is a character, not a break", u"a\U0001F600b"_s, 0, u"a\U0001F600b"_s},
        {"cut with an ellipsis", u"abcdefghij"_s, 5, u"abcd\u2026"_s},
        {"short enough stays whole", u"abcde"_s, 5, u"abcde"_s},
        {"the escapes count toward the cut", u"\n\n\n"_s, 4, u"\\n\\\u2026"_s},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(PrintableText(c.In, c.Max), c.Out) << c.Why;
    // The third argument lists characters that are left unescaped; ESC is still escaped.
    EXPECT_EQ(PrintableText(u"a\tb\nc\x1B"_s, 0, u"\n\t"), u"a\tb\nc\\x1B"_s) << "kept characters stay";
}

TEST_F(Strings, IncludeTrailingSlash)
{
    // An empty path gets no slash.
    EXPECT_EQ(IncludeTrailingSlash(QString()), QString());
    EXPECT_EQ(IncludeTrailingSlash(u"a/"_s), u"a/"_s);
    EXPECT_EQ(IncludeTrailingSlash(u"a"_s), u"a/"_s);
}

TEST_F(Strings, Padding)
{
    // A text longer than the width keeps its rightmost characters in PadLeft and its leftmost in
    // PadRight, and a negative width gives an empty text.
    EXPECT_EQ(PadLeft(u"12345"_s, 3), u"345"_s);
    EXPECT_EQ(PadLeft(u"7"_s, 3, u'0'), u"007"_s);
    EXPECT_EQ(PadRight(u"ab"_s, 4), u"ab  "_s);
    EXPECT_EQ(PadRight(u"abcdef"_s, 3), u"abc"_s);
    EXPECT_EQ(PadRight(u"abc"_s, 3), u"abc"_s);
    EXPECT_EQ(PadRight(u"abc"_s, -1), QString());

    // A surrogate pair is one character: it is neither split nor counted twice.
    const QString Clef = u"\U0001D11E"_s;
    // The clef is two UTF-16 units but counts as one, so the count is 2.
    EXPECT_EQ(CodePointCount(QString(Clef + u"x"_s)), 2);
    EXPECT_EQ(PadRight(Clef, 3, u'.'), Clef + u".."_s);
    EXPECT_EQ(PadRight(Clef + Clef, 1), Clef);
    EXPECT_EQ(PadLeft(u"a"_s + Clef, 1), Clef);

    // A negative count gives an empty string. ZeroPad never cuts a wider number, and the minus
    // sign counts toward the width: -5 at width 3 gives "-05".
    EXPECT_EQ(CharString(u'x', 3), u"xxx"_s);
    EXPECT_EQ(CharString(u'x', -2), QString());
    EXPECT_EQ(Spaces(2), u"  "_s);
    EXPECT_EQ(ZeroPad(42, 5), u"00042"_s);
    EXPECT_EQ(ZeroPad(12345, 3), u"12345"_s);
    EXPECT_EQ(ZeroPad(-5, 3), u"-05"_s);
}

TEST_F(Strings, FloatText)
{
    // A null Dec takes the locale's decimal separator (German ","), but a null Thou means no
    // grouping at all. One character may serve as both separators. 999.999 rounds to 1000,00
    // before grouping, -0.04 rounds to "0,0" without a sign, and 0.5 at zero decimals gives "1".
    const struct {
        double Value;
        int Decimals;
        QChar Dec, Thou;
        const char16_t *Expected;
    } Cases[] = {
        {1234567.891, 2, QChar(), u'.', u"1.234.567,89"},
        {1234567.891, 2, QChar(), QChar(), u"1234567,89"},  // no grouping
        {1234567.891, 2, u'.', u',', u"1,234,567.89"},      // both replaced
        {1234.5, 1, u'.', u'.', u"1.234.5"},                // what was asked for
        {-1234.5, 0, QChar(), u'\'', u"-1'235"},
        {999.999, 2, QChar(), u'.', u"1.000,00"},           // rounding carries into a new group
        {-0.04, 1, QChar(), QChar(), u"0,0"},               // no negative zero
        {0.5, 0, QChar(), QChar(), u"1"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(FloatText(C.Value, C.Decimals, C.Dec, C.Thou), QString::fromUtf16(C.Expected)) << C.Value;

    // Trailing decimal zeros and a bare separator are removed, but at zero decimals the integer's
    // zeros stay. The last argument makes zero print as an empty text when true.
    EXPECT_EQ(FloatTextTrim(1.50, 2), u"1,5"_s);
    EXPECT_EQ(FloatTextTrim(2.0, 2), u"2"_s);
    EXPECT_EQ(FloatTextTrim(100.0, 0), u"100"_s); // no decimals: zeros of the integer stay
    EXPECT_EQ(FloatTextTrim(0.0, 1, QChar(), QChar(), true), QString());
    EXPECT_EQ(FloatTextTrim(0.0, 1, QChar(), QChar(), false), u"0"_s);
}

TEST_F(Strings, SizeText)
{
    // Up to 1024 the value stays in bytes, with "Byte" for exactly 1. 1048576 still shows as
    // "1.024 KB", and 1025 gives 1.0009 KB, which trims to "1". The minimum qint64, -2^63, is
    // -2^23 TB = -8.388.608 TB.
    const qint64 G = qint64(1) << 30;
    const struct {
        qint64 Value;
        int Decimals;
        const char16_t *Expected;
    } Cases[] = {
        {0, 1, u"0 Bytes"},
        {1, 1, u"1 Byte"},
        {1024, 1, u"1024 Bytes"},
        {1025, 1, u"1 KB"},
        {1536, 1, u"1,5 KB"},
        {1048576, 1, u"1.024 KB"},
        {3 * G + G / 2, 1, u"3,5 GB"},
        {qint64(5) << 40, 0, u"5 TB"},
        {-1536, 1, u"-1,5 KB"},
        {std::numeric_limits<qint64>::min(), 0, u"-8.388.608 TB"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(SizeText(C.Value, C.Decimals), QString::fromUtf16(C.Expected)) << C.Value;
    // Explicit separators override the locale's.
    EXPECT_EQ(SizeText(1536, 1, u'.', u','), u"1.5 KB"_s);
}

TEST_F(Strings, GroupDigitsAndCountNoun)
{
    // Zero gives the supplied zero text, a negative value keeps its sign, and a null separator
    // means no grouping.
    EXPECT_EQ(GroupDigits(0, u'.', u"—"_s), u"—"_s);
    EXPECT_EQ(GroupDigits(999, u'.', u"—"_s), u"999"_s);
    EXPECT_EQ(GroupDigits(1000, u'.', u"—"_s), u"1.000"_s);
    EXPECT_EQ(GroupDigits(1234567, QChar(), u"—"_s), u"1234567"_s);
    EXPECT_EQ(GroupDigits(std::numeric_limits<qint64>::max(), u'.', QString()), u"9.223.372.036.854.775.807"_s);
    EXPECT_EQ(GroupDigits(-1234, u'.', QString()), u"-1.234"_s);

    // The first noun is used for counts other than 1 and the second for exactly 1. The last
    // argument set to true makes a count of 0 give an empty text, while false gives "0 Bytes".
    EXPECT_EQ(CountNoun(1, u"Fehlern"_s, u"Fehler"_s, true), u"1 Fehler"_s);
    EXPECT_EQ(CountNoun(2, u"Fehlern"_s, u"Fehler"_s, true), u"2 Fehlern"_s);
    EXPECT_EQ(CountNoun(0, u"Fehlern"_s, u"Fehler"_s, true), QString());
    EXPECT_EQ(CountNoun(0, u"Bytes"_s, u"Byte"_s, false), u"0 Bytes"_s);
}

TEST_F(Strings, StrToFloatSep)
{
    // A null separator takes the locale's ",". Any text that does not parse, including grouped
    // numbers, inf, nan and an overflowing 1e999, gives the default -1.
    EXPECT_DOUBLE_EQ(StrToFloatSep(u"1,5"_s, u',', -1), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatSep(u"1,5"_s, QChar(), -1), 1.5); // German locale
    EXPECT_DOUBLE_EQ(StrToFloatSep(u"1.5"_s, u'.', -1), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatSep(u"-2.5e3"_s, u'.', -1), -2500);
    EXPECT_DOUBLE_EQ(StrToFloatSep(u".5"_s, u'.', -1), 0.5);
    for (const QString &Bad : {QString(), u"abc"_s, u"1,5"_s, u"1.000.000"_s, u"inf"_s, u"nan"_s, u"1e999"_s})
        EXPECT_DOUBLE_EQ(StrToFloatSep(Bad, u'.', -1), -1) << Bad.toStdString();
    EXPECT_DOUBLE_EQ(StrToFloatSep(u"1,5,5"_s, u',', -1), -1); // only the first separator is replaced
}

TEST_F(Strings, BinText)
{
    // Digits are grouped from the right, and a lone leading digit is not split off: 5 digits in
    // groups of 4 give no blank, and 9 give "11111 1111". A group size of 0 means no grouping, and
    // -1 shows its lowest 3 bits.
    EXPECT_EQ(BinText(0xA5, 8, 4), u"1010 0101"_s);
    EXPECT_EQ(BinText(5, 4, 0), u"0101"_s);
    EXPECT_EQ(BinText(0x1F, 5, 4), u"11111"_s);        // one digit before the blank: none
    EXPECT_EQ(BinText(0x3F, 6, 4), u"11 1111"_s);
    EXPECT_EQ(BinText(0x1FF, 9, 4), u"11111 1111"_s);
    EXPECT_EQ(BinText(0x3FF, 10, 4), u"11 1111 1111"_s);
    EXPECT_EQ(BinText(-1, 3, 1), u"111"_s);
}

TEST_F(Strings, ChoosingAndJoining)
{
    EXPECT_EQ(IfThenInt(true, 1, 2), 1);
    EXPECT_EQ(IfThenStr(false, u"a"_s, u"b"_s), u"b"_s);
    // The separator appears only when both parts are non-empty. Enclose wraps a non-empty text and
    // returns the fallback for an empty one.
    EXPECT_EQ(JoinNonEmpty(u"a"_s, u"b"_s, u", "_s), u"a, b"_s);
    EXPECT_EQ(JoinNonEmpty(QString(), u"b"_s, u", "_s), u"b"_s);
    EXPECT_EQ(JoinNonEmpty(u"a"_s, QString(), u", "_s), u"a"_s);
    EXPECT_EQ(Enclose(u"x"_s, u"("_s, u")"_s, u"-"_s), u"(x)"_s);
    EXPECT_EQ(Enclose(QString(), u"("_s, u")"_s, u"-"_s), u"-"_s);
}

TEST_F(Strings, FillPlaceholders)
{
    // Both "((n))" and "{n}" are counted from 1, and an index of 0 or beyond the values is left as
    // is. A named placeholder takes the value after the first "=" of a "key=value" entry whose key
    // matches in any case. Only the innermost bracket pair is consumed, so extra brackets remain.
    const struct {
        const char16_t *Template;
        QStringList Values;
        const char16_t *Expected;
    } Cases[] = {
        {u"Ordner ((1)) fehlt", {u"C:\\x"_s}, u"Ordner C:\\x fehlt"},
        {u"Ordner ((2)) fehlt", {u"C:\\x"_s}, u"Ordner ((2)) fehlt"},
        {u"{1}+{2}={3}", {u"1"_s, u"2"_s, u"3"_s}, u"1+2=3"},
        {u"{{1}}", {u"v"_s}, u"{v}"},                              // extra brackets stay
        {u"(((1)))", {u"v"_s}, u"(v)"},
        {u"Hallo {Name}!", {u"x"_s, u"name=Welt"_s}, u"Hallo Welt!"},   // key, any case
        {u"((KEY))", {u"key=a=b"_s}, u"a=b"},                      // text after the first "="
        {u"{1}", {u"{1}"_s}, u"{1}"},                              // inserted text is not rescanned
        {u"{0} {1}", {u"a"_s}, u"{0} a"},
        {u"{1", {u"a"_s}, u"{1"},                                  // unterminated
        {u"((1)) {x}", {u"a"_s}, u"((1)) {x}"},                    // a "{" hides "((" forms
        {u"", {u"a"_s}, u""},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(FillPlaceholders(QString::fromUtf16(C.Template), C.Values), QString::fromUtf16(C.Expected))
            << QString::fromUtf16(C.Template).toStdString();
    EXPECT_EQ(FillPlaceholder(u"Datei ((1)) gelöscht"_s, u"a.txt"_s), u"Datei a.txt gelöscht"_s);
}

TEST_F(Strings, VarToInt)
{
    // Only the int-sized and smaller integer types shown convert. A string, a qint64 and a double
    // all give 0.
    EXPECT_EQ(VarToInt(QVariant()), 0);
    EXPECT_EQ(VarToInt(QVariant(42)), 42);
    EXPECT_EQ(VarToInt(QVariant::fromValue<short>(-3)), -3);
    EXPECT_EQ(VarToInt(QVariant::fromValue<uchar>(200)), 200);
    EXPECT_EQ(VarToInt(QVariant::fromValue<ushort>(60000)), 60000);
    EXPECT_EQ(VarToInt(QVariant(u"42"_s)), 0);
    EXPECT_EQ(VarToInt(QVariant(qint64(5))), 0);
    EXPECT_EQ(VarToInt(QVariant(1.5)), 0);
}
