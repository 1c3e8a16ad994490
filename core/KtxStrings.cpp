/*
 * String helpers: format settings taken from a QLocale, a character set, numbered-token splitting,
 * integer and float parsing, trimming and escaping, padding by code points, number and size
 * formatting, and placeholder filling. The format settings live in one function-local static in
 * Current(), created from the default locale on first use; FormatSettings reads it,
 * SetFormatSettings replaces it, and TScopedFormatSettings replaces it for its own lifetime and
 * restores it afterwards. The number formatters fall back to that static's separators when given a
 * null QChar.
 */
#include "KtxStrings.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- settings

namespace {

// Qt's date format notation (M for months) to ours (m for months, n or m
// after h for minutes).
QString QtToOwnFormat(const QString &QtFormat)
{
    QString R;
    bool InQuote = false;
    for (qsizetype I = 0; I < QtFormat.size(); ++I) {
        const QChar Ch = QtFormat[I];
        // Quote characters and everything between them are copied unchanged, so quoted literals
        // keep Qt letters such as M.
        if (Ch == u'\'')
            InQuote = !InQuote;
        if (InQuote || Ch == u'\'') {
            R += Ch;
            continue;
        }
        switch (Ch.unicode()) {
        case u'M':
            R += u'm';
            break;
        case u'm':
            R += u'n';
            break;
        case u'H':
            R += u'h';
            break;
        case u'A':
        case u'a':
            // Both "A"/"a" and "AP"/"ap" become "ampm"; a following P is consumed with the A.
            R += u"ampm"_s;
            if (I + 1 < QtFormat.size() && (QtFormat[I + 1] == u'P' || QtFormat[I + 1] == u'p'))
                ++I;
            break;
        case u't': // time zone: not shown
            break;
        default:
            R += Ch;
        }
    }
    // Trimmed so a dropped time-zone letter leaves no stray blank at the ends.
    return R.trimmed();
}

// Returns the first character after a letter that is neither a letter nor a blank, ignoring quoted
// text: "dd.MM.yyyy" gives "."; formats without one give Fallback.
QChar FirstSeparator(const QString &Format, QChar Fallback)
{
    bool InQuote = false;
    bool SeenToken = false;
    for (QChar Ch : Format) {
        if (Ch == u'\'') {
            InQuote = !InQuote;
            continue;
        }
        if (InQuote)
            continue;
        if (Ch.isLetter())
            SeenToken = true;
        else if (SeenToken && Ch != u' ')
            return Ch;
    }
    return Fallback;
}

TFormatSettings &Current()
{
    // Created from the default QLocale on the first call; every accessor and TScopedFormatSettings
    // works on this one instance.
    static TFormatSettings Settings = TFormatSettings::FromLocale(QLocale());
    return Settings;
}

} // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale &Locale)
{
    TFormatSettings F;
    const QString Dec = Locale.decimalPoint();
    const QString Group = Locale.groupSeparator();
    // An empty decimal point becomes "." and an empty group separator a null QChar, which the
    // grouping code treats as no grouping.
    F.DecimalSeparator = Dec.isEmpty() ? u'.' : Dec.at(0);
    F.ThousandSeparator = Group.isEmpty() ? QChar() : Group.at(0);
    const QString ShortDate = Locale.dateFormat(QLocale::ShortFormat);
    F.ShortDateFormat = QtToOwnFormat(ShortDate);
    F.LongDateFormat = QtToOwnFormat(Locale.dateFormat(QLocale::LongFormat));
    F.ShortTimeFormat = QtToOwnFormat(Locale.timeFormat(QLocale::ShortFormat));
    F.LongTimeFormat = QtToOwnFormat(Locale.timeFormat(QLocale::LongFormat));
    // Separators are taken from Qt's own formats, before QtToOwnFormat, with "/" and ":" as
    // fallbacks.
    F.DateSeparator = FirstSeparator(ShortDate, u'/');
    F.TimeSeparator = FirstSeparator(Locale.timeFormat(QLocale::ShortFormat), u':');
    F.TimeAMString = Locale.amText();
    F.TimePMString = Locale.pmText();
    for (int M = 1; M <= 12; ++M) {
        F.ShortMonthNames << Locale.monthName(M, QLocale::ShortFormat);
        F.LongMonthNames << Locale.monthName(M, QLocale::LongFormat);
    }
    // QLocale numbers days from Monday 1 to Sunday 7, so starting at 7 puts Sunday first in both
    // name lists.
    for (int D : {7, 1, 2, 3, 4, 5, 6}) {
        F.ShortDayNames << Locale.dayName(D, QLocale::ShortFormat);
        F.LongDayNames << Locale.dayName(D, QLocale::LongFormat);
    }
    return F;
}

