#pragma once

// LIST times carry no zone and the parser reads them as UTC. A server that
// lists in its own local time is read right only with its zone: each listed
// time is then taken as a wall-clock time of that zone, with the
// daylight-saving rule of its own date, so files changed in summer and in
// winter both come out right (one fixed offset would be an hour off for half
// of them).
//
// Other servers (vsftpd with use_localtime=YES) list every file with the
// offset their zone has today, whatever the file's date: read per date,
// files of the other season would be an hour off. Those take the zone's
// current offset for every file.

#include "ListParser.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <optional>

// Re-reads the times of LIST items (those with a time of day) as wall-clock
// times of Zone; nothing happens for an invalid Zone (UTC, as parsed).
void ReadListTimesInZone(QList<TListItem> &Items, const QTimeZone &Zone,
                         TListOffsets Offsets = TListOffsets::PerDate,
                         const QDateTime &Now = QDateTime::currentDateTimeUtc());

// The profile's spelling ("Date", "Current"); an unknown or empty one is
// PerDate, which is how profiles without it have always been read.
TListOffsets ListOffsetsFromName(const QString &Name);
QString ListOffsetsName(TListOffsets Offsets);
// How the profile dialog offers it.
QString ListOffsetsCaption(TListOffsets Offsets);

// A time, counting back from Now, at which Zone's offset differs from
// today's and which a LIST still shows with a time of day (under six months
// old); none for a zone without daylight saving.
std::optional<QDateTime> OtherSeasonTime(const QTimeZone &Zone, const QDateTime &Now);

// Which way a server listed a file of the other season whose MDTM (UTC on
// servers that list per date) is Mdtm as the wall-clock time Listed (read as
// UTC): per date when they differ by that date's offset, at one offset for
// all when they agree (vsftpd shows MDTM in the same offset). None when the
// two cannot be told apart or the listing fits neither.
std::optional<TListOffsets> ListOffsetsShown(const QDateTime &Mdtm, const QDateTime &Listed, const QTimeZone &Zone,
                                             const QDateTime &Now);

// Zone for an IANA name ("Europe/Berlin"); empty or "UTC" give an invalid
// zone (UTC as before). Valid false for a name the system does not know.
QTimeZone ServerTimeZoneFromName(const QString &Name, bool *Valid = nullptr);

// Zones offered in the profile dialog's list; any other IANA name may be typed.
QStringList CommonServerTimeZones();
