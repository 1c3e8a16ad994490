#include "ListParser.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QDate DateTimeEpoch(1899, 12, 30);

TDateTime LocalDateTime(const QDate &Date, const QTime &Time)
{
    return double(DateTimeEpoch.daysTo(Date)) + Time.msecsSinceStartOfDay() / 86400000.0;
}

struct TToken {
    qsizetype Start;
    qsizetype End; // one past the last character
};

// Blank-separated fields. Only blanks and tabs separate: other Unicode spaces
// belong to names.
QList<TToken> Tokens(QStringView Line)
{
    QList<TToken> tokens;
    qsizetype i = 0;
    const qsizetype n = Line.size();
    auto blank = [&](qsizetype k) { return Line[k] == u' ' || Line[k] == u'\t'; };
    while (i < n) {
        while (i < n && blank(i))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !blank(i))
            ++i;
        tokens.append({start, i});
    }
    return tokens;
}

bool AllDigits(QStringView S)
{
    if (S.isEmpty())
        return false;
    for (QChar c : S)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// A non-negative number of up to 18 digits, so it always fits 64 bits.
bool ToSize(QStringView S, qint64 &Value)
{
    if (!AllDigits(S) || S.size() > 18)
        return false;
    Value = S.toLongLong();
    return true;
}

// "9,730" or "1.234.567" (groups of three digits) as DOS listings print sizes.
bool ToGroupedSize(QStringView S, qint64 &Value)
{
    if (ToSize(S, Value))
        return true;
    QString digits;
    const QList<QStringView> groups = S.split(S.contains(u',') ? u',' : u'.');
    if (groups.size() < 2)
        return false;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView g = groups[i];
        if (!AllDigits(g) || (i == 0 ? g.size() > 3 : g.size() != 3))
            return false;
        digits += g;
    }
    return ToSize(digits, Value);
}

// "9.0M", "1.2K", "3G", "33.5k": sizes some servers round to a unit (of 1024).
bool ToUnitSize(QStringView S, qint64 &Value)
{
    if (S.size() < 2)
        return false;
    QStringView number = S;
    if (number.endsWith(u'B') || number.endsWith(u'b'))
        number.chop(1);
    if (number.isEmpty())
        return false;
    int power = 0;
    switch (number.back().toUpper().unicode()) {
    case u'K': power = 1; break;
    case u'M': power = 2; break;
    case u'G': power = 3; break;
    case u'T': power = 4; break;
    default: return false;
    }
    number.chop(1);
    const qsizetype dot = number.indexOf(u'.');
    const QStringView whole = dot < 0 ? number : number.first(dot);
    const QStringView frac = dot < 0 ? QStringView() : number.mid(dot + 1);
    if (!AllDigits(whole) || whole.size() > 6 || (dot >= 0 && (!AllDigits(frac) || frac.size() > 3)))
        return false;
    const double value = number.toDouble() * std::pow(1024.0, power);
    Value = qint64(std::floor(value));
    return true;
}