const TFormatSettings &FormatSettings()
{
    return Current();
}

void SetFormatSettings(const TFormatSettings &Settings)
{
    Current() = Settings;
}

// Saves a copy of the current settings before replacing them; nested scopes restore correctly only
// when destroyed in reverse order, and a SetFormatSettings call inside the scope is undone at its
// end.
TScopedFormatSettings::TScopedFormatSettings(const TFormatSettings &Settings) : FSaved(Current())
{
    Current() = Settings;
}

TScopedFormatSettings::~TScopedFormatSettings()
{
    Current() = FSaved;
}

// ---------------------------------------------------------------- char sets

TCharSet::TCharSet(std::initializer_list<char16_t> Chars)
{
    for (char16_t Ch : Chars)
        Include(QChar(Ch));
}

TCharSet TCharSet::Of(QStringView Chars)
{
    TCharSet Set;
    for (QChar Ch : Chars)
        Set.Include(Ch);
    return Set;
}

void TCharSet::Include(QChar Ch)
{
    // Code units of 256 and above are ignored, so a set never holds them.
    if (Ch.unicode() < 256)
        FBits.set(Ch.unicode());
}

const TCharSet WhitespaceChars{u'\t', u'\n', u'\r', u' '};

// ---------------------------------------------------------------- splitting

QString TokenAt(const QString &S, const QString &Sep, int N)
{
    // Tokens are numbered from 1; N below 1 gives an empty string.
    if (N < 1)
        return QString();
    // With no separator the whole text is token 1 and there is no other.
    if (Sep.isEmpty())
        return N == 1 ? S : QString();
    qsizetype Start = 0;
    // Skips N-1 separators; running out first means there is no token N, so "a,b,c" with "," gives
    // "b" for N 2 and empty for N 4.
    for (int Part = 1; Part < N; ++Part) {
        const qsizetype Pos = S.indexOf(Sep, Start);
        if (Pos < 0)
            return QString();
        Start = Pos + Sep.size();
    }
    const qsizetype End = S.indexOf(Sep, Start);
    return S.mid(Start, End < 0 ? -1 : End - Start);
}

int TokenCount(const QString &S, const QString &Sep)
{
    // An empty text has no tokens; with no separator a non-empty text is one token.
    if (S.isEmpty())
        return 0;
    if (Sep.isEmpty())
        return 1;
    // QString::count would count overlapping matches.
    int N = 1;
    // Each search starts after the end of the previous match, so "a,,b" counts 3 and "aaa" with
    // "aa" counts 2.
    for (qsizetype Pos = S.indexOf(Sep); Pos >= 0; Pos = S.indexOf(Sep, Pos + Sep.size()))
        ++N;
    return N;
}

int TokenInt(const QString &S, const QString &Sep, int N, int Default)
{
    // StrToIntDef accepts blanks in front, a sign and "$"/"0x" hexadecimal; a missing token gives
    // Default.
    return StrToIntDef(TokenAt(S, Sep, N), Default);
}

