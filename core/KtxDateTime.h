#pragma once

// Date-time texts. Formats use this notation (letters in either case):
//   d dd ddd dddd     day, 2 digits, short and long day name
//   ddddd dddddd c    short date, long date, short date + long time
//   m mm mmm mmmm     month, 2 digits, short and long name (m after h: minutes)
//   yy yyyy           year; h hh, n nn, s ss, z zzz: hour, minute, second, ms
//   t tt              short and long time format
//   am/pm a/p ampm    12-hour clock with the given or the locale's texts
//   / :               the locale's date and time separators
//   "text" 'text'     literal text
// and the ISO week-date tokens of FormatDateTimeEx:
//   E  ISO weekday (1 = Monday)   W WW  ISO week    I III IIII / II  ISO year
//   F FF FFF  day of the year
// Separators and names come from FormatSettings() (KtxStrings.h).

#include "KtxTypes.h"

#include <QDateTime>
#include <QString>

// The value shown with Format, or EmptyText when there is none: a date-only
// format looks at the whole days, a time-only format at the fraction.
QString DateTimeText(const QString &Format, const QString &EmptyText, TDateTime Value);
// A span in days, compact: "00:01:30", "00:00:00.500", "2:03:00:00".
QString DurationText(TDateTime Value);
QString FormatDateTimeEx(const QString &Format, TDateTime Value);

// Local date and time to and from the day count (0 for an invalid value).
TDateTime DateTimeFromQt(const QDateTime &Value);
QDateTime DateTimeToQt(TDateTime Value);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0, int MSec = 0);
