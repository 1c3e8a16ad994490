#include "ListParserFields.h"

using namespace Qt::StringLiterals;

namespace {

using namespace ListFields;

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

} // namespace

TLineKind ListFields::ParseUnixLine(QStringView Line, const QList<TToken> &Tokens, const QDateTime &NowUtc,
                                    TListItem &Item)
{
    return TUnixLine(Line, Tokens, NowUtc).Parse(Item);
}
