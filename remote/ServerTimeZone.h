#pragma once

// LIST times carry no zone and the parser reads them as UTC. A server that
// lists in its own local time is read right only with its zone: each listed
// time is then taken as a wall-clock time of that zone, with the
// daylight-saving rule of its own date, so files changed in summer and in
// winter both come out right (one fixed offset would be an hour off for half
// of them).

#include "ListParser.h"

#include <QList>
#include <QTimeZone>

// Re-reads the times of LIST items (those with a time of day) as wall-clock
// times of Zone; nothing happens for an invalid Zone (UTC, as parsed).
void ReadListTimesInZone(QList<TListItem> &Items, const QTimeZone &Zone);

// Zone for an IANA name ("Europe/Berlin"); empty or "UTC" give an invalid
// zone (UTC as before). Valid false for a name the system does not know.
QTimeZone ServerTimeZoneFromName(const QString &Name, bool *Valid = nullptr);

// Zones offered in the profile dialog's list; any other IANA name may be typed.
QStringList CommonServerTimeZones();
