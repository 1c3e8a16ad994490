/*
 * Formats and converts TDateTime, a double counting days from 1899-12-30 with the time of day in
 * its fraction. Decode splits a value into a QDate and milliseconds since midnight, and Encode is
 * its inverse. FormatDateTimeEx first turns the ISO week-date tokens into quoted numbers.
 * FormatInto then walks the format, where c, ddddd, dddddd, t and tt pull in the locale formats
 * from FormatSettings() through FormatNested at a bounded depth. DateTimeText picks which part of
 * the value a format shows, and the Qt conversions go through local time.
 */
#include "KtxDateTime.h"

#include "KtxStrings.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MSecsPerDay = 86400000;
const QDate Epoch(1899, 12, 30);

struct TParts {
    QDate Date;
    int MSecs = 0; // since midnight
};

// The date is the whole days; the time is the magnitude of the fraction, so
// a negative value still has a positive time of day.
TParts Decode(TDateTime Value)
{
    // trunc rounds toward zero. So -1.25 gives Days -1 and a quarter day, which is 1899-12-29
    // 06:00.
    double Days = std::trunc(Value);
    qint64 MSecs = std::llround(std::fabs(Value - Days) * double(MSecsPerDay));
    // Rounding can reach a full day: 0.99999999999 gives 86400000 ms, which becomes the next day
    // at midnight.
    if (MSecs >= MSecsPerDay) {
        MSecs -= MSecsPerDay;
        Days += 1;
    }
    TParts P;
    P.Date = Epoch.addDays(qint64(Days));
    P.MSecs = int(MSecs);
    return P;
}

// Before the epoch the time still counts forward from the date's midnight,
// so it is subtracted from the negative day number.
TDateTime Encode(const QDate &Date, int MSecs)
{
    // For 1899-12-29 06:00, Days is -1 and Time is 0.25, giving -1.25, which Decode maps back.
    const double Days = double(Epoch.daysTo(Date));
    const double Time = double(MSecs) / double(MSecsPerDay);
    return Days < 0 ? Days - Time : Days + Time;
}

// Length of the run of Ch (either case) starting at I.
qsizetype RunLength(const QString &S, qsizetype I)
{
    // The match ignores case and the result is at least 1. For example, "DdD" gives 3.
    const QChar Lower = S[I].toLower();
    qsizetype N = 1;
    while (I + N < S.size() && S[I + N].toLower() == Lower)
        ++N;
    return N;
}

// Index one past the closing quote of the quoted text starting at I (the end
// of S for an unterminated quote).
qsizetype SkipQuoted(const QString &S, qsizetype I)
{
    // The closing quote must be the same character as the opening one.
    const qsizetype Close = S.indexOf(S[I], I + 1);
    return Close < 0 ? S.size() : Close + 1;
}

// Replaces the ISO week-date tokens by their numbers in double quotes.
QString ExpandIsoTokens(const QString &Format, const QDate &Date)
{
    int IsoYear = 0;
    // The ISO year can differ from the calendar year near New Year. For example, 2021-01-01 is in
    // week 53 of 2020.
    const int Week = Date.weekNumber(&IsoYear);
    QString R;
    for (qsizetype I = 0; I < Format.size();) {
        const QChar Ch = Format[I];
        if (Ch == u'"' || Ch == u'\'') {
            // Quoted text keeps its quotes, so FormatInto treats it as literal later.
            const qsizetype End = SkipQuoted(Format, I);
            R += QStringView(Format).sliced(I, End - I);
            I = End;
            continue;
        }
        const char16_t L = Ch.toLower().unicode();
        if (L != u'e' && L != u'w' && L != u'i' && L != u'f') {
            R += Ch;
            ++I;
            continue;
        }
        // Longest token first; a longer run is several tokens.
        const qsizetype Max = L == u'e' ? 1 : L == u'w' ? 2 : L == u'i' ? 4 : 3;
        // For example, "WWW" is read as WW then W. I, III and IIII all give the full ISO year, and
        // only II gives two digits.
        const qsizetype N = qMin(RunLength(Format, I), Max);
        QString Number;
        switch (L) {
        case u'e':
            Number = QString::number(Date.dayOfWeek());
            break;
        case u'w':
            Number = N == 2 ? ZeroPad(Week, 2) : QString::number(Week);
            break;
        case u'i':
            Number = N == 2 ? ZeroPad(IsoYear % 100, 2) : QString::number(IsoYear);
            break;
        case u'f':
            // The run length is the width passed to ZeroPad, so F, FF and FFF pad the day of the
            // year differently.
            Number = ZeroPad(Date.dayOfYear(), int(N));
            break;
        }
        // The number is written in double quotes, so the second pass copies it as literal text.
        R += u'"' + Number + u'"';
        I += N;
    }
    return R;
}

