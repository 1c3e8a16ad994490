// Real-world listing lines, each row naming the anomaly it covers.
#include "ListParser.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// "Now" for the year-less form: 16 Dec 2026, 22:00 UTC.
const QDateTime Now(QDate(2026, 12, 16), QTime(22, 0), Qt::UTC);

struct TRow {
    const char *Note;
    const char16_t *Line;
    bool Ok;
    const char16_t *Name;
    qint64 Size;
    TFtpFileType Type;
    const char *When; // "yyyy-MM-dd HH:mm:ss" UTC, or "yyyy-MM-dd" for a date only
};

TDateTime Expected(const char *When)
{
    const QString w = QString::fromLatin1(When);
    if (w.size() == 10)
        return double(QDate(1899, 12, 30).daysTo(QDate::fromString(w, u"yyyy-MM-dd"_s)));
    return UtcToLocalDateTime(QDateTime(QDate::fromString(w.left(10), u"yyyy-MM-dd"_s),
                                        QTime::fromString(w.mid(11), u"HH:mm:ss"_s), Qt::UTC));
}

const TRow ListRows[] = {
    {"vsftpd recent file: no year, time without seconds",
     u"-rw-r--r--    1 1001     1001         1234 Dec 16 21:35 notes.txt", true, u"notes.txt", 1234, ftFile,
     "2026-12-16 21:35:00"},
    {"vsftpd old file: year instead of time, two blanks",
     u"-rw-r--r--    1 1001     1001            0 Jan 02  2020 empty", true, u"empty", 0, ftFile, "2020-01-02"},
    {"year-less date after today belongs to last year",
     u"-rw-r--r--    1 ftp      ftp            10 Dec 20 08:00 future.txt", true, u"future.txt", 10, ftFile,
     "2025-12-20 08:00:00"},
    {"year-less date within two days of slack stays this year",
     u"-rw-r--r--    1 ftp      ftp            10 Dec 17 08:00 tomorrow.txt", true, u"tomorrow.txt", 10, ftFile,
     "2026-12-17 08:00:00"},
    {"folder", u"drwxr-xr-x    2 0        0            4096 Mar 03  2021 sub", true, u"sub", 4096, ftFolder,
     "2021-03-03"},
    {"symlink: target after the arrow is not part of the name",
     u"lrwxrwxrwx    1 0        0               7 Nov 30 10:00 link -> target", true, u"link", 7, ftSymlink,
     "2026-11-30 10:00:00"},
    {"names with blanks, umlauts and a double blank inside",
     u"-rw-r--r--    1 user     group          42 Feb 28  2019 Grüße  aus Köln.txt", true, u"Grüße  aus Köln.txt",
     42, ftFile, "2019-02-28"},
    {"name with a leading blank keeps it",
     u"-rw-r--r--    1 user     group          42 Feb 28  2019  lead", true, u" lead", 42, ftFile, "2019-02-28"},
    {"size beyond 4 GiB", u"-rw-r--r--    1 user     group   5368709120 Jun 01  2022 big.iso", true, u"big.iso",
     5368709120LL, ftFile, "2022-06-01"},
    {"group column missing", u"-rw-r--r--   1 owner  77 Jul 04  2018 nogroup", true, u"nogroup", 77, ftFile,
     "2018-07-04"},
    {"owner and group missing (some embedded servers)", u"-rw-rw-rw- 1 4711 Aug 08 12:34 bare", true, u"bare", 4711,
     ftFile, "2026-08-08 12:34:00"},
    {"character device: major, minor instead of a size",
     u"crw-rw-rw-    1 root     root       1,   3 Jan 01  2020 null", true, u"null", 0, ftOther, "2020-01-01"},
    {"named pipe", u"prw-r--r--    1 root     root            0 Jan 01  2020 fifo", true, u"fifo", 0, ftOther,
     "2020-01-01"},
    {"long-iso time style", u"-rw-r--r-- 1 user group 300 2023-04-05 06:07 iso.txt", true, u"iso.txt", 300, ftFile,
     "2023-04-05 06:07:00"},
    {"day before month", u"-rw-r--r-- 1 user group 300 05 Apr  2023 euro.txt", true, u"euro.txt", 300, ftFile,
     "2023-04-05"},
    {"file named like a date part", u"-rw-r--r-- 1 user group 9 Jan 02  2020 Dec 16 21:35", true, u"Dec 16 21:35", 9,
     ftFile, "2020-01-02"},
    {"user named like a month", u"-rw-r--r-- 1 may group 9 Jan 02  2020 x", true, u"x", 9, ftFile, "2020-01-02"},
    {"29 February without year when neither this nor last year has one", u"-rw-r--r-- 1 u g 1 Feb 29 10:00 leap",
     false, u"", 0, ftFile, ""},
    {"dot entries are parsed (the client drops them)", u"drwxr-xr-x 2 u g 4096 Jan 02  2020 ..", true, u"..", 4096,
     ftFolder, "2020-01-02"},
    {"DOS/IIS file, 12-hour clock, two-digit year",
     u"12-16-26  09:35PM                 1234 report.pdf", true, u"report.pdf", 1234, ftFile, "2026-12-16 21:35:00"},
    {"DOS/IIS folder", u"01-02-20  12:04AM       <DIR>          My Folder", true, u"My Folder", 0, ftFolder,
     "2020-01-02 00:04:00"},
    {"DOS/IIS four-digit year, 24-hour clock", u"03-15-2021  15:04             6442450944 disk.img", true, u"disk.img",
     6442450944LL, ftFile, "2021-03-15 15:04:00"},
    {"DOS/IIS noon", u"03-15-2021  12:00PM  5 noon", true, u"noon", 5, ftFile, "2021-03-15 12:00:00"},
    {"total line", u"total 48", false, u"", 0, ftFile, ""},
    {"garbage", u"this is not a listing line at all", false, u"", 0, ftFile, ""},
    {"month without a valid day", u"-rw-r--r-- 1 u g 1 Feb 31  2020 bad", false, u"", 0, ftFile, ""},
    {"DOS date with month 13", u"13-01-20  09:35PM  1 x", false, u"", 0, ftFile, ""},
    {"truncated after the date", u"-rw-r--r-- 1 u g 1 Feb 11  2020", false, u"", 0, ftFile, ""},
};

} // namespace

