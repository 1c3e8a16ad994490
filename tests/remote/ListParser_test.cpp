// Real-world listing lines, each row naming the anomaly it covers.
#include "ListParser.h"

#include <QFile>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// "Now" for the year-less form: 16 Dec 2026, 22:00 UTC.
const QDateTime Now(QDate(2026, 12, 16), QTime(22, 0), Qt::UTC);

struct TRow {
    const char *Note;
    const char16_t *Line;
    TLineKind Kind;
    const char16_t *Name;
    qint64 Size;
    TFtpFileType Type;
    const char *When; // "yyyy-MM-dd HH:mm:ss" UTC, or "yyyy-MM-dd" for a date only
};

// Converts a When string to the TDateTime the parser should give, counted in days from 30 Dec
// 1899. A bare date becomes whole days with no zone shift, so "2020-01-02" gives 43832. A date
// with a time is built as UTC and passed through UtcToLocalDateTime, so the expectation follows
// whatever that returns.
TDateTime Expected(const char *When)
{
    const QString w = QString::fromLatin1(When);
    // Ten characters is exactly "yyyy-MM-dd", which marks a date-only row.
    if (w.size() == 10)
        return double(QDate(1899, 12, 30).daysTo(QDate::fromString(w, u"yyyy-MM-dd"_s)));
    // mid(11) skips the blank at index 10 that separates the date from the time.
    return UtcToLocalDateTime(QDateTime(QDate::fromString(w.left(10), u"yyyy-MM-dd"_s),
                                        QTime::fromString(w.mid(11), u"HH:mm:ss"_s), Qt::UTC));
}

