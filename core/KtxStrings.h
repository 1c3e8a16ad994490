#pragma once

// Shared text helpers: splitting, trimming, padding, number and size texts,
// conditional joins and placeholder filling. Plain functions; they never
// raise for ordinary input. Positions in texts count from 1 where a function
// takes one. A separator argument of QChar() means the user's separator.

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <bitset>
#include <initializer_list>

// The user's number and date conventions, read from QLocale at first use.
// Tests inject fixed ones (TScopedFormatSettings) so no result depends on
// the machine's locale.
struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("m/d/yyyy"); // in FormatDateTimeEx notation
    QString LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    QString ShortTimeFormat = QStringLiteral("h:nn ampm");
    QString LongTimeFormat = QStringLiteral("h:nn:ss ampm");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QStringList ShortMonthNames; // 12 entries, January first
    QStringList LongMonthNames;
    QStringList ShortDayNames; // 7 entries, Sunday first
    QStringList LongDayNames;

    static TFormatSettings FromLocale(const QLocale &Locale);
};

// The process-wide settings (QLocale() on first use unless replaced).
const TFormatSettings &FormatSettings();
void SetFormatSettings(const TFormatSettings &Settings);

// Replaces the process-wide settings for the lifetime of the object.
class TScopedFormatSettings {
public:
    explicit TScopedFormatSettings(const TFormatSettings &Settings);
    explicit TScopedFormatSettings(const QLocale &Locale) : TScopedFormatSettings(TFormatSettings::FromLocale(Locale)) {}
    ~TScopedFormatSettings();
    TScopedFormatSettings(const TScopedFormatSettings &) = delete;
    TScopedFormatSettings &operator=(const TScopedFormatSettings &) = delete;

private:
    TFormatSettings FSaved;
};

// A set of characters with codes 0 to 255; higher characters never belong.
class TCharSet {
public:
    TCharSet() = default;
    TCharSet(std::initializer_list<char16_t> Chars);
    static TCharSet Of(QStringView Chars);
    bool Contains(QChar Ch) const { return Ch.unicode() < 256 && FBits.test(Ch.unicode()); }
    void Include(QChar Ch);
    bool IsEmpty() const { return FBits.none(); }

private:
    std::bitset<256> FBits;
};

// tab, line feed, carriage return, blank
extern const TCharSet WhitespaceChars;

// --- splitting ---
QString TokenAt(const QString &S, const QString &Sep, int N);
int TokenCount(const QString &S, const QString &Sep);
int TokenInt(const QString &S, const QString &Sep, int N, int Default);
// P is the rest of the text still to split; it shrinks with every token. A
// separator at the very end yields no empty last part.
bool NextToken(QStringView &P, const QString &Sep, QString &Token, bool TrimIt);
QString SplitFirst(const QString &S, const QString &Sep, int Part);

// Decimal or "$" / "0x" hexadecimal integer, optional sign, leading blanks
// allowed; Default when S is not one or does not fit 32 bits.
int StrToIntDef(QStringView S, int Default);

// --- trimming and cleaning ---
QString TrimChars(const QString &S, const TCharSet &Chars, bool Left = true, bool Right = true);
QString TrimCharList(const QString &S, const QString &Chars, bool Left = true, bool Right = true);
QString DeleteChars(const QString &S, const TCharSet &Chars);
QString CollapseRuns(const QString &S, TCharSet Chars, QChar Ch);
// A message on one line for dialogs and logs: outer whitespace trimmed, runs
// of whitespace made one blank.
QString CleanMessage(const QString &S);
// Outside text (from a server, a certificate, a file name) made safe to show
// to a person: control characters, line and paragraph separators, invisible
// format characters (bidirectional overrides, zero-width characters) and
// broken surrogates are written visibly as "\n", "\t", "\xNN" or "\uNNNN",
// except those in Keep; then, when MaxLength > 0, cut to MaxLength
// characters with "…" at the end. Nothing in the result can start a new
// line, move the cursor or reorder what follows it.
QString PrintableText(const QString &S, int MaxLength = 0, QStringView Keep = {});
QString IncludeTrailingSlash(const QString &S);

// --- padding and repetition ---
int CodePointCount(QStringView S);
QString CharString(QChar Ch, int Count);
QString Spaces(int Count);
QString PadRight(const QString &S, int Len, QChar Ch = u' ');
QString PadLeft(const QString &S, int Len, QChar Ch = u' ');
QString ZeroPad(qint64 Value, int Width);

// --- numbers and sizes ---
// ThouSep QChar() means no grouping here; DecSep QChar() the user's separator.
QString FloatText(double Value, int Decimals, QChar DecSep = QChar(), QChar ThouSep = QChar());
QString FloatTextTrim(double Value, int Decimals, QChar DecSep = QChar(), QChar ThouSep = QChar(),
                      bool EmptyOnZero = false);
// "1,5 KB", "3,5 GB", "1 Byte"; both separators QChar() = the user's.
QString SizeText(qint64 Value, int Decimals, QChar DecSep = QChar(), QChar ThouSep = QChar());
QString GroupDigits(qint64 Value, QChar ThouSep, const QString &ZeroText);
QString CountNoun(int Count, const QString &Plural, const QString &Singular, bool EmptyOnZero);
double StrToFloatSep(const QString &S, QChar DecSep, double Default);
QString BinText(qint64 Value, int Bits, int Group);

// --- choosing and joining ---
inline int IfThenInt(bool Cond, int A, int B) { return Cond ? A : B; }
inline QString IfThenStr(bool Cond, const QString &A, const QString &B) { return Cond ? A : B; }
QString JoinNonEmpty(const QString &A, const QString &B, const QString &Sep);
QString Enclose(const QString &Text, const QString &Prefix, const QString &Suffix, const QString &Alt = QString());

// --- placeholders and variants ---
// Replaces {n} and ((n)) by Values[n-1], and {key} / ((key)) by the text of
// the first value "key=text".
QString FillPlaceholders(const QString &Template, const QStringList &Values);
QString FillPlaceholder(const QString &Template, const QString &Value);
int VarToInt(const QVariant &V);