// Month names as "ls" prints them in the locales servers run in; compared
// without a trailing "." or ",".
struct TMonthName {
    const char16_t *Name;
    int Month;
};
const TMonthName MonthNames[] = {
    // English
    {u"jan", 1}, {u"feb", 2}, {u"mar", 3}, {u"apr", 4}, {u"may", 5}, {u"jun", 6}, {u"jul", 7}, {u"aug", 8},
    {u"sep", 9}, {u"oct", 10}, {u"nov", 11}, {u"dec", 12}, {u"sept", 9}, {u"june", 6}, {u"july", 7},
    {u"january", 1}, {u"february", 2}, {u"march", 3}, {u"april", 4}, {u"august", 8}, {u"september", 9},
    {u"october", 10}, {u"november", 11}, {u"december", 12},
    // German (also Austrian "Jän")
    {u"jän", 1}, {u"mär", 3}, {u"mrz", 3}, {u"märz", 3}, {u"mai", 5}, {u"juni", 6}, {u"juli", 7}, {u"okt", 10},
    {u"dez", 12},
    // French
    {u"janv", 1}, {u"févr", 2}, {u"fév", 2}, {u"mars", 3}, {u"avr", 4}, {u"juin", 6}, {u"juil", 7},
    {u"août", 8}, {u"aoû", 8}, {u"déc", 12},
    // Spanish, Italian, Portuguese
    {u"ene", 1}, {u"abr", 4}, {u"ago", 8}, {u"dic", 12}, {u"gen", 1}, {u"mag", 5}, {u"giu", 6}, {u"lug", 7},
    {u"set", 9}, {u"ott", 10}, {u"fev", 2}, {u"out", 10},
    // Dutch, Scandinavian
    {u"mrt", 3}, {u"mei", 5}, {u"maj", 5}, {u"des", 12},
    // Hungarian
    {u"febr", 2}, {u"márc", 3}, {u"ápr", 4}, {u"máj", 5}, {u"jún", 6}, {u"júl", 7}, {u"szept", 9},
    // Russian
    {u"янв", 1}, {u"фев", 2}, {u"мар", 3}, {u"апр", 4}, {u"май", 5}, {u"мая", 5}, {u"июн", 6}, {u"июл", 7},
    {u"авг", 8}, {u"сен", 9}, {u"окт", 10}, {u"ноя", 11}, {u"дек", 12},
};

QStringView StripTrailing(QStringView S, QStringView Chars)
{
    while (!S.isEmpty() && Chars.contains(S.back()))
        S.chop(1);
    return S;
}

// Digits followed by one of Suffixes ("10月", "24日", "2023年"); the number or -1.
int NumberWithSuffix(QStringView S, QStringView Suffixes)
{
    if (S.size() < 2 || !Suffixes.contains(S.back()) || !AllDigits(S.chopped(1)) || S.size() > 5)
        return -1;
    return S.chopped(1).toInt();
}

// A month name or an East Asian "10月" / "10월"; 0 when S is none.
int MonthOf(QStringView S)
{
    const int asian = NumberWithSuffix(S, u"月월");
    if (asian >= 1 && asian <= 12)
        return asian;
    const QStringView name = StripTrailing(S, u".,");
    if (name.size() < 3 || name.size() > 9)
        return 0;
    for (const TMonthName &m : MonthNames)
        if (name.compare(QStringView(m.Name), Qt::CaseInsensitive) == 0)
            return m.Month;
    return 0;
}

// A day of the month: "5", "05", "5." (German), "5," or "5日".
int DayOf(QStringView S)
{
    const int asian = NumberWithSuffix(S, u"日일");
    if (asian >= 0)
        return asian >= 1 && asian <= 31 ? asian : 0;
    S = StripTrailing(S, u".,");
    if (!AllDigits(S) || S.size() > 2)
        return 0;
    const int day = S.toInt();
    return day >= 1 && day <= 31 ? day : 0;
}

// A four-digit year, also "2023年" / "2023년".
int YearOf(QStringView S)
{
    const int asian = NumberWithSuffix(S, u"年년");
    if (asian >= 1000)
        return asian;
    S = StripTrailing(S, u",");
    return AllDigits(S) && S.size() == 4 ? S.toInt() : 0;
}

// "HH:MM" or "HH:MM:SS", also "HH:MM:SS.fraction" (ls --full-time). "24:00"
// is midnight at the end of the day: NextDay is set then.
bool ParseClock(QStringView S, QTime &Time, bool *NextDay = nullptr)
{
    S = StripTrailing(S, u",");
    const qsizetype c1 = S.indexOf(u':');
    if (c1 <= 0)
        return false;
    const qsizetype c2 = S.indexOf(u':', c1 + 1);
    const QStringView h = S.first(c1);
    const QStringView m = c2 < 0 ? S.mid(c1 + 1) : S.mid(c1 + 1, c2 - c1 - 1);
    QStringView s = c2 < 0 ? QStringView() : S.mid(c2 + 1);
    int msec = 0;
    if (const qsizetype dot = s.indexOf(u'.'); dot >= 0) {
        const QStringView frac = s.mid(dot + 1);
        if (!AllDigits(frac))
            return false;
        msec = frac.first(qMin<qsizetype>(3, frac.size())).toString().leftJustified(3, u'0').toInt();
        s = s.first(dot);
    }
    if (!AllDigits(h) || !AllDigits(m) || h.size() > 2 || m.size() != 2 || (c2 >= 0 && (!AllDigits(s) || s.size() != 2)))
        return false;
    if (h.toInt() == 24 && m.toInt() == 0 && (s.isEmpty() || s.toInt() == 0) && NextDay) {
        *NextDay = true;
        Time = QTime(0, 0);
        return true;
    }
    Time = QTime(h.toInt(), m.toInt(), s.isEmpty() ? 0 : s.toInt(), msec);
    return Time.isValid();
}