// Rows are read against Now, 16 Dec 2026. Feb 29 without a year fails because neither 2026 nor
// 2025 is a leap year. "9.0M" is expected as 9 × 1048576 = 9437184. A device's "1,   3" gives size
// 0. The EPLF m fact is expected as Unix seconds in UTC.
const TRow ListRows[] = {
    {"vsftpd recent file: no year, time without seconds",
     u"-rw-r--r--    1 1001     1001         1234 Dec 16 21:35 notes.txt", lkEntry, u"notes.txt", 1234, ftFile,
     "2026-12-16 21:35:00"},
    {"vsftpd old file: year instead of time, two blanks",
     u"-rw-r--r--    1 1001     1001            0 Jan 02  2020 empty", lkEntry, u"empty", 0, ftFile, "2020-01-02"},
    {"year-less date after today belongs to last year",
     u"-rw-r--r--    1 ftp      ftp            10 Dec 20 08:00 future.txt", lkEntry, u"future.txt", 10, ftFile,
     "2025-12-20 08:00:00"},
    {"year-less date within two days of slack stays this year",
     u"-rw-r--r--    1 ftp      ftp            10 Dec 17 08:00 tomorrow.txt", lkEntry, u"tomorrow.txt", 10, ftFile,
     "2026-12-17 08:00:00"},
    {"folder", u"drwxr-xr-x    2 0        0            4096 Mar 03  2021 sub", lkEntry, u"sub", 4096, ftFolder,
     "2021-03-03"},
    {"symlink: target after the arrow is not part of the name",
     u"lrwxrwxrwx    1 0        0               7 Nov 30 10:00 link -> target", lkEntry, u"link", 7, ftSymlink,
     "2026-11-30 10:00:00"},
    {"names with blanks, umlauts and a double blank inside",
     u"-rw-r--r--    1 user     group          42 Feb 28  2019 Grüße  aus Köln.txt", lkEntry, u"Grüße  aus Köln.txt",
     42, ftFile, "2019-02-28"},
    {"name with a leading blank keeps it",
     u"-rw-r--r--    1 user     group          42 Feb 28  2019  lead", lkEntry, u" lead", 42, ftFile, "2019-02-28"},
    {"size beyond 4 GiB", u"-rw-r--r--    1 user     group   5368709120 Jun 01  2022 big.iso", lkEntry, u"big.iso",
     5368709120LL, ftFile, "2022-06-01"},
    {"group column missing", u"-rw-r--r--   1 owner  77 Jul 04  2018 nogroup", lkEntry, u"nogroup", 77, ftFile,
     "2018-07-04"},
    {"owner and group missing (some embedded servers)", u"-rw-rw-rw- 1 4711 Aug 08 12:34 bare", lkEntry, u"bare", 4711,
     ftFile, "2026-08-08 12:34:00"},
    {"character device: major, minor instead of a size",
     u"crw-rw-rw-    1 root     root       1,   3 Jan 01  2020 null", lkEntry, u"null", 0, ftOther, "2020-01-01"},
    {"named pipe", u"prw-r--r--    1 root     root            0 Jan 01  2020 fifo", lkEntry, u"fifo", 0, ftOther,
     "2020-01-01"},
    {"long-iso time style", u"-rw-r--r-- 1 user group 300 2023-04-05 06:07 iso.txt", lkEntry, u"iso.txt", 300, ftFile,
     "2023-04-05 06:07:00"},
    {"day before month", u"-rw-r--r-- 1 user group 300 05 Apr  2023 euro.txt", lkEntry, u"euro.txt", 300, ftFile,
     "2023-04-05"},
    {"file named like a date part", u"-rw-r--r-- 1 user group 9 Jan 02  2020 Dec 16 21:35", lkEntry, u"Dec 16 21:35", 9,
     ftFile, "2020-01-02"},
    {"user named like a month", u"-rw-r--r-- 1 may group 9 Jan 02  2020 x", lkEntry, u"x", 9, ftFile, "2020-01-02"},
    {"29 February without year when neither this nor last year has one", u"-rw-r--r-- 1 u g 1 Feb 29 10:00 leap",
     lkUnknown, u"", 0, ftFile, ""},
    {"dot entries are parsed (the client drops them)", u"drwxr-xr-x 2 u g 4096 Jan 02  2020 ..", lkEntry, u"..", 4096,
     ftFolder, "2020-01-02"},
    {"DOS/IIS file, 12-hour clock, two-digit year",
     u"12-16-26  09:35PM                 1234 report.pdf", lkEntry, u"report.pdf", 1234, ftFile, "2026-12-16 21:35:00"},
    {"DOS/IIS folder", u"01-02-20  12:04AM       <DIR>          My Folder", lkEntry, u"My Folder", 0, ftFolder,
     "2020-01-02 00:04:00"},
    {"DOS/IIS four-digit year, 24-hour clock", u"03-15-2021  15:04             6442450944 disk.img", lkEntry, u"disk.img",
     6442450944LL, ftFile, "2021-03-15 15:04:00"},
    {"DOS/IIS noon", u"03-15-2021  12:00PM  5 noon", lkEntry, u"noon", 5, ftFile, "2021-03-15 12:00:00"},
    {"total line", u"total 48", lkNoise, u"", 0, ftFile, ""},
    {"garbage", u"this is not a listing line at all", lkUnknown, u"", 0, ftFile, ""},
    {"month without a valid day", u"-rw-r--r-- 1 u g 1 Feb 31  2020 bad", lkUnknown, u"", 0, ftFile, ""},
    {"DOS date with month 13", u"13-01-20  09:35PM  1 x", lkUnknown, u"", 0, ftFile, ""},
    {"truncated after the date", u"-rw-r--r-- 1 u g 1 Feb 11  2020", lkUnknown, u"", 0, ftFile, ""},
    {"left-aligned year: its padding blank is not part of the name",
     u"-rw-r--r--   1 ftp      ftp           11 Feb 18 2005  test", lkEntry, u"test", 11, ftFile, "2005-02-18"},
    {"German month with year", u"-rw-r--r--   1 user     users       2048 Dez 24  2023 Weihnachten.txt", lkEntry,
     u"Weihnachten.txt", 2048, ftFile, "2023-12-24"},
    {"German month with umlaut, recent", u"drwxr-xr-x   2 user     users       4096 Mär  3 14:05 Bilder", lkEntry,
     u"Bilder", 4096, ftFolder, "2026-03-03 14:05:00"},
    {"German day with a dot, month with a dot", u"-r-xr-xr-x   2 root     other      2235 2.   Okt.  2003 Bericht",
     lkEntry, u"Bericht", 2235, ftFile, "2003-10-02"},
    {"East Asian month and day, recent", u"-rw-r--r-- 1 user group 4096 10月 24日 12:34 memo.txt", lkEntry,
     u"memo.txt", 4096, ftFile, "2026-10-24 12:34:00"},
    {"East Asian year", u"-rw-rw---- 1 ep1adm sapsys 0 6月 3日 2003年 試験.csv", lkEntry, u"試験.csv", 0, ftFile,
     "2003-06-03"},
    {"size with a unit", u"-rw-r--r--   1 root     other  9.0M Oct  5 21:22 video.mp4", lkEntry, u"video.mp4",
     9437184, ftFile, "2026-10-05 21:22:00"},
    {"ACL mark after the permissions", u"-rwxrw-r--+  1 521      101         2080 May 21 10:53 data.csv", lkEntry,
     u"data.csv", 2080, ftFile, "2026-05-21 10:53:00"},
    {"EPLF file", u"+i8388621.48594,m825718503,r,s280,\tdjb.html", lkEntry, u"djb.html", 280, ftFile,
     "1996-03-01 22:15:03"},
    {"EPLF folder", u"+i8388621.50690,m824255907,/,\tpub", lkEntry, u"pub", 0, ftFolder, "1996-02-13 23:58:27"},
    {"DOS/IIS with ISO date and grouped size", u"2002-09-02  19:06                9,730 some file", lkEntry,
     u"some file", 9730, ftFile, "2002-09-02 19:06:00"},
    {"DOS/IIS with ISO date, folder", u"2002-09-02  18:48       <DIR>          docs", lkEntry, u"docs", 0, ftFolder,
     "2002-09-02 18:48:00"},
    {"an error message inside the listing", u"ftpd: .: Permission denied", lkUnknown, u"", 0, ftFile, ""},
};

} // namespace

