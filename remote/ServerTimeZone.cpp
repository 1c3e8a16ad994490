/*
 * Re-reads parsed LIST times in a server's zone and maps the offset setting to profile names and
 * captions. OtherSeasonTime picks a recent time whose offset differs from today's, and
 * ListOffsetsShown compares that file's MDTM with its listed time to tell the offset mode.
 */
#include "ServerTimeZone.h"

#include "KtxDateTime.h"

using namespace Qt::StringLiterals;

void ReadListTimesInZone(QList<TListItem> &Items, const QTimeZone &Zone, TListOffsets Offsets, const QDateTime &Now)
{
    if (!Zone.isValid())
        return;
    // Current fixes today's offset, such as 7200 s for Berlin in summer, for every file. PerDate
    // keeps the zone, so each date gets its own daylight-saving offset.
    const QTimeZone Read =
        Offsets == TListOffsets::Current ? QTimeZone(Zone.offsetFromUtc(Now)) : Zone;
    for (TListItem &item : Items) {
        if (!item.HasTime)
            continue;
        // Back to the wall-clock time the server listed (read as UTC), then
        // forward from the server's zone.
        const QDateTime listed = DateTimeToQt(item.Timestamp).toUTC();
        // The date and time fields are kept as they are and labelled with Read, which reinterprets
        // them rather than converting them.
        const QDateTime inZone(listed.date(), listed.time(), Read);
        item.Timestamp = UtcToLocalDateTime(inZone.toUTC());
    }
}

TListOffsets ListOffsetsFromName(const QString &Name)
{
    return Name.trimmed().compare(u"Current"_s, Qt::CaseInsensitive) == 0 ? TListOffsets::Current
                                                                          : TListOffsets::PerDate;
}

QString ListOffsetsName(TListOffsets Offsets)
{
    return Offsets == TListOffsets::Current ? u"Current"_s : u"Date"_s;
}

QString ListOffsetsCaption(TListOffsets Offsets)
{
    return Offsets == TListOffsets::Current ? u"alle Dateien mit der heutigen Abweichung"_s
                                            : u"jede Datei mit der Abweichung ihres Datums"_s;
}

std::optional<QDateTime> OtherSeasonTime(const QTimeZone &Zone, const QDateTime &Now)
{
    if (!Zone.isValid())
        return std::nullopt;
    const int Today = Zone.offsetFromUtc(Now);
    // A few days back, so no clock skew puts it in the future; well inside
    // the six months after which LIST shows the year instead of the time.
    for (int Days = 3; Days <= 150; ++Days) {
        const QDateTime T(Now.date().addDays(-Days), QTime(10, 0), Qt::UTC);
        // The first day back whose offset differs is returned, at 10:00 UTC; 150 days without a
        // change give none.
        if (Zone.offsetFromUtc(T) != Today)
            return T;
    }
    return std::nullopt;
}

std::optional<TListOffsets> ListOffsetsShown(const QDateTime &Mdtm, const QDateTime &Listed, const QTimeZone &Zone,
                                             const QDateTime &Now)
{
    // Listings are to the minute; offsets differ by whole quarter hours.
    const qint64 Shown = Mdtm.secsTo(Listed);
    auto Near = [Shown](int Offset) { return std::abs(Shown - Offset) < 120; };
    const int OfDate = Zone.offsetFromUtc(Mdtm);
    // An MDTM date with today's offset, or with offset zero, cannot tell the two modes apart.
    if (OfDate == Zone.offsetFromUtc(Now) || OfDate == 0)
        return std::nullopt;
    // A Berlin winter file (offset 3600) listed an hour after its MDTM is per date; listed equal
    // to it is Current. Anything under 120 s counts as equal.
    if (Near(OfDate))
        return TListOffsets::PerDate;
    if (Near(0))
        return TListOffsets::Current;
    return std::nullopt;
}

QTimeZone ServerTimeZoneFromName(const QString &Name, bool *Valid)
{
    const QString name = Name.trimmed();
    if (Valid)
        *Valid = true;
    // Empty and UTC give the invalid zone that ReadListTimesInZone leaves untouched, and still
    // count as valid.
    if (name.isEmpty() || name.compare(u"UTC"_s, Qt::CaseInsensitive) == 0)
        return QTimeZone();
    const QTimeZone zone(name.toLatin1());
    if (Valid)
        *Valid = zone.isValid();
    return zone;
}

QStringList CommonServerTimeZones()
{
    return {u"UTC"_s,           u"Europe/Berlin"_s,    u"Europe/Vienna"_s,    u"Europe/Zurich"_s,
            u"Europe/London"_s, u"Europe/Paris"_s,     u"Europe/Amsterdam"_s, u"Europe/Helsinki"_s,
            u"Europe/Moscow"_s, u"America/New_York"_s, u"America/Chicago"_s,  u"America/Denver"_s,
            u"America/Los_Angeles"_s, u"Asia/Tokyo"_s, u"Asia/Shanghai"_s,    u"Asia/Kolkata"_s,
            u"Australia/Sydney"_s};
}