void SetTime(TListItem &Item, const QDate &Date, const QTime &Time, bool HasTime)
{
    Item.HasTime = HasTime;
    Item.Timestamp = HasTime ? UtcToLocalDateTime(QDateTime(Date, Time, Qt::UTC))
                             : LocalDateTime(Date, QTime(0, 0));
}

// The year of a year-less recent date: the latest such date that is not in the
// future (two days of slack for clocks and zones). Invalid for 29 February of a
// year that has none.
QDate RecentDate(int Month, int Day, const QDateTime &NowUtc)
{
    const QDate today = NowUtc.date();
    QDate date(today.year(), Month, Day);
    if (!date.isValid() || date > today.addDays(2))
        date = QDate(today.year() - 1, Month, Day);
    return date;
}

// "7月15日", "10月24日", "2023年10月31日" (and the Korean suffixes) as one
// token; Year stays 0 when it is not part of it.
bool CjkDate(QStringView S, int &Year, int &Month, int &Day)
{
    Year = 0;
    int values[3] = {0, 0, 0};
    const char16_t *const suffixes[3] = {u"年년", u"月월", u"日일"};
    int part = 0;
    qsizetype start = 0;
    bool any = false;
    for (qsizetype i = 0; i < S.size(); ++i) {
        if (S[i].isDigit())
            continue;
        while (part < 3 && !QStringView(suffixes[part]).contains(S[i]))
            ++part;
        if (part >= 3 || !AllDigits(S.mid(start, i - start)) || i - start > 4)
            return false;
        values[part++] = S.mid(start, i - start).toInt();
        start = i + 1;
        any = true;
    }
    if (!any || start != S.size() || values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31)
        return false;
    Year = values[0];
    Month = values[1];
    Day = values[2];
    return true;
}

// Month and day, then a year or a clock. Returns the item's time into Item.
bool MonthDayThen(int Month, int Day, QStringView YearOrTime, const QDateTime &NowUtc, TListItem &Item)
{
    if (Month == 0 || Day == 0)
        return false;
    if (const int year = YearOf(YearOrTime)) {
        const QDate date(year, Month, Day);
        if (!date.isValid())
            return false;
        SetTime(Item, date, QTime(), false);
        return true;
    }
    QTime time;
    bool nextDay = false;
    // "18.00": the clock of Italian listings
    QString clock = YearOrTime.toString();
    if (clock.size() >= 4 && clock.size() <= 5 && clock[clock.size() - 3] == u'.')
        clock[clock.size() - 3] = u':';
    if (!ParseClock(clock, time, &nextDay))
        return false;
    QDate date = RecentDate(Month, Day, NowUtc);
    if (!date.isValid())
        return false;
    SetTime(Item, nextDay ? date.addDays(1) : date, time, true);
    return true;
}

