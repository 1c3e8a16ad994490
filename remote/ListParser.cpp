/*
 * Turns the text of an FTP directory listing into TListItem entries. ParseListing splits the text
 * into lines, drops a trailing CR and hands each line either to ParseMlsdLine or to ParseListLine.
 * ParseListLine splits the line on blanks and tabs, then picks a parser: blank and "total" lines
 * are noise, a leading "+" means EPLF, MLSD facts in the first token go to the MLSD parser, a
 * leading digit means DOS, and anything else goes to ParseUnixLine. Lines that no parser accepts
 * are kept word for word in Unknown. Times end up as TDateTime days since DateTimeEpoch in local
 * time.
 */
#include "ListParser.h"
#include "ListParserFields.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace ListFields {

// Whole days from DateTimeEpoch plus the time of day as a fraction of 86,400,000 ms, so 12:00 adds
// 0.5. No zone conversion is done here; Date and Time are taken as they are.
TDateTime LocalDateTime(const QDate &Date, const QTime &Time)
{
    return double(DateTimeEpoch.daysTo(Date)) + Time.msecsSinceStartOfDay() / 86400000.0;
}

// Each token holds the start offset and the end offset (exclusive) of one run of non-blank
// characters, where only space and tab count as blanks. For " a  bc" the tokens are {1,2} and
// {4,6}. The offsets point into the line, so a caller can take the rest of the line, spacing
// included, as a name.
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

// An empty string answers false, so a missing field fails. Only ASCII 0-9 are accepted.
bool AllDigits(QStringView S)
{
    if (S.isEmpty())
        return false;
    for (QChar c : S)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// At most 18 digits, so the value stays below the qint64 limit of about 9.22e18 and toLongLong
// cannot overflow.
bool ToSize(QStringView S, qint64 &Value)
{
    if (!AllDigits(S) || S.size() > 18)
        return false;
    Value = S.toLongLong();
    return true;
}

// Reads sizes such as "1.5K" or "12MB": an optional B, then K, M, G or T in either case, up to 6
// whole digits and up to 3 fraction digits. "1.5K" gives 1.5 × 1024 = 1536. The largest value,
// about 1.1e18, still fits in qint64.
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
    // The value is rounded down, so "1.1K" gives 1126.4 and then 1126.
    Value = qint64(std::floor(value));
    return true;
}

QStringView StripTrailing(QStringView S, QStringView Chars)
{
    while (!S.isEmpty() && Chars.contains(S.back()))
        S.chop(1);
    return S;
}

// Accepts "H:MM" or "HH:MM:SS"; a fraction is read only after the seconds, and trailing commas are
// dropped. The fraction becomes milliseconds from its first three digits: ".5" gives 500 and
// ".12345" gives 123.
bool ParseClock(QStringView S, QTime &Time, bool *NextDay)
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
    // "24:00" is accepted only when the caller passes NextDay; the time then becomes midnight and
    // the caller has to add the day. Without NextDay, QTime(24,0) is invalid and the answer is
    // false.
    if (h.toInt() == 24 && m.toInt() == 0 && (s.isEmpty() || s.toInt() == 0) && NextDay) {
        *NextDay = true;
        Time = QTime(0, 0);
        return true;
    }
    Time = QTime(h.toInt(), m.toInt(), s.isEmpty() ? 0 : s.toInt(), msec);
    return Time.isValid();
}

// With a time, Date and Time are read as UTC and converted to local time. Without one, the
// timestamp is midnight of Date with no conversion, so its fraction stays 0.
void SetTime(TListItem &Item, const QDate &Date, const QTime &Time, bool HasTime)
{
    Item.HasTime = HasTime;
    Item.Timestamp = HasTime ? UtcToLocalDateTime(QDateTime(Date, Time, Qt::UTC))
                             : LocalDateTime(Date, QTime(0, 0));
}

} // namespace ListFields

