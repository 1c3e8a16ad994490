#pragma once

// Field readers that the listing parsers share (ListParser.cpp for MLSD,
// DOS and EPLF, ListParserUnix.cpp for "ls -l"). Internal to the parsers.

#include "ListParser.h"

#include <QDate>
#include <QList>
#include <QStringView>
#include <QTime>

namespace ListFields {

// Day 0 of TDateTime.
inline const QDate DateTimeEpoch(1899, 12, 30);

TDateTime LocalDateTime(const QDate &Date, const QTime &Time);

struct TToken {
    qsizetype Start;
    qsizetype End; // one past the last character
};

// Blank-separated fields. Only blanks and tabs separate: other Unicode spaces
// belong to names.
QList<TToken> Tokens(QStringView Line);

bool AllDigits(QStringView S);
// A non-negative number of up to 18 digits, so it always fits 64 bits.
bool ToSize(QStringView S, qint64 &Value);
// "9.0M", "1.2K", "3G", "33.5k": sizes some servers round to a unit (of 1024).
bool ToUnitSize(QStringView S, qint64 &Value);
QStringView StripTrailing(QStringView S, QStringView Chars);
// "HH:MM" or "HH:MM:SS", also "HH:MM:SS.fraction" (ls --full-time). "24:00"
// is midnight at the end of the day: NextDay is set then.
bool ParseClock(QStringView S, QTime &Time, bool *NextDay = nullptr);
// A time of day read as UTC, or a date alone at local midnight.
void SetTime(TListItem &Item, const QDate &Date, const QTime &Time, bool HasTime);

// A "ls -l" line, of any locale and date style, already split into Tokens.
TLineKind ParseUnixLine(QStringView Line, const QList<TToken> &Tokens, const QDateTime &NowUtc, TListItem &Item);

} // namespace ListFields