// Whether the format shows a 12-hour clock.
bool HasAmPm(const QString &Format)
{
    for (qsizetype I = 0; I < Format.size(); ++I) {
        const QChar Ch = Format[I];
        if (Ch == u'"' || Ch == u'\'') {
            I = SkipQuoted(Format, I) - 1;
            continue;
        }
        const QStringView Rest = QStringView(Format).sliced(I);
        // Any of these outside quotes switches every hour in this format to the 12-hour clock.
        if (Rest.startsWith(u"am/pm", Qt::CaseInsensitive) || Rest.startsWith(u"a/p", Qt::CaseInsensitive) ||
            Rest.startsWith(u"ampm", Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Declared ahead because FormatInto and FormatNested call each other.
void FormatInto(QString &R, const QString &Format, const TParts &P, int Depth);

// The locale formats nested by c, ddddd, dddddd, t and tt.
void FormatNested(QString &R, const QString &Format, const TParts &P, int Depth)
{
    // The top call has depth 0. A c pulls ShortDateFormat in at depth 1, and a c inside that one
    // is formatted at depth 2. Any nesting token at depth 2 outputs nothing.
    if (Depth < 2) // a locale format never nests further; guard against loops
        FormatInto(R, Format, P, Depth + 1);
}

void FormatInto(QString &R, const QString &Format, const TParts &P, int Depth)
{
    const TFormatSettings &FS = FormatSettings();
    // Computed per format, so a nested locale format decides its own clock.
    const bool Clock12 = HasAmPm(Format);
    const int MSecs = P.MSecs;
    // For example, 45296789 ms gives 12:34:56.789.
    const int Hour = MSecs / 3600000;
    const int Minute = MSecs / 60000 % 60;
    const int Second = MSecs / 1000 % 60;
    const int MSec = MSecs % 1000;
    // Remembers the last letter token, so an m after h means minutes. Separators such as ':' do
    // not reset it, but any other letter does.
    char16_t LastToken = 0;

    for (qsizetype I = 0; I < Format.size();) {
        const QChar Ch = Format[I];
        const QStringView Rest = QStringView(Format).sliced(I);
        if (Ch == u'"' || Ch == u'\'') {
            // Here the quotes are dropped. An unterminated quote takes the rest of the format as
            // text.
            const qsizetype Close = Format.indexOf(Ch, I + 1);
            const qsizetype End = Close < 0 ? Format.size() : Close;
            R += QStringView(Format).sliced(I + 1, End - I - 1);
            I = End + 1;
            continue;
        }
        if (Ch == u'/') {
            R += FS.DateSeparator;
            ++I;
            continue;
        }
        if (Ch == u':') {
            R += FS.TimeSeparator;
            ++I;
            continue;
        }
        const char16_t L = Ch.toLower().unicode();
        if (L == u'a') {
            const bool Pm = Hour >= 12;
            if (Rest.startsWith(u"am/pm", Qt::CaseInsensitive)) {
                // Keeps the case as written: "AM/PM" at 14:00 gives "PM", taken from the part
                // after the slash.
                R += Pm ? Rest.sliced(3, 2) : Rest.first(2);
                I += 5;
            } else if (Rest.startsWith(u"a/p", Qt::CaseInsensitive)) {
                R += Pm ? Rest[2] : Rest[0];
                I += 3;
            } else if (Rest.startsWith(u"ampm", Qt::CaseInsensitive)) {
                R += Pm ? FS.TimePMString : FS.TimeAMString;
                I += 4;
            } else {
                // An a that starts none of the three forms is copied as a letter.
                R += Ch;
                ++I;
            }
            continue;
        }
        const qsizetype Run = RunLength(Format, I);
        qsizetype Used = Run;
        switch (L) {
        case u'c':
            Used = 1;
            FormatNested(R, FS.ShortDateFormat, P, Depth);
            // c adds the long time only when the time is not midnight.
            if (MSecs != 0) {
                R += u' ';
                FormatNested(R, FS.LongTimeFormat, P, Depth);
            }
            break;
        case u'd':
            Used = qMin<qsizetype>(Run, 6);
            switch (Used) {
            case 1:
                R += QString::number(P.Date.day());
                break;
            case 2:
                R += ZeroPad(P.Date.day(), 2);
                break;
            case 3:
                // % 7 maps Sunday (7) to 0, so the name lists start with Sunday.
                R += FS.ShortDayNames.value(P.Date.dayOfWeek() % 7);
                break;
            case 4:
                R += FS.LongDayNames.value(P.Date.dayOfWeek() % 7);
                break;
            case 5:
                FormatNested(R, FS.ShortDateFormat, P, Depth);
                break;
            default:
                FormatNested(R, FS.LongDateFormat, P, Depth);
            }
            break;
        case u'm':
            Used = qMin<qsizetype>(Run, 4);
            // Only m or mm directly after an h token mean minutes; mmm still gives a month name.
            if (LastToken == u'h' && Used <= 2)
                R += Used == 2 ? ZeroPad(Minute, 2) : QString::number(Minute);
            else if (Used == 1)
                R += QString::number(P.Date.month());
            else if (Used == 2)
                R += ZeroPad(P.Date.month(), 2);
            else if (Used == 3)
                R += FS.ShortMonthNames.value(P.Date.month() - 1);
            else
                R += FS.LongMonthNames.value(P.Date.month() - 1);
            break;
        case u'y':
            // y and yy both give two digits, so 2024 gives "24".
            if (Run <= 2) {
                R += ZeroPad(P.Date.year() % 100, 2);
            } else {
                // yyy through yyyy give the four-digit year. A fifth y starts a new two-digit
                // token.
                Used = qMin<qsizetype>(Run, 4);
                R += ZeroPad(P.Date.year(), 4);
            }
            break;
        case u'h': {
            Used = qMin<qsizetype>(Run, 2);
            int H = Hour;
            if (Clock12) {
                // 0 shows as 12 and 13 shows as 1.
                H %= 12;
                if (H == 0)
                    H = 12;
            }
            R += Used == 2 ? ZeroPad(H, 2) : QString::number(H);
            break;
        }
        case u'n':
            Used = qMin<qsizetype>(Run, 2);
            R += Used == 2 ? ZeroPad(Minute, 2) : QString::number(Minute);
            break;
        case u's':
            Used = qMin<qsizetype>(Run, 2);
            R += Used == 2 ? ZeroPad(Second, 2) : QString::number(Second);
            break;
        case u'z':
            Used = Run >= 3 ? 3 : 1;
            R += Used == 3 ? ZeroPad(MSec, 3) : QString::number(MSec);
            break;
        case u't':
            Used = qMin<qsizetype>(Run, 2);
            FormatNested(R, Used == 2 ? FS.LongTimeFormat : FS.ShortTimeFormat, P, Depth);
            break;
        default:
            // Letters that are not tokens, and other characters, are copied one at a time.
            Used = 1;
            R += Ch;
            break;
        }
        if (Ch.isLetter())
            LastToken = L;
        I += Used;
    }
}

} // namespace

QString FormatDateTimeEx(const QString &Format, TDateTime Value)
{
    const TParts P = Decode(Value);
    QString R;
    // ISO tokens are replaced only in the outer format, not in the locale formats that c, ddddd or
    // t pull in.
    FormatInto(R, ExpandIsoTokens(Format, P.Date), P, 0);
    return R;
}

QString DateTimeText(const QString &Format, const QString &EmptyText, TDateTime Value)
{
    // Quoted text is literal, so it does not count; the ISO tokens count as
    // date tokens.
    bool HasDate = false;
    bool HasTime = false;
    const QString F = Format.toLower();
    for (qsizetype I = 0; I < F.size(); ++I) {
        const QChar Ch = F[I];
        if (Ch == u'"' || Ch == u'\'') {
            I = SkipQuoted(F, I) - 1;
            continue;
        }
        // c d e m y w i f count as date tokens, and a h n p s t z count as time tokens.
        if (QStringView(u"cdemywif").contains(Ch)) {
            HasDate = true;
        } else if (QStringView(u"ahnpstz").contains(Ch)) {
            HasTime = true;
            if ((Ch == u'a' || Ch == u'p') && I + 1 < F.size() && F[I + 1] == u'm')
                ++I; // the m of "am" / "pm" is no month
        }
    }
    if (!HasDate && !HasTime)
        return EmptyText;
    TDateTime Taken = Value;
    // For example, with 45000.75 a format "hh:nn" shows 0.75 (18:00), while a date-only format
    // shows 45000.
    if (!HasTime)
        Taken = std::trunc(Value);
    else if (!HasDate)
        Taken = Value - std::trunc(Value);
    // So a time-only format at exactly midnight, or a date-only format on day 0, gives EmptyText.
    if (Taken == 0)
        return EmptyText;
    return FormatDateTimeEx(Format, Taken);
}

QString DurationText(TDateTime Value)
{
    // A negative span gets no day prefix and, with its fraction below zero, takes the millisecond
    // format. Decode then shows the size of the fraction.
    const double Days = std::trunc(Value);
    const double Fraction = Value - Days;
    QString R;
    if (Days > 0)
        R = QString::number(qint64(Days)) + u':';
    // Compared in whole milliseconds: 60 s computed as a day fraction lies a
    // hair below 1/1440 and would otherwise show its milliseconds.
    if (Fraction > 0 && std::llround(Fraction * double(MSecsPerDay)) >= 60000)
        R += FormatDateTimeEx(u"hh:nn:ss"_s, Fraction);
    else
        R += FormatDateTimeEx(u"hh:nn:ss.zzz"_s, Fraction);
    return R;
}

TDateTime DateTimeFromQt(const QDateTime &Value)
{
    if (!Value.isValid())
        return 0;
    // Converted to local time first, so a UTC input gives the local wall-clock time.
    const QDateTime Local = Value.toLocalTime();
    return Encode(Local.date(), Local.time().msecsSinceStartOfDay());
}

QDateTime DateTimeToQt(TDateTime Value)
{
    const TParts P = Decode(Value);
    return QDateTime(P.Date, QTime::fromMSecsSinceStartOfDay(P.MSecs));
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MSec)
{
    const QDate Date(Year, Month, Day);
    const QTime Time(Hour, Minute, Second, MSec);
    // For example, 30 February or hour 24 gives 0, the same value as 1899-12-30 at midnight.
    if (!Date.isValid() || !Time.isValid())
        return 0;
    // Straight arithmetic: a wall-clock time in a daylight-saving gap stays
    // what was asked for.
    return Encode(Date, Time.msecsSinceStartOfDay());
}