// Runs each row through ParseListLine with the fixed Now. SCOPED_TRACE puts the row's Note into
// every failure message. A wrong kind is an ASSERT, so the whole test stops at the first such row,
// because the field checks would mean nothing after it.
TEST(ListParser, ListLinesTable)
{
    for (const TRow &r : ListRows) {
        SCOPED_TRACE(r.Note);
        TListItem item;
        const TLineKind kind = ParseListLine(QStringView(r.Line), Now, item);
        ASSERT_EQ(kind, r.Kind);
        // Noise and unknown rows carry only a kind, and their empty When is never handed to
        // Expected.
        if (kind != lkEntry)
            continue;
        EXPECT_EQ(item.Name, QString::fromUtf16(r.Name));
        EXPECT_EQ(item.Size, r.Size);
        EXPECT_EQ(item.FileType, r.Type);
        // A row expects a time of day exactly when When is longer than the ten characters of a
        // bare date.
        EXPECT_EQ(item.HasTime, strlen(r.When) > 10);
        // A tolerance of 1e-8 days is under a millisecond, so only exact seconds pass.
        EXPECT_NEAR(item.Timestamp, Expected(r.When), 1e-8);
    }
}

// A date-only entry must equal the whole day count exactly, with no local offset added, unlike
// entries that carry a time.
TEST(ListParser, DateOnlyIsLocalMidnight)
{
    TListItem item;
    // "Jan 02  2020" has a year and no time, so HasTime is false.
    ASSERT_EQ(ParseListLine(u"-rw-r--r-- 1 u g 1 Jan 02  2020 x", Now, item), lkEntry);
    EXPECT_EQ(item.Timestamp, double(QDate(1899, 12, 30).daysTo(QDate(2020, 1, 2))));
}