namespace {

using namespace ListFields;

// "9,730" or "1.234.567" (groups of three digits) as DOS listings print sizes.
bool ToGroupedSize(QStringView S, qint64 &Value)
{
    // Plain digits are tried first. Otherwise the text is split on commas if it has any, else on
    // dots; the first group needs 1 to 3 digits and each later group exactly 3. "1.234.567" gives
    // 1234567, while "12,34" and "1,234.567" fail.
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

// "01-02-20  03:04PM  <DIR>  name", "12-16-2026  15:04  1234 name",
// "2002-09-02  19:06   9,730 name"
TLineKind ParseDos(QStringView Line, const QList<TToken> &T, TListItem &Item)
{
    if (T.size() < 4)
        return lkUnknown;
    auto tok = [&](qsizetype i) { return Line.mid(T[i].Start, T[i].End - T[i].Start); };
    const QStringView d = tok(0);
    QDate date;
    // Either year-first "yyyy-mm-dd" (or "/") or month-first "mm-dd-yy" or "mm-dd-yyyy". A
    // two-digit year below 70 lies in the 2000s: "20" gives 2020 and "99" gives 1999.
    if (d.size() == 10 && (d[4] == u'-' || d[4] == u'/') && d[7] == d[4]) {
        if (!AllDigits(d.first(4)) || !AllDigits(d.mid(5, 2)) || !AllDigits(d.mid(8, 2)))
            return lkUnknown;
        date = QDate(d.first(4).toInt(), d.mid(5, 2).toInt(), d.mid(8, 2).toInt());
    } else {
        // The size check comes before d[2] is read; when it fails, sep is a null QChar and the
        // condition ends before d[5] is read.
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
    // AM/PM may be attached to the clock ("03:04PM") or stand as its own token, which moves the
    // size column to token 3.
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
    // Requires the size or <DIR> token and at least one more token for the name.
    if (!ParseClock(clock, time) || T.size() < next + 2)
        return lkUnknown;
    if (am || pm) {
        int h = time.hour();
        if (h < 1 || h > 12)
            return lkUnknown;
        // Converts 12-hour to 24-hour time: 12AM gives 0, 12PM gives 12 and 3PM gives 15.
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
    // The name is cut from the raw line, so blanks inside it stay. The clock time goes to SetTime
    // as UTC.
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
    // Requires a leading "+", a tab and at least one character of name after the tab.
    if (!Line.startsWith(u'+') || tab < 0 || tab + 1 >= Line.size())
        return lkUnknown;
    TListItem item;
    item.FileType = ftOther;
    bool dir = false, file = false;
    // Facts are split with empty parts skipped, so fact[0] always exists. "/" means folder and
    // wins over "r" (file); "s" is the size, and a bad size makes the whole line unknown. "m" is
    // Unix seconds in UTC, up to 11 digits. Other facts are ignored.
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
    // A "total" line has exactly two tokens: a word with no digit in any script, other than "-",
    // and a count that is plain or has a unit. So "total 48" and "total 1.5K" are both noise.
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
    // The conversion goes through the system's local time zone.
    const QDateTime local = Utc.toLocalTime();
    return LocalDateTime(local.date(), local.time());
}

TLineKind ParseMlsdLine(QStringView Line, TListItem &Item)
{
    // Fact values hold neither blanks nor tabs, so the facts end at the first
    // of them; that one character separates them from the name. A line
    // without facts is just " name".
    qsizetype sep = 0;
    while (sep < Line.size() && Line[sep] != u' ' && Line[sep] != u'\t')
        ++sep;
    // No separator, or a separator as the last character, leaves no name. A line that is empty or
    // all blank is noise; anything else is unknown.
    if (sep >= Line.size() - 1)
        return Line.trimmed().isEmpty() ? lkNoise : lkUnknown;
    const QStringView facts = Line.first(sep);
    TListItem item;
    item.Name = Line.mid(sep + 1).toString();
    // A fact without "=", or with an empty key, makes the line unknown. Unknown keys are ignored,
    // and a repeated fact overrides the earlier one.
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
            // The format is YYYYMMDDHHMMSS with an optional fraction, read as UTC. The fraction is
            // scaled by its length: ".5" gives 500 ms and ".25" gives 250 ms. A fraction that is
            // not all digits is ignored rather than rejected.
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
    // The order of the checks matters: noise first, then EPLF, then MLSD facts. These are
    // recognised only when the first token starts at column 0, because ParseMlsdLine reads its
    // facts from the start of the line. Fewer than 4 tokens after that makes the line unknown.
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
    return ParseUnixLine(Line, tokens, NowUtc, Item);
}

TListing ParseListing(QStringView Text, bool Mlsd, const QDateTime &NowUtc)
{
    TListing listing;
    // Splitting on LF and dropping a final CR handles both CRLF and LF endings. The empty piece
    // after a final newline is noise to both parsers, and Unknown stores lines without their CR.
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
