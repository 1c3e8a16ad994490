/*
 * Checks the TDateTime helpers, which count days from 1899-12-30 with the time of day as the
 * fraction, under German format settings: encoding and conversion to and from QDateTime, the token
 * formatter with locale names, ISO week and day-of-year tokens, the placeholder DateTimeText gives
 * when a value lacks every part its format shows, DurationText, and separators taken from the
 * settings. The settings object is a fixture member, so it lasts for the whole of each test.
 */
#include "KtxDateTime.h"
#include "KtxStrings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Lets gtest print QString values as quoted text in failure messages.
void PrintTo(const QString &S, std::ostream *Os)
{
    *Os << '"' << S.toStdString() << '"';
}

namespace {

class DateTime : public ::testing::Test {
protected:
    TScopedFormatSettings FGerman{QLocale(QLocale::German, QLocale::Germany)};
    const TDateTime FJune3At14 = EncodeDateTime(2024, 6, 3, 14, 0, 0); // a Monday
    // Midnight of the same day has whole days but no time part, so a format that shows only the
    // time has nothing to print for it.
    const TDateTime FJune3 = EncodeDateTime(2024, 6, 3);
};

// One second as a fraction of a day, since one TDateTime unit is 86400 seconds.
constexpr double Second = 1.0 / 86400;

} // namespace

TEST_F(DateTime, EncodingMatchesTheDayCount)
{
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0);
    // 1900-01-01 lies two days after the epoch and noon adds half a day: 2 + 0.5 = 2.5.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
    // Day -1 with a quarter day for 06:00 gives -1.25, not -0.75: below zero the fraction adds to
    // the magnitude.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25); // time counts forward before the epoch
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 2, 30), 0);          // invalid date
    EXPECT_EQ(DateTimeToQt(FJune3At14 + 0.5 * Second), QDateTime(QDate(2024, 6, 3), QTime(14, 0, 0, 500)));
    EXPECT_DOUBLE_EQ(DateTimeFromQt(QDateTime(QDate(2024, 6, 3), QTime(14, 0))), FJune3At14);
    EXPECT_DOUBLE_EQ(DateTimeFromQt(QDateTime()), 0);
}