// MLSD rows have no kind column because every row must be an entry. The modify fact is written as
// yyyyMMddHHmmss in UTC and compared through Expected.
TEST(ListParser, MlsdFacts)
{
    struct {
        const char *Note;
        const char16_t *Line;
        const char16_t *Name;
        qint64 Size;
        TFtpFileType Type;
        const char *When;
    } rows[] = {
        {"pyftpdlib file", u"type=file;size=1234;perm=radfw;modify=20261216213500; notes.txt", u"notes.txt", 1234,
         ftFile, "2026-12-16 21:35:00"},
        {"folder, facts in another order, upper case", u"Modify=20200102030405;Type=dir;perm=el; sub", u"sub", 0,
         ftFolder, "2020-01-02 03:04:05"},
        {"tab before the name keeps its first word", u"size=5;type=file;modify=20090722092510;\tadsl TV x.ts",
         u"adsl TV x.ts", 5, ftFile, "2009-07-22 09:25:10"},
        {"milliseconds", u"type=file;size=1;modify=20200102030405.250; ms", u"ms", 1, ftFile, "2020-01-02 03:04:05"},
        {"unix symlink", u"type=OS.unix=symlink;size=7;modify=20200102030405; link", u"link", 7, ftSymlink,
         "2020-01-02 03:04:05"},
        {"device", u"type=OS.unix=chr-1/3;modify=20200102030405; null", u"null", 0, ftOther, "2020-01-02 03:04:05"},
        {"name with blanks and semicolons", u"type=file;size=5;modify=20200102030405; a; b c", u"a; b c", 5, ftFile,
         "2020-01-02 03:04:05"},
        {"size beyond 4 GiB", u"type=file;size=5368709120;modify=20200102030405; big", u"big", 5368709120LL, ftFile,
         "2020-01-02 03:04:05"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Note);
        TListItem item;
        ASSERT_EQ(ParseMlsdLine(QStringView(r.Line), item), lkEntry);
        EXPECT_EQ(item.Name, QString::fromUtf16(r.Name));
        EXPECT_EQ(item.Size, r.Size);
        EXPECT_EQ(item.FileType, r.Type);
        // Every row here has a modify fact, so each one must report a time.
        EXPECT_TRUE(item.HasTime);
        EXPECT_NEAR(item.Timestamp, Expected(r.When), 1e-5); // milliseconds are below this
    }
    TListItem item;
    // Without "; " there is no fact list and no name to split off.
    EXPECT_EQ(ParseMlsdLine(u"nofactsandnoblank", item), lkUnknown);
    // The folder itself and its parent are dropped by their type, whatever their name.
    EXPECT_EQ(ParseMlsdLine(u"type=cdir;modify=20200102030405; .", item), lkNoise);
    EXPECT_EQ(ParseMlsdLine(u"Type=PDIR;modify=20200102030405; /home/user", item), lkNoise);
    // The type alone decides: a cdir entry is noise even when it has no modify fact and an
    // ordinary name.
    EXPECT_EQ(ParseMlsdLine(u"type=cdir; sub", item), lkNoise);
}

// The false argument selects LIST parsing. The input mixes CRLF and bare LF endings and holds a
// blank line and a "total" line.
TEST(ListParser, ListingSplitsLinesSkipsNoiseAndKeepsUnknownLines)
{
    const TListing listing = ParseListing(u"total 8\r\n-rw-r--r-- 1 u g 1 Jan 02  2020 a\r\n\r\n"
                                          u"garbage one\r\ndrwxr-xr-x 2 u g 4096 Jan 02  2020 b\ngarbage two\n",
                                          false, Now);
    ASSERT_EQ(listing.Items.size(), 2);
    EXPECT_EQ(listing.Items[0].Name, u"a"_s);
    EXPECT_EQ(listing.Items[1].Name, u"b"_s);
    // Unknown lines are kept verbatim, in input order, without their line endings.
    EXPECT_EQ(listing.Unknown, (QStringList{u"garbage one"_s, u"garbage two"_s}));

    // The true argument selects MLSD parsing. Its cdir and pdir entries are noise, so they reach
    // neither Items nor Unknown.
    const TListing mlsd = ParseListing(u"type=cdir; .\r\ntype=pdir; ..\r\n", true, Now);
    EXPECT_TRUE(mlsd.Items.isEmpty());
    EXPECT_TRUE(mlsd.Unknown.isEmpty());
}