// One-token numeric dates: "2020-01-02", "2020/01/02", "2004.07.15",
// "24-04-2003", "01-jun-99", and the year-less "09-26".
bool NumericDate(QStringView S, const QDateTime &NowUtc, QDate &Date, bool &HasYear)
{
    QChar sep;
    for (QChar c : {QChar(u'-'), QChar(u'/'), QChar(u'.')})
        if (S.count(c) >= 1) {
            sep = c;
            break;
        }
    if (sep.isNull())
        return false;
    const QList<QStringView> p = S.split(sep);
    HasYear = p.size() == 3;
    if (p.size() == 2 && sep == u'-' && AllDigits(p[0]) && AllDigits(p[1]) && p[0].size() <= 2 && p[1].size() <= 2) {
        Date = RecentDate(p[0].toInt(), p[1].toInt(), NowUtc);
        return Date.isValid();
    }
    if (p.size() != 3)
        return false;
    if (AllDigits(p[0]) && p[0].size() == 4 && AllDigits(p[1]) && AllDigits(p[2]) && p[1].size() <= 2
        && p[2].size() <= 2) {
        Date = QDate(p[0].toInt(), p[1].toInt(), p[2].toInt());
        return Date.isValid();
    }
    if (!AllDigits(p[0]) || p[0].size() > 2 || (p[2].size() != 2 && p[2].size() != 4) || !AllDigits(p[2]))
        return false;
    int year = p[2].toInt();
    if (p[2].size() == 2)
        year += year < 70 ? 2000 : 1900;
    if (const int month = MonthOf(p[1]); month > 0 && !AllDigits(p[1])) {
        Date = QDate(year, month, p[0].toInt());
        return Date.isValid();
    }
    if (!AllDigits(p[1]) || p[1].size() > 2)
        return false;
    // Day first when the first part cannot be a month (or dots are used), US order otherwise.
    const int a = p[0].toInt(), b = p[1].toInt();
    Date = (a > 12 || sep == u'.') ? QDate(year, b, a) : QDate(year, a, b);
    return Date.isValid();
}

TFtpFileType UnixType(QChar C)
{
    switch (C.unicode()) {
    case u'-':
    case u'f': // some Windows servers
    case u'a': // append-only (Plan 9)
        return ftFile;
    case u'd':
        return ftFolder;
    case u'l':
        return ftSymlink;
    default:
        return ftOther;
    }
}

bool UnixPermissions(QStringView P)
{
    if (P.isEmpty() || !QStringView(u"-dlbcpsDnfa").contains(P[0]))
        return false;
    if (P.size() < 7)
        return false;
    const qsizetype n = qMin<qsizetype>(P.size(), 10);
    for (qsizetype i = 1; i < n; ++i)
        if (!QStringView(u"-rwxsStTlLAEC").contains(P[i]))
            return false;
    return true;
}

class TUnixLine {
public:
    TUnixLine(QStringView Line, const QList<TToken> &Tokens, const QDateTime &NowUtc) : L(Line), T(Tokens), Now(NowUtc) {}

    TLineKind Parse(TListItem &Item)
    {
        qsizetype first = 1;
        TFtpFileType type;
        if (UnixPermissions(Tok(0))) {
            type = UnixType(Tok(0)[0]);
        } else if (Tok(0).size() == 1 && T.size() > 1 && Tok(1).startsWith(u'[')
                   && QStringView(u"-d").contains(Tok(0)[0])) {
            type = Tok(0)[0] == u'd' ? ftFolder : ftFile; // "d [RWCEAFMS] owner ..."
            first = 2;
        } else {
            return lkUnknown;
        }
        // The date is the first place where a date follows a size; owner and
        // group may be missing, numeric or hold blanks, so search for it.
        // Numeric month-day forms are tried only when nothing else fits.
        for (bool numeric : {false, true}) {
            for (qsizetype m = first + 1; m < T.size(); ++m) {
                TListItem item;
                item.FileType = type;
                qsizetype last = -1;
                if (!DateAt(m, numeric, item, last) || !SizeBefore(m, first, item))
                    continue;
                if (!NameAfter(m, last, item))
                    return lkUnknown;
                if (first == 2) // NetWare pads the date to a column
                    item.Name = item.Name.trimmed();
                Item = item;
                return lkEntry;
            }
        }
        return lkUnknown;
    }

private:
    QStringView Tok(qsizetype I) const { return L.mid(T[I].Start, T[I].End - T[I].Start); }

