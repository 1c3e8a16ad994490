#include "ListParser.h"

#include <QTimeZone>

#include <array>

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

QList<TToken> Tokens(QStringView Line)
{
    QList<TToken> tokens;
    qsizetype i = 0;
    const qsizetype n = Line.size();
    while (i < n) {
        while (i < n && Line[i].isSpace())
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !Line[i].isSpace())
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

int MonthOf(QStringView S)
{
    static const std::array<const char16_t *, 12> Names = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                                           u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    if (S.size() < 3)
        return 0;
    const QStringView head = S.first(3);
    for (int i = 0; i < 12; ++i)
        if (head.compare(QStringView(Names[size_t(i)]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// "HH:MM" or "HH:MM:SS"
bool ParseClock(QStringView S, QTime &Time)
{
    const qsizetype c1 = S.indexOf(u':');
    if (c1 <= 0)
        return false;
    const qsizetype c2 = S.indexOf(u':', c1 + 1);
    const QStringView h = S.first(c1);
    const QStringView m = c2 < 0 ? S.mid(c1 + 1) : S.mid(c1 + 1, c2 - c1 - 1);
    const QStringView s = c2 < 0 ? QStringView() : S.mid(c2 + 1);
    if (!AllDigits(h) || !AllDigits(m) || h.size() > 2 || m.size() != 2 || (c2 >= 0 && (!AllDigits(s) || s.size() != 2)))
        return false;
    Time = QTime(h.toInt(), m.toInt(), s.isEmpty() ? 0 : s.toInt());
    return Time.isValid();
}

void SetTime(TListItem &Item, const QDate &Date, const QTime &Time, bool HasTime)
{
    Item.HasTime = HasTime;
    Item.Timestamp = HasTime ? UtcToLocalDateTime(QDateTime(Date, Time, Qt::UTC)) : LocalDateTime(Date, QTime(0, 0));
}

// Month, day and either a year or a clock, given as three tokens in the
// order the listing uses.
bool ListDate(int Month, QStringView Day, QStringView YearOrTime, const QDateTime &NowUtc, TListItem &Item)
{
    if (Month == 0 || !AllDigits(Day) || Day.size() > 2)
        return false;
    const int day = Day.toInt();
    QTime time;
    if (AllDigits(YearOrTime) && YearOrTime.size() == 4) {
        const QDate date(YearOrTime.toInt(), Month, day);
        if (!date.isValid())
            return false;
        SetTime(Item, date, QTime(), false);
        return true;
    }
    if (!ParseClock(YearOrTime, time))
        return false;
    // Recent files carry no year: the latest such date that is not in the future
    // (two days of slack for clocks and zones).
    const QDate today = NowUtc.date();
    int year = today.year();
    QDate date(year, Month, day);
    if (!date.isValid() || date > today.addDays(2)) {
        --year;
        date = QDate(year, Month, day);
    }
    if (!date.isValid()) // 29 February of a year that has none
        return false;
    SetTime(Item, date, time, true);
    return true;
}

TFtpFileType UnixType(QChar C)
{
    switch (C.unicode()) {
    case u'-':
        return ftFile;
    case u'd':
        return ftFolder;
    case u'l':
        return ftSymlink;
    default:
        return ftOther;
    }
}

bool ParseUnix(QStringView Line, const QList<TToken> &T, const QDateTime &NowUtc, TListItem &Item)
{
    auto tok = [&](qsizetype i) { return Line.mid(T[i].Start, T[i].End - T[i].Start); };
    const QStringView perms = tok(0);
    if (perms.size() < 10 || !QStringView(u"-dlbcpsDn").contains(perms[0]))
        return false;
    // The date is the first place where a month (or an ISO date) follows a
    // size; owner and group may be missing or numeric, so search for it.
    for (qsizetype m = 2; m + 1 < T.size(); ++m) {
        TListItem item;
        qsizetype last = -1;
        if (const QStringView iso = tok(m); iso.size() == 10 && iso[4] == u'-' && iso[7] == u'-') {
            // --time-style=long-iso: "2020-01-02 12:34"
            const QDate date = QDate::fromString(iso.toString(), u"yyyy-MM-dd"_s);
            QTime time;
            if (!date.isValid() || !ParseClock(tok(m + 1), time))
                continue;
            SetTime(item, date, time, true);
            last = m + 1;
        } else if (m + 2 < T.size() && MonthOf(tok(m)) && tok(m).size() == 3) {
            if (!ListDate(MonthOf(tok(m)), tok(m + 1), tok(m + 2), NowUtc, item))
                continue;
            last = m + 2;
        } else if (m + 2 < T.size() && MonthOf(tok(m + 1)) && tok(m + 1).size() == 3 && AllDigits(tok(m))) {
            // Day before month, as some European servers list.
            if (!ListDate(MonthOf(tok(m + 1)), tok(m), tok(m + 2), NowUtc, item))
                continue;
            last = m + 2;
        } else {
            continue;
        }
        item.FileType = UnixType(perms[0]);
        if (item.FileType == ftOther && tok(m - 1).size() > 0 && tok(m - 2).endsWith(u',')) {
            item.Size = 0; // device: "major, minor" instead of a size
        } else if (!ToSize(tok(m - 1), item.Size)) {
            continue;
        }
        // The name is everything after the one blank that ends the date.
        const qsizetype nameStart = T[last].End + 1;
        if (nameStart > Line.size())
            return false;
        QStringView name = Line.mid(nameStart);
        if (item.FileType == ftSymlink) {
            const qsizetype arrow = name.indexOf(u" -> ");
            if (arrow >= 0)
                name = name.first(arrow);
        }
        item.Name = name.toString();
        Item = item;
        return true;
    }
    return false;
}

// "01-02-20  03:04PM  <DIR>  name" or "12-16-2026  15:04  1234 name"
bool ParseDos(QStringView Line, const QList<TToken> &T, TListItem &Item)
{
    if (T.size() < 4)
        return false;
    auto tok = [&](qsizetype i) { return Line.mid(T[i].Start, T[i].End - T[i].Start); };
    const QStringView d = tok(0);
    const QChar sep = d.size() >= 8 ? d[2] : QChar();
    if ((sep != u'-' && sep != u'/') || d[5] != sep)
        return false;
    const QStringView mm = d.first(2), dd = d.mid(3, 2), yy = d.mid(6);
    if (!AllDigits(mm) || !AllDigits(dd) || !AllDigits(yy) || (yy.size() != 2 && yy.size() != 4))
        return false;
    int year = yy.toInt();
    if (yy.size() == 2)
        year += year < 70 ? 2000 : 1900;
    const QDate date(year, mm.toInt(), dd.toInt());
    if (!date.isValid())
        return false;

    QStringView clock = tok(1);
    bool pm = false, am = false;
    if (clock.endsWith(u"PM", Qt::CaseInsensitive))
        pm = true;
    else if (clock.endsWith(u"AM", Qt::CaseInsensitive))
        am = true;
    if (am || pm)
        clock.chop(2);
    QTime time;
    if (!ParseClock(clock, time))
        return false;
    if (am || pm) {
        int h = time.hour();
        if (h < 1 || h > 12)
            return false;
        h = h % 12 + (pm ? 12 : 0);
        time = QTime(h, time.minute(), time.second());
    }

    TListItem item;
    const QStringView what = tok(2);
    if (what.compare(u"<DIR>", Qt::CaseInsensitive) == 0)
        item.FileType = ftFolder;
    else if (!ToSize(what, item.Size))
        return false;
    // After the size column comes one blank, then the name.
    const qsizetype nameStart = T[2].End + 1;
    if (T[3].Start < nameStart)
        return false;
    // IIS pads "<DIR>" with blanks up to the name column: take from the next token.
    item.Name = Line.mid(item.FileType == ftFolder ? T[3].Start : nameStart).toString();
    SetTime(item, date, time, true);
    Item = item;
    return true;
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

bool ParseMlsdLine(QStringView Line, TListItem &Item)
{
    // Facts end with "; " (the blank starts the name); a line without facts
    // is just " name".
    const qsizetype blank = Line.indexOf(u' ');
    if (blank < 0)
        return false;
    const QStringView facts = Line.first(blank);
    TListItem item;
    item.Name = Line.mid(blank + 1).toString();
    bool typed = false;
    for (QStringView fact : facts.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = fact.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QStringView key = fact.first(eq);
        const QStringView value = fact.mid(eq + 1);
        if (key.compare(u"type", Qt::CaseInsensitive) == 0) {
            typed = true;
            if (value.compare(u"file", Qt::CaseInsensitive) == 0)
                item.FileType = ftFile;
            else if (value.compare(u"dir", Qt::CaseInsensitive) == 0 || value.compare(u"cdir", Qt::CaseInsensitive) == 0
                     || value.compare(u"pdir", Qt::CaseInsensitive) == 0)
                item.FileType = ftFolder;
            else if (value.startsWith(u"OS.unix=slink", Qt::CaseInsensitive)
                     || value.startsWith(u"OS.unix=symlink", Qt::CaseInsensitive))
                item.FileType = ftSymlink;
            else
                item.FileType = ftOther;
        } else if (key.compare(u"size", Qt::CaseInsensitive) == 0 || key.compare(u"sizd", Qt::CaseInsensitive) == 0) {
            qint64 size = 0;
            if (ToSize(value, size))
                item.Size = size;
        } else if (key.compare(u"modify", Qt::CaseInsensitive) == 0 && value.size() >= 14
                   && AllDigits(value.first(14))) {
            const QDate date(value.first(4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt());
            QTime time(value.mid(8, 2).toInt(), value.mid(10, 2).toInt(), value.mid(12, 2).toInt());
            if (value.size() > 15 && value[14] == u'.') {
                const QStringView frac = value.mid(15, 3);
                if (AllDigits(frac))
                    time = time.addMSecs(frac.toInt() * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1));
            }
            if (date.isValid() && time.isValid())
                SetTime(item, date, time, true);
        }
    }
    if (!typed && facts.isEmpty() && item.Name.isEmpty())
        return false;
    Item = item;
    return true;
}

bool ParseListLine(QStringView Line, const QDateTime &NowUtc, TListItem &Item)
{
    const QList<TToken> tokens = Tokens(Line);
    if (tokens.size() < 4)
        return false;
    if (Line[tokens[0].Start].isDigit())
        return ParseDos(Line, tokens, Item);
    return ParseUnix(Line, tokens, NowUtc, Item);
}

QList<TListItem> ParseListing(QStringView Text, bool Mlsd, const QDateTime &NowUtc)
{
    QList<TListItem> items;
    for (QStringView line : Text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        TListItem item;
        if (Mlsd ? ParseMlsdLine(line, item) : ParseListLine(line, NowUtc, item))
            items.append(std::move(item));
    }
    return items;
}
