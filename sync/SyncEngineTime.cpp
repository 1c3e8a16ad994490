#include "SyncEngineTime.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SyncEngineTime {

namespace {
constexpr qint64 MsPerDay = 86400000;
const qint64 EpochJulianDay = QDate(1899, 12, 30).toJulianDay();
} // namespace

TDateTime FromQDateTime(const QDateTime &Value)
{
    if (!Value.isValid())
        return 0;
    const QDateTime Local = Value.toLocalTime();
    return double(Local.date().toJulianDay() - EpochJulianDay) +
           double(Local.time().msecsSinceStartOfDay()) / double(MsPerDay);
}

TDateTime Now()
{
    return FromQDateTime(QDateTime::currentDateTime());
}

QDateTime ToQDateTime(TDateTime Value)
{
    if (Value == 0)
        return QDateTime();
    const double Days = std::floor(Value);
    qint64 Ms = std::llround((Value - Days) * double(MsPerDay));
    qint64 Day = qint64(Days);
    if (Ms >= MsPerDay) {
        Ms -= MsPerDay;
        ++Day;
    }
    return QDateTime(QDate::fromJulianDay(EpochJulianDay + Day), QTime::fromMSecsSinceStartOfDay(int(Ms)));
}

QString IsoText(TDateTime Value)
{
    const QDateTime Dt = ToQDateTime(Value);
    return Dt.isValid() ? Dt.toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString();
}

QString LocaleText(TDateTime Value)
{
    const QDateTime Dt = ToQDateTime(Value);
    if (!Dt.isValid())
        return QString();
    const QLocale Locale;
    return Locale.toString(Dt.date(), QLocale::ShortFormat) + u' ' + Dt.time().toString(u"HH:mm:ss"_s);
}

QString ElapsedText(TDateTime Span)
{
    const qint64 Seconds = qint64(std::fabs(Span) * 86400.0 + 1e-6) % 86400;
    return QTime::fromMSecsSinceStartOfDay(int(Seconds * 1000)).toString(u"HH:mm:ss"_s);
}

} // namespace SyncEngineTime
