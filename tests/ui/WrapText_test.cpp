/*
 * Tests the text helpers declared in MsgBox.h. WrapText breaks text into lines that fit a pixel
 * width at the best break character, and FitCharCount counts the leading characters that fit.
 * TextPixelWidth and TextPixelHeight measure multi-line text, and EscapeControlChars shows control
 * characters in caret notation. Widths are given as a number of characters of a fixed-pitch test
 * font, so each expected break can be counted by hand.
 */
#include "MsgBox.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>

using namespace Qt::StringLiterals;

// Readable failure output (gtest finds it next to QString, in the global namespace).
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << QString(s).replace(u"\r\n"_s, u"\\r\\n"_s).toStdString() << '"';
}

namespace {

// A fixed-pitch font makes every width a whole number of characters.
QFont TestFont()
{
    // The TypeWriter hint lets Qt fall back to another fixed-pitch family if this one is missing.
    // Turning kerning off keeps each width the plain sum of its characters.
    QFont f(u"DejaVu Sans Mono"_s);
    f.setPixelSize(12);
    f.setStyleHint(QFont::TypeWriter);
    f.setKerning(false);
    return f;
}

// Width of n characters; the advance of one may be fractional.
int CharsW(int n)
{
    // Measures the whole run at once rather than n times one character, so a fractional advance is
    // not rounded n times.
    return QFontMetrics(TestFont()).horizontalAdvance(QString(n, u'x'));
}

struct TWrapCase {
    const char *Name;
    QString Text;
    int Chars; // wrap width in characters
    // Lines are joined with CRLF, the only line break WrapText writes.
    QString Expected;
};

class WrapTextCases : public ::testing::TestWithParam<TWrapCase> {};

TEST_P(WrapTextCases, FitsEachLineToTheWidthAtTheBestBreak)
{
    const TWrapCase &c = GetParam();
    // The width is exactly the pixel width of Chars characters, so a line of Chars characters just
    // fits.
    EXPECT_EQ(WrapText(TestFont(), c.Text, CharsW(c.Chars)), c.Expected) << c.Name;
}

// With 20 characters a line the first fifth is under 3 characters wide.
const QString Alphabet = u"a bcdefghijklmnopqrstuvwxyz"_s;

// Cases are named by index because their descriptions contain blanks, which gtest test names
// cannot hold; the description is printed on failure instead. Example: "aaaa    bbbb" at width 6
// has "aaaa  " as its first six characters. The line breaks after the last blank in that span and
// is trimmed to "aaaa", while the rest "  bbbb" fits in 6 and keeps its blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, WrapTextCases,
    ::testing::Values(
        TWrapCase{"fits unchanged", u"short"_s, 10, u"short"_s},
        TWrapCase{"breaks after the last blank", u"aaaa bbbb cccc"_s, 10, u"aaaa bbbb\r\ncccc"_s},
        TWrapCase{"long path breaks after a slash", u"/usr/local/share/doc"_s, 12, u"/usr/local/\r\nshare/doc"_s},
        TWrapCase{"backslash is in set A", u"C:\\Programme\\Veldrun"_s, 14, u"C:\\Programme\\\r\nVeldrun"_s},
        TWrapCase{"hard cut without any break character", u"abcdefghijklmnop"_s, 5,
                  u"abcde\r\nfghij\r\nklmno\r\np"_s},
        TWrapCase{"set B wins over a later set C character", u"abc(def,ghij"_s, 8, u"abc(\r\ndef,ghij"_s},
        TWrapCase{"set C when nothing better", u"abcdef-ghij"_s, 8, u"abcdef-\r\nghij"_s},
        TWrapCase{"blank in the first fifth is not used", Alphabet, 20,
                  Alphabet.left(20) + u"\r\n"_s + Alphabet.mid(20)},
        TWrapCase{"blank after the first fifth is used", u"abc efghijklmnopqrstu"_s, 20,
                  u"abc\r\nefghijklmnopqrstu"_s},
        TWrapCase{"empty paragraphs stay", u"one\n\ntwo"_s, 10, u"one\r\n\r\ntwo"_s},
        TWrapCase{"CR alone is a break", u"a\rb"_s, 10, u"a\r\nb"_s},
        TWrapCase{"trailing break adds no line", u"x\r\n"_s, 10, u"x"_s},
        TWrapCase{"trailing blanks and empty lines are trimmed", u"abc   \r\n\r\n"_s, 10, u"abc"_s},
        TWrapCase{"broken line is trimmed, the fitting rest is not", u"aaaa    bbbb"_s, 6, u"aaaa\r\n  bbbb"_s},
        TWrapCase{"empty text", QString(), 10, QString()}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST(FitCharCount, CountsFittingCharactersOrAllWhenNoneFits)
{
    EXPECT_EQ(FitCharCount(TestFont(), u"abcdef", CharsW(3)), 3);
    // One pixel short of four characters still fits three.
    EXPECT_EQ(FitCharCount(TestFont(), u"abcdef", CharsW(4) - 1), 3);
    EXPECT_EQ(FitCharCount(TestFont(), u"abcdef", CharsW(100)), 6);
    // A width of 0 fits nothing, and in that case the whole text is counted.
    EXPECT_EQ(FitCharCount(TestFont(), u"abc", 0), 3);
    // A long text measures fast and right (galloping search).
    const QString Long(100000, u'x');
    EXPECT_EQ(FitCharCount(TestFont(), Long, CharsW(77)), 77);
}

TEST(TextPixelSize, WidthOfLongestLineAndHeightOfAllLines)
{
    const QFont f = TestFont();
    // The width comes from the longest line, "abcd", not from the sum of both lines.
    EXPECT_EQ(TextPixelWidth(f, u"ab\r\nabcd"_s), CharsW(4));
    const int One = TextPixelHeight(f, u"a"_s);
    EXPECT_GT(One, 0);
    // Three lines are more than twice as tall as one; the exact line spacing is left open.
    EXPECT_GT(TextPixelHeight(f, u"a\r\nb\r\nc"_s), 2 * One);
    EXPECT_EQ(TextPixelHeight(f, QString()), 0);
}

TEST(EscapeControlChars, CaretNotationExceptLineBreaks)
{
    EXPECT_EQ(EscapeControlChars(u"a\tb\x1b\r\nc"_s), u"a^Ib^[\r\nc"_s);
    EXPECT_EQ(EscapeControlChars(QString(QChar(u'\0')) + u"x"_s), u"^@x"_s);
}

} // namespace