namespace {

// Undoes the corpus's escaping, which lets tabs and line breaks sit inside a tab-separated field.
// A backslash followed by t, r or n becomes a tab, CR or LF, and a backslash before any other
// character keeps just that character, so "\\\\" gives one backslash. A lone backslash at the end
// is kept as it is.
QString Unescape(const QString &Field)
{
    QString out;
    for (qsizetype i = 0; i < Field.size(); ++i) {
        if (Field[i] != u'\\' || i + 1 == Field.size()) {
            out += Field[i];
            continue;
        }
        const QChar c = Field[++i];
        out += c == u't' ? QChar(u'\t') : c == u'r' ? QChar(u'\r') : c == u'n' ? QChar(u'\n') : c;
    }
    return out;
}

// Why a corpus row was read wrongly; empty when it was read right.
QString Mismatch(const QStringList &Row)
{
    // Corpus columns: 0 family, with "mlsd" selecting the MLSD parser; 1 must-pass flag; 2 line; 3
    // name; 4 size; 5 type; 6 time or "-"; 7 note. Only the line and the name are unescaped.
    const QString line = Unescape(Row[2]), name = Unescape(Row[3]), type = Row[5], when = Row[6];
    TListItem item;
    const TLineKind kind = Row[0] == u"mlsd"_s ? ParseMlsdLine(line, item) : ParseListLine(line, Now, item);
    // Types.at throws for a type word that is not in this map, because any word other than noise
    // or unknown expects an entry.
    static const std::map<QString, TFtpFileType> Types = {
        {u"file"_s, ftFile}, {u"dir"_s, ftFolder}, {u"link"_s, ftSymlink}, {u"other"_s, ftOther}};
    const TLineKind expected = type == u"noise"_s ? lkNoise : type == u"unknown"_s ? lkUnknown : lkEntry;
    // Checks run in order (kind, name, size, type, time), and only the first difference is
    // reported.
    if (kind != expected)
        return u"kind %1 instead of %2"_s.arg(int(kind)).arg(int(expected));
    if (kind != lkEntry)
        return QString();
    if (item.Name != name)
        return u"name \"%1\""_s.arg(item.Name);
    if (item.Size != Row[4].toLongLong())
        return u"size %1"_s.arg(item.Size);
    if (item.FileType != Types.at(type))
        return u"type %1"_s.arg(int(item.FileType));
    // A "-" in the time column leaves the timestamp unchecked for that row.
    if (when != u"-"_s) {
        // The std::string keeps the bytes alive while Expected reads them through c_str().
        const std::string w = when.toStdString();
        // 1e-5 days is under a second, so fractions of a second are ignored here.
        if (item.HasTime != (when.size() > 10) || std::abs(item.Timestamp - Expected(w.c_str())) > 1e-5)
            return u"time %1 (has time: %2)"_s.arg(item.Timestamp, 0, 'f', 6).arg(item.HasTime);
    }
    return QString();
}

} // namespace

// Real listing lines of many servers, kept as data. Every row counts towards
// the figure printed; rows marked must-pass fail the test when read wrongly.
TEST(ListParser, CorpusOfRealListings)
{
    // VELDRUN_SOURCE_DIR is joined with the literal at compile time, so the corpus is read from
    // the source tree rather than the build folder.
    QFile file(QStringLiteral(VELDRUN_SOURCE_DIR "/tests/remote/listing_corpus.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Per-family and overall tallies of correctly read rows against all counted rows.
    struct TCount {
        int Right = 0;
        int All = 0;
    };
    std::map<QString, TCount> families;
    TCount total;
    // Blank lines and lines starting with '#' are comments and do not count.
    for (const QString &text : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (text.isEmpty() || text.startsWith(u'#'))
            continue;
        const QStringList row = text.split(u'\t');
        // A row without exactly eight tab-separated fields aborts the test, since its column
        // indexes would be meaningless.
        ASSERT_EQ(row.size(), 8) << text.toStdString();
        const QString why = Mismatch(row);
        // std::map keeps the families sorted, so the summary prints in a stable order.
        TCount &family = families[row[0]];
        ++family.All;
        ++total.All;
        if (why.isEmpty()) {
            ++family.Right;
            ++total.Right;
        } else if (row[1] == u"y"_s) {
            ADD_FAILURE() << "must-pass line read wrongly (" << row[7].toStdString() << "): " << row[2].toStdString()
                          << "\n  " << why.toStdString();
        } else {
            std::cout << "  not read: " << row[2].toStdString() << " -- " << why.toStdString() << '\n';
        }
    }
    // Per-family lines, such as "mlsd: 7 of 8", precede the overall percentage.
    for (const auto &[name, count] : families)
        std::cout << "  " << name.toStdString() << ": " << count.Right << " of " << count.All << '\n';
    std::cout << "Listing corpus: " << total.Right << " of " << total.All << " lines read correctly ("
              << QString::number(100.0 * total.Right / total.All, 'f', 1).toStdString() << " %)\n";
    // An empty or fully commented corpus would otherwise pass without reading anything.
    EXPECT_GT(total.All, 0);
}