    bool DateAt(qsizetype m, bool Numeric, TListItem &Item, qsizetype &Last)
    {
        Padded = false;
        const qsizetype n = T.size();
        if (!Numeric) {
            // "Dec 16 21:35", "Jan 02  2020", "Dez 24  2023", "10月 24日 12:34"
            if (m + 2 < n && MonthOf(Tok(m)) && MonthDayThen(MonthOf(Tok(m)), DayOf(Tok(m + 1)), Tok(m + 2), Now, Item)) {
                Last = m + 2;
                VShellTime(Item, Last);
                return true;
            }
            // "05 Apr 2023", "26. Juli, 20:10", "23 май 2011"
            if (m + 2 < n && DayOf(Tok(m)) && MonthOf(Tok(m + 1))
                && MonthDayThen(MonthOf(Tok(m + 1)), DayOf(Tok(m)), Tok(m + 2), Now, Item)) {
                Last = m + 2;
                return true;
            }
            // "7月15日 18:00", "2023年10月31日"
            if (int y, mo, d; CjkDate(Tok(m), y, mo, d)) {
                if (y == 0 && m + 1 < n && MonthDayThen(mo, d, Tok(m + 1), Now, Item)) {
                    Last = m + 1;
                    return true;
                }
                if (y == 0 || !QDate(y, mo, d).isValid())
                    return false;
                SetTime(Item, QDate(y, mo, d), QTime(), false);
                Last = m;
                return true;
            }
            // "2005년 1월 6일" (year first)
            if (m + 2 < n && YearOf(Tok(m)) && NumberWithSuffix(Tok(m), u"年년") > 0 && MonthOf(Tok(m + 1))
                && DayOf(Tok(m + 2))) {
                const QDate date(YearOf(Tok(m)), MonthOf(Tok(m + 1)), DayOf(Tok(m + 2)));
                if (!date.isValid())
                    return false;
                SetTime(Item, date, QTime(), false);
                Last = m + 2;
                return true;
            }
            // "2020-01-02 12:34", "2020-01-02 12:34:56.123456789 +0200", "1999/10/12 17:12", "2004.07.15"
            QDate date;
            bool hasYear = false;
            if (NumericDate(Tok(m), Now, date, hasYear) && hasYear) {
                Last = m;
                Padded = true;
                QTime time;
                if (m + 1 < n && ParseClock(Tok(m + 1), time)) {
                    Last = m + 1;
                    QDateTime when(date, time, Qt::UTC);
                    if (m + 2 < n && ZoneOffset(Tok(m + 2), when))
                        Last = m + 2;
                    Item.HasTime = true;
                    Item.Timestamp = UtcToLocalDateTime(when);
                    Padded = false;
                } else {
                    SetTime(Item, date, QTime(), false);
                }
                return true;
            }
            return false;
        }
        // "3 29 03:26" (month, day), "09-26 2000", "09-26 13:45"
        QDate date;
        bool hasYear = false;
        if (m + 1 < n && NumericDate(Tok(m), Now, date, hasYear) && !hasYear) {
            if (!MonthDayThen(date.month(), date.day(), Tok(m + 1), Now, Item))
                return false;
            Last = m + 1;
            return true;
        }
        if (m + 2 < n && AllDigits(Tok(m)) && Tok(m).size() <= 2 && Tok(m).toInt() >= 1 && Tok(m).toInt() <= 12
            && MonthDayThen(Tok(m).toInt(), DayOf(Tok(m + 1)), Tok(m + 2), Now, Item)) {
            Last = m + 2;
            return true;
        }
        return false;
    }

    // "Oct 08, 2002 09:47": a year and then a clock, marked by the comma.
    void VShellTime(TListItem &Item, qsizetype &Last)
    {
        QTime time;
        if (!Tok(Last - 1).endsWith(u',') || Item.HasTime || Last + 1 >= T.size() || !ParseClock(Tok(Last + 1), time))
            return;
        const QDate date = DateTimeEpoch.addDays(qint64(Item.Timestamp));
        SetTime(Item, date, time, true);
        ++Last;
    }