bool NextToken(QStringView &P, const QString &Sep, QString &Token, bool TrimIt)
{
    // Cleared first so a false result leaves Token empty.
    Token.clear();
    // An empty rest ends the iteration, so "a," yields only "a"; when no separator is found the
    // rest is the last token.
    if (Sep.isEmpty() || P.isEmpty())
        return false;
    const qsizetype Pos = P.indexOf(Sep);
    if (Pos < 0) {
        Token = P.toString();
        P = P.last(0);
    } else {
        Token = P.first(Pos).toString();
        P = P.sliced(Pos + Sep.size());
    }
    if (TrimIt)
        Token = Token.trimmed();
    return true;
}

QString SplitFirst(const QString &S, const QString &Sep, int Part)
{
    // Part 1 or less gives the text before the first separator (all of S if none); any higher Part
    // gives the text after it (empty if none).
    const qsizetype Pos = Sep.isEmpty() ? -1 : S.indexOf(Sep);
    if (Part <= 1)
        return Pos < 0 ? S : S.left(Pos);
    return Pos < 0 ? QString() : S.mid(Pos + Sep.size());
}

int StrToIntDef(QStringView S, int Default)
{
    qsizetype I = 0;
    // Only blanks are skipped in front, not tabs; characters after the digits make the text
    // invalid.
    while (I < S.size() && S[I] == u' ')
        ++I;
    bool Negative = false;
    if (I < S.size() && (S[I] == u'-' || S[I] == u'+'))
        Negative = S[I++] == u'-';
    int Base = 10;
    if (I < S.size() && S[I] == u'$') {
        Base = 16;
        ++I;
    } else if (I + 1 < S.size() && S[I] == u'0' && (S[I + 1] == u'x' || S[I + 1] == u'X')) {
        Base = 16;
        I += 2;
    }
    if (I >= S.size())
        return Default;
    // Hexadecimal takes any 32-bit pattern ("$FFFFFFFF" is -1).
    const qint64 Limit = Base == 16 ? 0xFFFFFFFFLL : qint64(std::numeric_limits<int>::max()) + 1;
    // The decimal limit is one above the maximum so "-2147483648" survives until the final range
    // check; "2147483648" passes here and fails there.
    qint64 Value = 0;
    for (; I < S.size(); ++I) {
        const char16_t C = S[I].unicode();
        int Digit = -1;
        if (C >= u'0' && C <= u'9')
            Digit = C - u'0';
        else if (C >= u'a' && C <= u'f')
            Digit = C - u'a' + 10;
        else if (C >= u'A' && C <= u'F')
            Digit = C - u'A' + 10;
        if (Digit < 0 || Digit >= Base)
            return Default;
        // Checking after every digit keeps Value below 16 * 0xFFFFFFFF + 16, far from qint64
        // overflow.
        Value = Value * Base + Digit;
        if (Value > Limit)
            return Default;
    }
    // The 32-bit pattern is read as signed before the sign is applied, so "$FFFFFFFF" is -1 and
    // "-$FFFFFFFF" is 1.
    if (Base == 16)
        Value = qint32(quint32(Value));
    if (Negative)
        Value = -Value;
    if (Value < std::numeric_limits<int>::min() || Value > std::numeric_limits<int>::max())
        return Default;
    return int(Value);
}

// ---------------------------------------------------------------- trimming

QString TrimChars(const QString &S, const TCharSet &Chars, bool Left, bool Right)
{
    qsizetype Start = 0;
    qsizetype End = S.size();
    // The right scan stops at Start, so a text made only of set characters gives an empty string.
    if (Left)
        while (Start < End && Chars.Contains(S[Start]))
            ++Start;
    if (Right)
        while (End > Start && Chars.Contains(S[End - 1]))
            --End;
    return S.mid(Start, End - Start);
}

QString TrimCharList(const QString &S, const QString &Chars, bool Left, bool Right)
{
    // Any character may be listed here, also those beyond a TCharSet.
    qsizetype Start = 0;
    qsizetype End = S.size();
    if (Left)
        while (Start < End && Chars.contains(S[Start]))
            ++Start;
    if (Right)
        while (End > Start && Chars.contains(S[End - 1]))
            --End;
    return S.mid(Start, End - Start);
}

