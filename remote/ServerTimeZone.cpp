#include "ServerTimeZone.h"

#include "KtxDateTime.h"

using namespace Qt::StringLiterals;

void ReadListTimesInZone(QList<TListItem> &Items, const QTimeZone &Zone)
{
    if (!Zone.isValid())
        return;
    for (TListItem &item : Items) {
        if (!item.HasTime)
            continue;
        // Back to the wall-clock time the server listed (read as UTC), then
        // forward from the server's zone.
        const QDateTime listed = DateTimeToQt(item.Timestamp).toUTC();
        const QDateTime inZone(listed.date(), listed.time(), Zone);
        item.Timestamp = UtcToLocalDateTime(inZone.toUTC());
    }
}

QTimeZone ServerTimeZoneFromName(const QString &Name, bool *Valid)
{
    const QString name = Name.trimmed();
    if (Valid)
        *Valid = true;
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