    // "+0200" after an ISO time: the time is local to that zone.
    static bool ZoneOffset(QStringView S, QDateTime &When)
    {
        if (S.size() != 5 || (S[0] != u'+' && S[0] != u'-') || !AllDigits(S.mid(1)))
            return false;
        const int seconds = (S.mid(1, 2).toInt() * 60 + S.mid(3, 2).toInt()) * 60 * (S[0] == u'-' ? -1 : 1);
        When = When.addSecs(-seconds);
        return true;
    }

    bool SizeBefore(qsizetype m, qsizetype First, TListItem &Item)
    {
        if (m - 1 < First)
            return false;
        const QStringView s = Tok(m - 1);
        if (Item.FileType == ftOther) {
            // Devices list "major, minor" (or "major,minor") instead of a size.
            if ((m - 2 >= First && Tok(m - 2).endsWith(u',') && AllDigits(Tok(m - 2).chopped(1)) && AllDigits(s))
                || (s.count(u',') == 1 && AllDigits(s.first(s.indexOf(u','))) && AllDigits(s.mid(s.indexOf(u',') + 1)))) {
                Item.Size = 0;
                return true;
            }
        }
        if (ToSize(s, Item.Size) || ToUnitSize(s, Item.Size))
            return true;
        // "ftpadmin125435904": a long group name runs into a wide size.
        qsizetype digits = 0;
        while (digits < s.size() && s[s.size() - 1 - digits].isDigit())
            ++digits;
        return m - 2 >= First && digits > 0 && digits < s.size() && s[s.size() - 1 - digits].isLetter()
            && ToSize(s.last(digits), Item.Size);
    }

    // The name is everything after the one blank that ends the date. A year
    // written left-aligned in the time column ("Feb 18 2005  name") is
    // followed by a second blank of padding.
    bool NameAfter(qsizetype m, qsizetype Last, TListItem &Item)
    {
        qsizetype start = T[Last].End + 1;
        if (start > L.size())
            return false;
        if (Last == m + 2 && !Item.HasTime && T[Last].Start - T[m + 1].End == 1 && start < L.size()
            && L[start] == u' ' && start + 1 < L.size())
            ++start;
        // A lone numeric date ("2004.07.15") has no known column width.
        if (Padded && Last + 1 < T.size())
            start = T[Last + 1].Start;
        QStringView name = L.mid(start);
        if (Item.FileType == ftSymlink) {
            const qsizetype arrow = name.indexOf(u" -> ");
            if (arrow >= 0)
                name = name.first(arrow);
        }
        if (name.trimmed().isEmpty())
            return false;
        Item.Name = name.toString();
        return true;
    }

    QStringView L;
    bool Padded = false; // the date is a lone numeric token: blanks after it are padding
    const QList<TToken> &T;
    const QDateTime &Now;
};