QString DeleteChars(const QString &S, const TCharSet &Chars)
{
    if (Chars.IsEmpty())
        return S;
    QString R;
    R.reserve(S.size());
    for (QChar Ch : S)
        if (!Chars.Contains(Ch))
            R += Ch;
    return R;
}

QString CollapseRuns(const QString &S, TCharSet Chars, QChar Ch)
{
    // Chars is a copy, so including Ch leaves the caller's set alone; it also makes runs
    // containing Ch collapse.
    Chars.Include(Ch);
    QString R;
    R.reserve(S.size());
    for (qsizetype I = 0; I < S.size(); ++I) {
        if (!Chars.Contains(S[I])) {
            R += S[I];
            continue;
        }
        qsizetype J = I;
        while (J + 1 < S.size() && Chars.Contains(S[J + 1]))
            ++J;
        // A run of two or more becomes one Ch, while a single set character is kept as it is:
        // "a\t\tb" gives "a b" but "a\tb" stays.
        R += J > I ? Ch : S[I];
        I = J;
    }
    return R;
}

QString CleanMessage(const QString &S)
{
    // Ends are trimmed first, then inner whitespace runs of two or more become one blank.
    return CollapseRuns(TrimChars(S, WhitespaceChars), WhitespaceChars, u' ');
}

QString PrintableText(const QString &S, int MaxLength, QStringView Keep)
{
    QString out;
    out.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        const QChar c = S[i];
        // A valid surrogate pair is handled as one code point: kept, unless it is a format
        // character, which becomes \U and eight hex digits.
        if (c.isHighSurrogate() && i + 1 < S.size() && S[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, S[i + 1]);
            if (QChar::category(code) == QChar::Other_Format) {
                out += u"\\U"_s + QString::number(uint(code), 16).toUpper().rightJustified(8, u'0');
            } else {
                out += c;
                out += S[i + 1];
            }
            ++i;
            continue;
        }
        const char16_t u = c.unicode();
        // C0 and C1 controls, lone surrogates, format characters and line or paragraph separators
        // are escaped unless Keep lists them.
        const bool unsafe = u < 0x20 || (u >= 0x7F && u <= 0x9F) || c.isSurrogate()
            || c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
        if (!unsafe || Keep.contains(c))
            out += c;
        else if (u == u'\n')
            out += u"\\n"_s;
        else if (u == u'\r')
            out += u"\\r"_s;
        else if (u == u'\t')
            out += u"\\t"_s;
        else if (u <= 0xFF)
            out += u"\\x"_s + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else
            out += u"\\u"_s + QString::number(u, 16).toUpper().rightJustified(4, u'0');
    }
    // Cuts to MaxLength - 1 code units plus an ellipsis, so the result has at most MaxLength
    // units, moving back one when the cut would split a surrogate pair; MaxLength 0 or less means
    // no limit.
    if (MaxLength > 0 && out.size() > MaxLength) {
        qsizetype cut = MaxLength - 1;
        if (cut > 0 && out[cut - 1].isHighSurrogate())
            --cut;
        out = out.left(cut) + QChar(0x2026);
    }
    return out;
}

QString IncludeTrailingSlash(const QString &S)
{
    // An empty path stays empty rather than becoming "/".
    if (S.isEmpty() || S.endsWith(u'/'))
        return S;
    return S + u'/';
}

// ---------------------------------------------------------------- padding

int CodePointCount(QStringView S)
{
    int N = 0;
    // A surrogate pair counts once; an unpaired surrogate counts as one code point.
    for (qsizetype I = 0; I < S.size(); ++I, ++N)
        if (S[I].isHighSurrogate() && I + 1 < S.size() && S[I + 1].isLowSurrogate())
            ++I;
    return N;
}