TEST(ListParser, ListLinesTable)
{
    for (const TRow &r : ListRows) {
        SCOPED_TRACE(r.Note);
        TListItem item;
        const bool ok = ParseListLine(QStringView(r.Line), Now, item);
        ASSERT_EQ(ok, r.Ok);
        if (!ok)
            continue;
        EXPECT_EQ(item.Name, QString::fromUtf16(r.Name));
        EXPECT_EQ(item.Size, r.Size);
        EXPECT_EQ(item.FileType, r.Type);
        EXPECT_EQ(item.HasTime, strlen(r.When) > 10);
        EXPECT_NEAR(item.Timestamp, Expected(r.When), 1e-8);
    }
}

TEST(ListParser, DateOnlyIsLocalMidnight)
{
    TListItem item;
    ASSERT_TRUE(ParseListLine(u"-rw-r--r-- 1 u g 1 Jan 02  2020 x", Now, item));
    EXPECT_EQ(item.Timestamp, double(QDate(1899, 12, 30).daysTo(QDate(2020, 1, 2))));
}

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
        {"current folder", u"type=cdir;modify=20200102030405; .", u".", 0, ftFolder, "2020-01-02 03:04:05"},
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
        ASSERT_TRUE(ParseMlsdLine(QStringView(r.Line), item));
        EXPECT_EQ(item.Name, QString::fromUtf16(r.Name));
        EXPECT_EQ(item.Size, r.Size);
        EXPECT_EQ(item.FileType, r.Type);
        EXPECT_TRUE(item.HasTime);
        EXPECT_NEAR(item.Timestamp, Expected(r.When), 1e-5); // milliseconds are below this
    }
    TListItem item;
    EXPECT_FALSE(ParseMlsdLine(u"nofactsandnoblank", item));
}

TEST(ListParser, ListingSplitsLinesAndSkipsNoise)
{
    const auto items = ParseListing(u"total 8\r\n-rw-r--r-- 1 u g 1 Jan 02  2020 a\r\n\r\n"
                                    u"drwxr-xr-x 2 u g 4096 Jan 02  2020 b\n",
                                    false, Now);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].Name, u"a"_s);
    EXPECT_EQ(items[1].Name, u"b"_s);
}

TEST(ListParser, UnixSecondsToDaysWithoutZone)
{
    EXPECT_EQ(UnixToDateTime(0), 25569.0);
    EXPECT_EQ(UnixToDateTime(86400.0 * 3), 25572.0); // midnight UTC has no fraction
    EXPECT_NEAR(UnixToDateTime(43200.5), 25569.5 + 0.5 / 86400, 1e-12);
}