// "01-02-20  03:04PM  <DIR>  name", "12-16-2026  15:04  1234 name",
// "2002-09-02  19:06   9,730 name"
TLineKind ParseDos(QStringView Line, const QList<TToken> &T, TListItem &Item)
{
    if (T.size() < 4)
        return lkUnknown;
    auto tok = [&](qsizetype i) { return Line.mid(T[i].Start, T[i].End - T[i].Start); };
    const QStringView d = tok(0);
    QDate date;
    if (d.size() == 10 && (d[4] == u'-' || d[4] == u'/') && d[7] == d[4]) {
        if (!AllDigits(d.first(4)) || !AllDigits(d.mid(5, 2)) || !AllDigits(d.mid(8, 2)))
            return lkUnknown;
        date = QDate(d.first(4).toInt(), d.mid(5, 2).toInt(), d.mid(8, 2).toInt());
    } else {
        const QChar sep = d.size() >= 8 ? d[2] : QChar();
        if ((sep != u'-' && sep != u'/') || d[5] != sep)
            return lkUnknown;
        const QStringView mm = d.first(2), dd = d.mid(3, 2), yy = d.mid(6);
        if (!AllDigits(mm) || !AllDigits(dd) || !AllDigits(yy) || (yy.size() != 2 && yy.size() != 4))
            return lkUnknown;
        int year = yy.toInt();
        if (yy.size() == 2)
            year += year < 70 ? 2000 : 1900;
        date = QDate(year, mm.toInt(), dd.toInt());
    }
    if (!date.isValid())
        return lkUnknown;

    QStringView clock = tok(1);
    qsizetype next = 2;
    bool pm = false, am = false;
    if (clock.endsWith(u"PM", Qt::CaseInsensitive))
        pm = true;
    else if (clock.endsWith(u"AM", Qt::CaseInsensitive))
        am = true;
    if (am || pm) {
        clock.chop(2);
    } else if (tok(2).compare(u"PM", Qt::CaseInsensitive) == 0 || tok(2).compare(u"AM", Qt::CaseInsensitive) == 0) {
        pm = tok(2).compare(u"PM", Qt::CaseInsensitive) == 0;
        am = !pm;
        next = 3;
    }
    QTime time;
    if (!ParseClock(clock, time) || T.size() < next + 2)
        return lkUnknown;
    if (am || pm) {
        int h = time.hour();
        if (h < 1 || h > 12)
            return lkUnknown;
        h = h % 12 + (pm ? 12 : 0);
        time = QTime(h, time.minute(), time.second());
    }

    TListItem item;
    const QStringView what = tok(next);
    qsizetype nameStart;
    if (what.compare(u"<DIR>", Qt::CaseInsensitive) == 0) {
        item.FileType = ftFolder;
        // IIS pads "<DIR>" with blanks up to the name column: take from the next token.
        nameStart = T[next + 1].Start;
    } else if (ToGroupedSize(what, item.Size)) {
        // After the size column comes one blank, then the name.
        nameStart = T[next].End + 1;
    } else {
        return lkUnknown;
    }
    item.Name = Line.mid(nameStart).toString();
    SetTime(item, date, time, true);
    Item = item;
    return lkEntry;
}

// "+i8388621.48594,m825718503,r,s280,\tdjb.html" (EPLF): comma-separated
// facts, a tab, the name.
TLineKind ParseEplf(QStringView Line, TListItem &Item)
{
    const qsizetype tab = Line.indexOf(u'\t');
    if (!Line.startsWith(u'+') || tab < 0 || tab + 1 >= Line.size())
        return lkUnknown;
    TListItem item;
    item.FileType = ftOther;
    bool dir = false, file = false;
    for (QStringView fact : Line.mid(1, tab - 1).split(u',', Qt::SkipEmptyParts)) {
        switch (fact[0].unicode()) {
        case u'/':
            dir = true;
            break;
        case u'r':
            file = true;
            break;
        case u's':
            if (!ToSize(fact.mid(1), item.Size))
                return lkUnknown;
            break;
        case u'm':
            if (!AllDigits(fact.mid(1)) || fact.size() > 12)
                return lkUnknown;
            item.HasTime = true;
            item.Timestamp = UtcToLocalDateTime(QDateTime::fromSecsSinceEpoch(fact.mid(1).toLongLong(), Qt::UTC));
            break;
        default:
            break;
        }
    }
    item.FileType = dir ? ftFolder : file ? ftFile : ftOther;
    item.Name = Line.mid(tab + 1).toString();
    Item = item;
    return lkEntry;
}

// "total 48", "insgesamt 48", "合計 48": the block count ls prints first.
bool IsTotalLine(QStringView Line, const QList<TToken> &T)
{
    if (T.size() != 2)
        return false;
    const QStringView word = Line.mid(T[0].Start, T[0].End - T[0].Start);
    const QStringView count = Line.mid(T[1].Start, T[1].End - T[1].Start);
    for (QChar c : word)
        if (c.isDigit())
            return false;
    qint64 ignored = 0;
    return word != u"-" && (ToSize(count, ignored) || ToUnitSize(count, ignored));
}

} // namespace

TDateTime UtcToLocalDateTime(const QDateTime &Utc)
{
    const QDateTime local = Utc.toLocalTime();
    return LocalDateTime(local.date(), local.time());
}

TDateTime UnixToDateTime(double Seconds)
{
    return Seconds / 86400.0 + 25569.0;
}