namespace {

// UTF-16 offset of the code point with 0-based number Index.
qsizetype CodePointOffset(QStringView S, int Index)
{
    // Stops at the end of S, so an Index past the last code point gives S.size().
    qsizetype I = 0;
    for (int N = 0; N < Index && I < S.size(); ++N, ++I)
        if (S[I].isHighSurrogate() && I + 1 < S.size() && S[I + 1].isLowSurrogate())
            ++I;
    return I;
}

} // namespace

QString CharString(QChar Ch, int Count)
{
    // Zero or negative counts give an empty string, which the padding helpers rely on.
    return Count <= 0 ? QString() : QString(Count, Ch);
}

QString Spaces(int Count)
{
    return CharString(u' ', Count);
}

QString PadRight(const QString &S, int Len, QChar Ch)
{
    const int L = CodePointCount(S);
    if (L == Len)
        return S;
    // Longer text is cut to Len code points without splitting a pair; a negative Len gives an
    // empty string.
    if (L > Len)
        return S.left(CodePointOffset(S, qMax(Len, 0)));
    return S + CharString(Ch, Len - L);
}

QString PadLeft(const QString &S, int Len, QChar Ch)
{
    const int L = CodePointCount(S);
    if (L < Len)
        return CharString(Ch, Len - L) + S;
    // Longer text keeps its last Len code points, e.g. "12345" with Len 3 gives "345"; equal
    // length keeps all of S.
    return S.mid(CodePointOffset(S, L - qMax(Len, 0)));
}

QString ZeroPad(qint64 Value, int Width)
{
    // The sign stays in front of the zeros: -5 to width 3 is "-05".
    const QString Digits = QString::number(Value < 0 ? -quint64(Value) : quint64(Value));
    const QString Sign = Value < 0 ? u"-"_s : QString();
    return Sign + CharString(u'0', Width - int(Sign.size() + Digits.size())) + Digits;
}

// ---------------------------------------------------------------- numbers

namespace {

// Groups a run of decimal digits by three from the right.
QString Grouped(const QString &Digits, QChar ThouSep)
{
    if (ThouSep.isNull() || Digits.size() <= 3)
        return Digits;
    QString R;
    R.reserve(Digits.size() + Digits.size() / 3);
    // Lead is the size of the first, shorter group and a separator goes before each later group of
    // three: "1234567" has Lead 1 and gives "1,234,567", "123456" has Lead 0 and gives "123,456".
    const qsizetype Lead = Digits.size() % 3;
    for (qsizetype I = 0; I < Digits.size(); ++I) {
        if (I > 0 && (I - Lead) % 3 == 0)
            R += ThouSep;
        R += Digits[I];
    }
    return R;
}

} // namespace

QString FloatText(double Value, int Decimals, QChar DecSep, QChar ThouSep)
{
    if (!std::isfinite(Value))
        return std::isnan(Value) ? u"NAN"_s : (Value < 0 ? u"-INF"_s : u"INF"_s);
    // Decimals are clamped to 0..18 and the magnitude is formatted; the sign is added separately.
    Decimals = qBound(0, Decimals, 18);
    QString Fixed = QString::number(std::fabs(Value), 'f', Decimals);
    // The sign is kept only if a non-zero digit survives rounding, so -0.001 with 2 decimals gives
    // "0.00".
    const bool Negative = Value < 0 && Fixed.contains(QRegularExpression(u"[1-9]"_s));
    const qsizetype Point = Fixed.indexOf(u'.');
    const QString IntPart = Point < 0 ? Fixed : Fixed.left(Point);
    // A null DecSep falls back to the current settings; a null ThouSep is passed on and means no
    // grouping.
    const QChar Dec = DecSep.isNull() ? FormatSettings().DecimalSeparator : DecSep;
    QString R = Negative ? u"-"_s : QString();
    R += Grouped(IntPart, ThouSep);
    if (Point >= 0)
        R += Dec + Fixed.mid(Point + 1);
    return R;
}

