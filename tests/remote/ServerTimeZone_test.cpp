// LIST times of a server that lists in its own zone: each read with the
// daylight-saving rule of its own date.
#include "ServerTimeZone.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds one entry as the parser leaves it before any zone is applied. With HasTime false it
// stands for an entry listed with a date only.
TListItem Listed(const QDate &Date, const QTime &Time, bool HasTime = true)
{
    TListItem item;
    item.Name = u"f"_s;
    item.HasTime = HasTime;
    // As the parser gives it: the listed wall-clock time read as UTC.
    item.Timestamp = UtcToLocalDateTime(QDateTime(Date, Time, Qt::UTC));
    return item;
}

// Expected values go through the same UtcToLocalDateTime as the entries, so both sides of each
// comparison are in the same form.
TDateTime Utc(const QDate &Date, const QTime &Time)
{
    return UtcToLocalDateTime(QDateTime(Date, Time, Qt::UTC));
}

} // namespace

TEST(ServerTimeZone, EachListedTimeUsesTheRuleOfItsOwnDate)
{
    bool valid = false;
    // Surrounding spaces are accepted, and valid reports whether the name was recognised.
    const QTimeZone berlin = ServerTimeZoneFromName(u" Europe/Berlin "_s, &valid);
    ASSERT_TRUE(valid && berlin.isValid());
    struct TCase {
        const char *What;
        QDate Date;
        QTime Listed;
        QTime ExpectedUtc;
        QDate ExpectedDate;
    };
    // Berlin is UTC+1 in winter and UTC+2 in summer. On 29 March 2026 the clocks jump from 02:00
    // to 03:00, so 01:59 loses one hour (00:59) and 03:00 loses two (01:00). For example, 01:30 on
    // 15 July minus two hours is 23:30 on 14 July.
    const TCase cases[] = {
        {"winter: UTC+1", QDate(2026, 1, 15), QTime(10, 0), QTime(9, 0), QDate(2026, 1, 15)},
        {"summer: UTC+2", QDate(2026, 7, 15), QTime(10, 0), QTime(8, 0), QDate(2026, 7, 15)},
        {"past midnight back into the day before", QDate(2026, 7, 15), QTime(1, 30), QTime(23, 30),
         QDate(2026, 7, 14)},
        {"last winter minute before the switch", QDate(2026, 3, 29), QTime(1, 59), QTime(0, 59), QDate(2026, 3, 29)},
        {"first summer minute after it", QDate(2026, 3, 29), QTime(3, 0), QTime(1, 0), QDate(2026, 3, 29)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        QList<TListItem> items{Listed(c.Date, c.Listed)};
        ReadListTimesInZone(items, berlin);
        // Timestamps are floating values, compared within a few units in the last place.
        EXPECT_DOUBLE_EQ(items[0].Timestamp, Utc(c.ExpectedDate, c.ExpectedUtc));
    }
}

TEST(ServerTimeZone, UtcAndDateOnlyEntriesStayAsParsed)
{
    const TListItem dateOnly = Listed(QDate(2020, 1, 2), QTime(0, 0), false);
    const TListItem withTime = Listed(QDate(2026, 7, 15), QTime(10, 0));
    QList<TListItem> items{dateOnly, withTime};
    // An empty zone name leaves times with a time of day as UTC, exactly as parsed.
    ReadListTimesInZone(items, ServerTimeZoneFromName(QString()));
    EXPECT_EQ(items[1].Timestamp, withTime.Timestamp) << "empty name: UTC as before";
    ReadListTimesInZone(items, ServerTimeZoneFromName(u"Europe/Berlin"_s));
    // A date-only entry stands at midnight. Shifting it by Berlin's hour would move it to 23:00 on
    // 1 January, another day, so it is left alone.
    EXPECT_EQ(items[0].Timestamp, dateOnly.Timestamp) << "a date without time of day has no zone";

    bool valid = true;
    // An unknown name and UTC both give an invalid QTimeZone. Only valid tells them apart: it is
    // false for the unknown name and true for "utc", whatever its case.
    EXPECT_FALSE(ServerTimeZoneFromName(u"Mars/Olympus"_s, &valid).isValid());
    EXPECT_FALSE(valid);
    EXPECT_FALSE(ServerTimeZoneFromName(u"utc"_s, &valid).isValid());
    EXPECT_TRUE(valid);
    // UTC is the one offered name allowed to be invalid as a QTimeZone, since UTC is given as an
    // invalid zone, as the "utc" case shows.
    for (const QString &name : CommonServerTimeZones())
        EXPECT_TRUE(name == u"UTC"_s || QTimeZone(name.toLatin1()).isValid()) << name.toStdString();
}

// vsftpd with use_localtime=YES: a summer file in December carries winter's
// offset, as every other file does.
TEST(ServerTimeZone, TodaysOffsetReadsEveryFileWithIt)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime december(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    QList<TListItem> items{Listed(QDate(2026, 7, 15), QTime(11, 0)), Listed(QDate(2026, 12, 1), QTime(11, 0))};
    // With Current, every entry is read with the offset of the given now, December's UTC+1. So
    // July's 11:00 becomes 10:00 UTC, not the 09:00 the per-date rule would give.
    ReadListTimesInZone(items, berlin, TListOffsets::Current, december);
    EXPECT_EQ(items[0].Timestamp, Utc(QDate(2026, 7, 15), QTime(10, 0)));
    EXPECT_EQ(items[1].Timestamp, Utc(QDate(2026, 12, 1), QTime(10, 0)));
}

// A file of the other season, its MDTM and its listed time tell the two
// kinds of server apart where they differ.
TEST(ServerTimeZone, ListingAgainstMdtmTellsTheKind)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone london("Europe/London");
    const QDateTime december(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    const QDateTime july(QDate(2026, 7, 15), QTime(10, 0), Qt::UTC);
    struct TCase {
        const char *What;
        QTimeZone Zone;
        QDateTime Mdtm;
        QDateTime Listed;
        std::optional<TListOffsets> Expected;
    };
    // MDTM is true UTC. A per-date server lists July at +7200 s, and vsftpd shows both at
    // December's +3600 s. The minute cut still matches per date, since 7200 − 59 s rounds to the
    // summer offset. A file from today's season, a zone without daylight saving, or a −3600 s gap
    // decide nothing.
    const TCase cases[] = {
        {"per date: summer offset", berlin, july, july.addSecs(7200), TListOffsets::PerDate},
        {"vsftpd: MDTM in the listing's offset", berlin, july.addSecs(3600), july.addSecs(3600),
         TListOffsets::Current},
        {"listing cut to the minute", berlin, july.addSecs(59), july.addSecs(7200), TListOffsets::PerDate},
        {"an offset neither kind shows", berlin, july, july.addSecs(-3600), std::nullopt},
        {"same season as today", berlin, december.addDays(-3), december.addDays(-3), std::nullopt},
        {"London in winter lists at UTC", london, july, july, TListOffsets::Current},
        {"no daylight saving", QTimeZone("Asia/Tokyo"), july, july.addSecs(9 * 3600), std::nullopt},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        // ListOffsetsShown returns the kind of server whose offsets match the pair, or nullopt
        // when the pair cannot tell.
        EXPECT_EQ(ListOffsetsShown(c.Mdtm, c.Listed, c.Zone, december), c.Expected);
    }
    // In a London summer, a winter file shows offset 0 either way.
    const QDateTime january(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    EXPECT_EQ(ListOffsetsShown(january, january, london, july.addDays(10)), std::nullopt);
    // OtherSeasonTime gives a moment in the season opposite to now. For a Berlin December it has
    // offset 7200, and Tokyo, with one offset all year, gets none.
    EXPECT_TRUE(OtherSeasonTime(berlin, december).has_value());
    EXPECT_EQ(berlin.offsetFromUtc(*OtherSeasonTime(berlin, december)), 7200);
    EXPECT_FALSE(OtherSeasonTime(QTimeZone("Asia/Tokyo"), december).has_value());
}
