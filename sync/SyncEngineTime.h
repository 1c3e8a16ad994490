#pragma once

// Conversions between the shared date-time value (days since 1899-12-30, local
// time) and Qt's date-time, for the engine's log lines and labels. The clock
// offset measurement, TSyncEngine::CalcTimeSlip, lives in SyncEngineTime.cpp.

#include "KtxTypes.h"

#include <QDateTime>
#include <QString>

namespace SyncEngineTime {

// The local date and time now.
TDateTime Now();
TDateTime FromQDateTime(const QDateTime &Value);
// A naive local date-time; an invalid one for 0.
QDateTime ToQDateTime(TDateTime Value);
// "YYYY-MM-DD HH:NN:SS"; empty for 0.
QString IsoText(TDateTime Value);
// The locale's short date, a blank and the time "HH:NN:SS" (for the log).
QString LocaleText(TDateTime Value);
// The time of day of a span, "HH:NN:SS" (elapsed time of a run).
QString ElapsedText(TDateTime Span);

} // namespace SyncEngineTime