QString FloatTextTrim(double Value, int Decimals, QChar DecSep, QChar ThouSep, bool EmptyOnZero)
{
    if (Value == 0 && EmptyOnZero)
        return QString();
    QString R = FloatText(Value, Decimals, DecSep, ThouSep);
    // Trailing zeros go only when there are decimals, so a whole number such as 100 keeps its
    // zeros; 2.50 becomes "2.5" and 2.00 becomes "2".
    if (Decimals > 0 && std::isfinite(Value)) {
        const QChar Dec = DecSep.isNull() ? FormatSettings().DecimalSeparator : DecSep;
        while (R.endsWith(u'0'))
            R.chop(1);
        if (R.endsWith(Dec))
            R.chop(1);
    }
    return R;
}

QString SizeText(qint64 Value, int Decimals, QChar DecSep, QChar ThouSep)
{
    const QChar Dec = DecSep.isNull() ? FormatSettings().DecimalSeparator : DecSep;
    const QChar Thou = ThouSep.isNull() ? FormatSettings().ThousandSeparator : ThouSep;
    const double V = std::fabs(double(Value));
    const double Sign = Value < 0 ? -1.0 : 1.0;
    static const struct {
        double Unit;
        const char16_t *Suffix;
    } Units[] = {{1099511627776.0, u" TB"}, {1073741824.0, u" GB"}, {1048576.0, u" MB"}, {1024.0, u" KB"}};
    // Units are tried largest first and the value must exceed one unit: 1536 gives "1.5 KB" with
    // one decimal, while exactly 1024 stays "1024 Bytes".
    for (const auto &U : Units)
        if (V / U.Unit > 1)
            return FloatTextTrim(Sign * V / U.Unit, Decimals, Dec, Thou, true) + QStringView(U.Suffix);
    // Values up to 1 KB are written as a byte count, 1 as "1 Byte" and 0 as "0 Bytes".
    return CountNoun(int(Value), u"Bytes"_s, u"Byte"_s, false);
}

QString GroupDigits(qint64 Value, QChar ThouSep, const QString &ZeroText)
{
    // Zero gives ZeroText; other values keep their sign in front of the grouped digits.
    if (Value == 0)
        return ZeroText;
    const QString Digits = QString::number(Value < 0 ? -quint64(Value) : quint64(Value));
    return (Value < 0 ? u"-"_s : QString()) + Grouped(Digits, ThouSep);
}

QString CountNoun(int Count, const QString &Plural, const QString &Singular, bool EmptyOnZero)
{
    // Only 1 takes the singular; 0 and negative counts take the plural, unless EmptyOnZero empties
    // 0.
    if (Count == 0 && EmptyOnZero)
        return QString();
    if (Count == 1)
        return u"1 "_s + Singular;
    return QString::number(Count) + u' ' + Plural;
}

double StrToFloatSep(const QString &S, QChar DecSep, double Default)
{
    const QChar Dec = DecSep.isNull() ? FormatSettings().DecimalSeparator : DecSep;
    QString T = S;
    // Only the first DecSep becomes "."; with "," both "1,5" and "1.5" give 1.5, while "1,234,5"
    // fails the pattern and gives Default.
    if (Dec != u'.') {
        const qsizetype Pos = T.indexOf(Dec);
        if (Pos >= 0)
            T[Pos] = u'.';
    }
    // Locale-independent form only: no grouping, no "inf" or "nan".
    static const QRegularExpression Number(u"^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"_s);
    if (!Number.match(T).hasMatch())
        return Default;
    bool Ok = false;
    // The pattern allows whitespace around the number, so the trimmed text is converted; a failed
    // conversion also gives Default.
    const double V = T.trimmed().toDouble(&Ok);
    return Ok ? V : Default;
}