TLineKind ParseMlsdLine(QStringView Line, TListItem &Item)
{
    // Fact values hold neither blanks nor tabs, so the facts end at the first
    // of them; that one character separates them from the name. A line
    // without facts is just " name".
    qsizetype sep = 0;
    while (sep < Line.size() && Line[sep] != u' ' && Line[sep] != u'\t')
        ++sep;
    if (sep >= Line.size() - 1)
        return Line.trimmed().isEmpty() ? lkNoise : lkUnknown;
    const QStringView facts = Line.first(sep);
    TListItem item;
    item.Name = Line.mid(sep + 1).toString();
    for (QStringView fact : facts.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = fact.indexOf(u'=');
        if (eq <= 0)
            return lkUnknown;
        const QStringView key = fact.first(eq);
        const QStringView value = fact.mid(eq + 1);
        if (key.compare(u"type", Qt::CaseInsensitive) == 0) {
            if (value.compare(u"file", Qt::CaseInsensitive) == 0)
                item.FileType = ftFile;
            else if (value.compare(u"dir", Qt::CaseInsensitive) == 0)
                item.FileType = ftFolder;
            // The folder itself and its parent, whatever name the server gives them.
            else if (value.compare(u"cdir", Qt::CaseInsensitive) == 0 || value.compare(u"pdir", Qt::CaseInsensitive) == 0)
                return lkNoise;
            else if (value.startsWith(u"OS.unix=slink", Qt::CaseInsensitive)
                     || value.startsWith(u"OS.unix=symlink", Qt::CaseInsensitive))
                item.FileType = ftSymlink;
            else
                item.FileType = ftOther;
        } else if (key.compare(u"size", Qt::CaseInsensitive) == 0 || key.compare(u"sizd", Qt::CaseInsensitive) == 0) {
            if (!ToSize(value, item.Size))
                return lkUnknown;
        } else if (key.compare(u"modify", Qt::CaseInsensitive) == 0) {
            if (value.size() < 14 || !AllDigits(value.first(14)))
                return lkUnknown;
            const QDate date(value.first(4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt());
            QTime time(value.mid(8, 2).toInt(), value.mid(10, 2).toInt(), value.mid(12, 2).toInt());
            if (value.size() > 15 && value[14] == u'.') {
                const QStringView frac = value.mid(15, 3);
                if (AllDigits(frac))
                    time = time.addMSecs(frac.toInt() * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1));
            }
            if (!date.isValid() || !time.isValid())
                return lkUnknown;
            SetTime(item, date, time, true);
        }
    }
    if (item.Name.isEmpty())
        return lkUnknown;
    Item = item;
    return lkEntry;
}

TLineKind ParseListLine(QStringView Line, const QDateTime &NowUtc, TListItem &Item)
{
    const QList<TToken> tokens = Tokens(Line);
    if (tokens.isEmpty())
        return lkNoise;
    if (IsTotalLine(Line, tokens))
        return lkNoise;
    if (Line.startsWith(u'+'))
        return ParseEplf(Line, Item);
    const QStringView first = Line.mid(tokens[0].Start, tokens[0].End - tokens[0].Start);
    // Some servers answer LIST with MLSD facts.
    if (first.contains(u'=') && first.contains(u';') && tokens[0].Start == 0)
        return ParseMlsdLine(Line, Item);
    if (tokens.size() < 4)
        return lkUnknown;
    if (first[0].isDigit())
        return ParseDos(Line, tokens, Item);
    return TUnixLine(Line, tokens, NowUtc).Parse(Item);
}

TListing ParseListing(QStringView Text, bool Mlsd, const QDateTime &NowUtc)
{
    TListing listing;
    for (QStringView line : Text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        TListItem item;
        switch (Mlsd ? ParseMlsdLine(line, item) : ParseListLine(line, NowUtc, item)) {
        case lkEntry:
            listing.Items.append(std::move(item));
            break;
        case lkUnknown:
            listing.Unknown.append(line.toString());
            break;
        case lkNoise:
            break;
        }
    }
    return listing;
}