TEST_F(DateTime, DateTimeTextChoosesThePartsTheFormatShows)
{
    const QString Grid = FormatSettings().ShortDateFormat + u", hh:nn:ss"_s;
    // DateTimeText prints the placeholder when the value has none of the parts the format shows: 0
    // has neither days nor a time, 0.75 has only a time, and a format without tokens shows nothing
    // at all.
    const struct {
        QString Format;
        TDateTime Value;
        const char16_t *Expected;
    } Cases[] = {
        {Grid, FJune3At14, u"03.06.24, 14:00:00"},
        {Grid, 0, u"-"},
        {u"dd/mm/yyyy"_s, FJune3At14, u"03.06.2024"},     // date only: the time is dropped
        {u"dd/mm/yyyy"_s, 0.75, u"-"},                    // no whole days
        {u"hh:nn"_s, FJune3, u"-"},                       // time only, midnight
        {u"hh:nn"_s, FJune3At14, u"14:00"},
        {u"h:nn am/pm"_s, FJune3At14, u"2:00 pm"},        // the m of "am" is no month
        {u"am/pm"_s, FJune3, u"-"},
        {u"hh:nn"_s, 0, u"-"},
        {u"\"Stand\""_s, FJune3At14, u"-"},               // quoted text is no token
        {u"WW"_s, FJune3At14, u"23"},                      // ISO tokens are date tokens
        {u"---"_s, FJune3At14, u"-"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(DateTimeText(C.Format, u"-"_s, C.Value), QString::fromUtf16(C.Expected)) << C.Format.toStdString();
}

TEST_F(DateTime, FormatTokens)
{
    const TDateTime T = EncodeDateTime(2024, 6, 3, 9, 5, 7, 42);
    // "/" and ":" stand for the separators of the settings, so German turns "yyyy/mm/dd" into
    // dots; day and month names come from the German locale.
    const struct {
        const char16_t *Format;
        const char16_t *Expected;
    } Cases[] = {
        {u"d.m.yy", u"3.6.24"},
        {u"ddd dddd", u"Mo. Montag"},
        {u"mmm mmmm", u"Juni Juni"},
        {u"hh:mm:ss", u"09:05:07"}, // m after h is the minute
        {u"h:n:s.z", u"9:5:7.42"},
        {u"zzz", u"042"},
        {u"ddddd", u"03.06.24"},
        {u"dddddd", u"Montag, 3. Juni 2024"},
        {u"c", u"03.06.24 09:05:07"},
        {u"t", u"09:05"},
        {u"HH:NN AMPM", u"09:05 AM"},
        {u"h a/p", u"9 a"},
        {u"'d' \"m\"", u"d m"},
        {u"dd 'rest", u"03 rest"}, // unterminated quote: the rest is literal
        {u"yyyy/mm/dd", u"2024.06.03"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(FormatDateTimeEx(QString::fromUtf16(C.Format), T), QString::fromUtf16(C.Expected))
            << QString::fromUtf16(C.Format).toStdString();

    // Hour 0 shows as 12 in the 12-hour form, still in the morning half.
    EXPECT_EQ(FormatDateTimeEx(u"h:nn a/p"_s, EncodeDateTime(2024, 6, 3, 0, 30)), u"12:30 a"_s);
    EXPECT_EQ(FormatDateTimeEx(u"hh:nn AM/PM"_s, EncodeDateTime(2024, 6, 3, 12, 30)), u"12:30 PM"_s);
}

TEST_F(DateTime, IsoWeekDateTokens)
{
    // A week belongs to the year that holds its Thursday, so 2024-12-30 is in week 1 of 2025 and
    // 2021-01-01 in week 53 of 2020; "E" counts Monday as 1 up to Sunday as 7, and "F" is the day
    // of the year, 366 on the last day of a leap year.
    const struct {
        TDateTime Value;
        const char16_t *Format;
        const char16_t *Expected;
    } Cases[] = {
        {EncodeDateTime(2021, 1, 1), u"IIII\"W\"WW", u"2020W53"}, // a Friday: last week of 2020
        {EncodeDateTime(2021, 1, 1), u"E", u"5"},
        {EncodeDateTime(2024, 1, 1), u"iii-ww-e", u"2024-01-1"},  // a Monday opens week 1
        {EncodeDateTime(2024, 12, 30), u"II/W", u"25.1"},         // belongs to 2025
        {EncodeDateTime(2026, 12, 31), u"W", u"53"},              // 2026 starts on a Thursday
        {EncodeDateTime(2024, 2, 1), u"F FF FFF", u"32 32 032"},
        {EncodeDateTime(2024, 12, 31), u"F", u"366"},
        {EncodeDateTime(2024, 1, 7), u"'E'E", u"E7"},             // quoted E stays a letter
    };
    for (const auto &C : Cases)
        EXPECT_EQ(FormatDateTimeEx(QString::fromUtf16(C.Format), C.Value), QString::fromUtf16(C.Expected))
            << QString::fromUtf16(C.Format).toStdString();
}

TEST_F(DateTime, DurationText)
{
    // Whole seconds such as 60 and 90 show no milliseconds, the other values three digits; a whole
    // day adds a leading day count, and 0 keeps ".000".
    const struct {
        double Value;
        const char16_t *Expected;
    } Cases[] = {
        {0.5 * Second, u"00:00:00.500"},
        {90 * Second, u"00:01:30"},
        {60 * Second, u"00:01:00"},
        {59.999 * Second, u"00:00:59.999"},
        {1 + 30 * Second, u"1:00:00:30.000"},
        {2 + 3.0 / 24, u"2:03:00:00"},
        {-5 * Second, u"00:00:05.000"},      // no sign
        {-(2 + 3.0 / 24), u"03:00:00.000"},  // no days either
        {0, u"00:00:00.000"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(DurationText(C.Value), QString::fromUtf16(C.Expected)) << C.Value;
}

TEST_F(DateTime, SeparatorsFollowTheSettings)
{
    // Copies the German settings and changes only the separators, so both the formatter and
    // DurationText must read them from the active settings.
    TFormatSettings F = FormatSettings();
    F.DateSeparator = u'-';
    F.TimeSeparator = u'.';
    TScopedFormatSettings Custom(F);
    EXPECT_EQ(FormatDateTimeEx(u"dd/mm hh:nn"_s, EncodeDateTime(2024, 6, 3, 14, 5)), u"03-06 14.05"_s);
    EXPECT_EQ(DurationText(90 * Second), u"00.01.30"_s);
}