QString BinText(qint64 Value, int Bits, int Group)
{
    // Bits is clamped to 0..64 and digits run from bit Bits-1 down to 0, so higher bits of Value
    // are left out.
    Bits = qBound(0, Bits, 64);
    QString R;
    R.reserve(Bits + Bits / qMax(Group, 1));
    for (int B = Bits - 1; B >= 0; --B)
        R += ((quint64(Value) >> B) & 1) != 0 ? u'1' : u'0';
    // Spaces go in from the right every Group digits: 5 with Bits 8 and Group 4 gives "0000 0101".
    if (Group > 1)
        for (qsizetype I = R.size() - Group; I > 1; I -= Group)
            R.insert(I, u' ');
    return R;
}

// ---------------------------------------------------------------- joining

QString JoinNonEmpty(const QString &A, const QString &B, const QString &Sep)
{
    // The separator appears only when both parts are non-empty.
    if (!A.isEmpty() && !B.isEmpty())
        return A + Sep + B;
    return A + B;
}

QString Enclose(const QString &Text, const QString &Prefix, const QString &Suffix, const QString &Alt)
{
    // Empty text gives Alt without Prefix or Suffix.
    return Text.isEmpty() ? Alt : Prefix + Text + Suffix;
}

// ---------------------------------------------------------------- placeholders

QString FillPlaceholders(const QString &Template, const QStringList &Values)
{
    QString S = Template;
    qsizetype Start = 0; // 0-based
    const QLocale Locale;
    // Scanning stops once fewer than three characters remain from Start.
    while (Start <= S.size() - 3) {
        // A "{" at or after Start always wins; "((" is searched only when no "{" remains, and a
        // "{" without a later "}" ends all filling.
        qsizetype I = S.indexOf(u'{', Start);
        qsizetype End; // one past the placeholder
        QString Name;
        if (I >= 0) {
            // In a run of opening braces the last one starts the placeholder, so "{{1}" keeps one
            // "{" in front of the value.
            while (I + 1 < S.size() && S[I + 1] == u'{')
                ++I;
            const qsizetype Close = S.indexOf(u'}', I + 1);
            if (Close < 0)
                break;
            Name = S.mid(I + 1, Close - I - 1);
            End = Close + 1;
        } else {
            I = S.indexOf(u"(("_s, Start);
            if (I < 0)
                break;
            while (I + 2 < S.size() && S[I + 2] == u'(')
                ++I;
            const qsizetype Close = S.indexOf(u"))"_s, I + 2);
            if (Close < 0)
                break;
            Name = S.mid(I + 2, Close - I - 2);
            End = Close + 2;
        }

        bool IsNumber = false;
        const int N = Name.toInt(&IsNumber);
        const QString *Value = nullptr;
        QString KeyText;
        // A number from 1 to Values.size() picks that value; any other name, out-of-range numbers
        // included, matches the key of a "key=value" entry case-insensitively, first match wins:
        // "{2}" with {"a","b"} gives "b", "{User}" with {"user=x"} gives "x".
        if (IsNumber && N >= 1 && N <= Values.size()) {
            Value = &Values[N - 1];
        } else {
            const QString LowerName = Locale.toLower(Name);
            for (const QString &V : Values) {
                const qsizetype Eq = V.indexOf(u'=');
                if (Eq >= 0 && Locale.toLower(V.left(Eq)) == LowerName) {
                    KeyText = V.mid(Eq + 1);
                    Value = &KeyText;
                    break;
                }
            }
        }
        if (Value) {
            // Scanning resumes after the inserted value, so it is never searched for placeholders;
            // an unknown placeholder is skipped and left in the text.
            S.replace(I, End - I, *Value);
            Start = I + Value->size();
        } else {
            Start = End;
        }
    }
    return S;
}

QString FillPlaceholder(const QString &Template, const QString &Value)
{
    // The single value answers {1} and ((1)), and also a named placeholder if the value itself has
    // the form key=value.
    return FillPlaceholders(Template, QStringList{Value});
}

int VarToInt(const QVariant &V)
{
    // Only these four integer types are converted; every other type, such as strings or 64-bit
    // integers, gives 0.
    switch (V.typeId()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
        return V.toInt();
    default:
        return 0;
    }
}
