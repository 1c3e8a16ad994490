/*
 * Implements line decoration, byte dumps and the fan-out logger. Log and LogData drop lines whose
 * type is filtered out or whose logger is disabled. DecorateLine builds the date, time and
 * duration columns from CurrentTime and hands the result to the virtual WriteLine. FLastLog
 * carries the time of the previous decorated line from call to call, and the duration column shows
 * the gap since then. TMultiLogger decorates each line once and passes the finished text to its
 * targets.
 */
#include "KtxLogger.h"

#include "KtxDateTime.h"
#include "KtxStrings.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MsecsPerDay = 86400000;

// Whole days and milliseconds of the day of a date-time value, rounded to
// the millisecond.
struct TSplitTime {
    qint64 Days;
    qint64 Msecs;
};

TSplitTime SplitTime(TDateTime Value)
{
    const qint64 Total = std::llround(Value * double(MsecsPerDay));
    qint64 Days = Total / MsecsPerDay;
    qint64 Msecs = Total % MsecsPerDay;
    if (Msecs < 0) {
        Msecs += MsecsPerDay;
        --Days;
    }
    return {Days, Msecs};
}

// Pads on the left only and never cuts, so Digits(7, 2) is "07" and Digits(12345, 2) stays
// "12345".
QString Digits(qint64 Value, int Width)
{
    return QString::number(Value).rightJustified(Width, u'0');
}

QString TimeSeparator()
{
    return FormatSettings().TimeSeparator;
}

// "HH:NN:SS" or "HH:NN:SS.ZZZ" of the time-of-day part of Msecs.
QString FormatTimeOfDay(qint64 Msecs, bool WithMillisec)
{
    const QString Sep = TimeSeparator();
    QString Result = Digits(Msecs / 3600000, 2) % Sep % Digits(Msecs / 60000 % 60, 2) % Sep
                     % Digits(Msecs / 1000 % 60, 2);
    if (WithMillisec)
        Result += u'.' % Digits(Msecs % 1000, 3);
    return Result;
}

QString FormatDate(qint64 Days)
{
    // Days counts from 1899-12-30, the same origin as TDateTime.
    const QDate Date = QDate(1899, 12, 30).addDays(Days);
    return Digits(Date.year(), 4) % u'-' % Digits(Date.month(), 2) % u'-' % Digits(Date.day(), 2);
}

// The duration column: 12 characters, leading zero groups blanked, so that
// only the significant part of the elapsed time stands out.
QString FormatDuration(TDateTime Elapsed)
{
    // The sign is dropped, and SplitTime keeps only the part below one day, so a gap of more than
    // a day shows only its remainder.
    QString D = FormatTimeOfDay(SplitTime(std::fabs(Elapsed)).Msecs, true);
    const QString Sep = TimeSeparator();
    auto BlankPrefix = [&D](const QString &Prefix) {
        if (D.startsWith(Prefix))
            D.replace(0, Prefix.size(), QString(Prefix.size(), u' '));
    };
    // Each step blanks one more zero group; for example "00:00:05.250" becomes "   00:05.250" and
    // then "      05.250", and 0.25 s ends as "        .250".
    BlankPrefix(u"00"_s % Sep);
    BlankPrefix(u"   00"_s % Sep);
    BlankPrefix(u"      00"_s);
    if (D == u"        .000"_s)
        D = QString(12, u' ');
    return D;
}

// Indexed by byte values 0 to 31 for the lfBinDump1 column.
const char *const ControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EOM", "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

QString HexByte(unsigned char Byte)
{
    return QString::number(Byte, 16).toUpper().rightJustified(2, u'0');
}

} // namespace

QString LogTypeMarker(TLogType LogType)
{
    switch (LogType) {
    case ltInfo: return u"-"_s;
    case ltSend: return u"S"_s;
    case ltReceive: return u"R"_s;
    case ltError: return u"E"_s;
    case ltAction: return u"A"_s;
    case ltStatus: return u"$"_s;
    case ltProgress: return u"P"_s;
    case ltWarning: return u"W"_s;
    }
    return u"?"_s;
}

QString PrefixLines(const QString &Prefix, const QString &Text)
{
    QString Body = Text;
    Body.replace(u"\r\n"_s, u"\n"_s);
    // CR LF is replaced first, so that a CR LF pair gives one break rather than two.
    Body.replace(u'\r', u'\n');
    qsizetype End = Body.size();
    // Code 32 and below covers blanks and control characters, so text made only of these gives
    // Prefix alone.
    while (End > 0 && Body.at(End - 1).unicode() <= 32)
        --End;
    Body.truncate(End);
    if (Body.isEmpty())
        return Prefix;

    const QStringList Lines = Body.split(u'\n');
    const QString Indent(Prefix.size(), u' ');
    QString Result = Prefix + Lines.first();
    for (qsizetype I = 1; I < Lines.size(); ++I)
        Result += u"\r\n"_s % Indent % Lines.at(I);
    return Result;
}

TDateTime TLogger::CurrentTime() const
{
    return DateTimeFromQt(QDateTime::currentDateTime());
}

QString TLogger::DecorateLine(const QString &Text)
{
    // The clock is read once here, so all columns and the duration refer to the same instant.
    const TDateTime T = CurrentTime();
    const TSplitTime Split = SplitTime(T);
    QString P;
    if (FLogDateOptions.Contains(ldDate))
        P = FormatDate(Split.Days);
    if (FLogDateOptions.Contains(ldTime) || FLogDateOptions.Contains(ldTimeMillisec)) {
        const QString Time = FormatTimeOfDay(Split.Msecs, FLogDateOptions.Contains(ldTimeMillisec));
        P = P.isEmpty() ? Time : P % u' ' % Time;
    }
    if (FLogDateOptions.Contains(ldDuration)) {
        // FLastLog of 0 means no line yet, so the column stays blank.
        const QString D = (FLastLog == 0 || FLastLog == T) ? QString(12, u' ') : FormatDuration(T - FLastLog);
        P = P.isEmpty() ? D : P % u' ' % D;
    }
    const QString Result = P.isEmpty() ? Text : PrefixLines(P + u": "_s, Text);
    // The clock is read again after the line is built, and that later time becomes the start of
    // the next duration.
    FLastLog = CurrentTime();
    return Result;
}

void TLogger::Log(const QString &Text, TLogType LogType)
{
    if (!Accepts(LogType))
        return;
    // Empty info lines bypass decoration: no timestamp is added and FLastLog stays unchanged.
    if (LogType == ltInfo && Text.isEmpty()) {
        WriteLine(QString(), ltInfo);
        return;
    }
    WriteLine(DecorateLine(Text), LogType);
}

void TLogger::LogData(const void *Data, qint64 DataLength, TLogType LogType)
{
    if (Data == nullptr || DataLength <= 0 || FLogDataFormat == lfNone || !Accepts(LogType))
        return;
    const auto *Bytes = static_cast<const unsigned char *>(Data);
    auto Emit = [this, LogType](const QString &Line) { WriteLine(DecorateLine(Line), LogType); };

    switch (FLogDataFormat) {
    case lfNone:
        break;
    // One line per byte, with binary, hex, decimal and shown form; for example 65 gives " 01000001
    // 41   65  A".
    case lfBinDump1:
        for (qint64 I = 0; I < DataLength; ++I) {
            const unsigned char B = Bytes[I];
            QString Shown;
            if (B < 32)
                Shown = u'<' % QLatin1StringView(ControlNames[B]) % u'>';
            else if (B == 32)
                Shown = u"<SPACE>"_s;
            else
                Shown = QChar(char16_t(B));
            Emit(u' ' % QString::number(B, 2).rightJustified(8, u'0') % u"  "_s % HexByte(B) % u"  "_s
                 % QString::number(B).rightJustified(3, u' ') % u"  "_s % Shown);
        }
        break;
    case lfHexdump4:
    case lfHexDump8:
    case lfHexDump16: {
        // Each byte takes "XX " (3 characters), so 4 bytes need 12 and 8 bytes need 24; 16 bytes
        // need 48 plus the 2 of "- ", which makes 50. A short last line is padded to this width so
        // the character column lines up.
        const int PerLine = FLogDataFormat == lfHexdump4 ? 4 : FLogDataFormat == lfHexDump8 ? 8 : 16;
        const int HexWidth = FLogDataFormat == lfHexdump4 ? 12 : FLogDataFormat == lfHexDump8 ? 24 : 50;
        QString Hex, Chars;
        int Counted = 0;
        for (qint64 I = 0; I < DataLength; ++I) {
            const unsigned char B = Bytes[I];
            if (B == 10)
                Chars += u'↓';
            else if (B == 13)
                Chars += u'←';
            else if (B >= 32)
                Chars += QChar(char16_t(B));
            else
                Chars += u'.';
            Hex += HexByte(B) % u' ';
            if (++Counted == PerLine) {
                Emit(Hex % u' ' % Chars);
                Hex.clear();
                Chars.clear();
                Counted = 0;
            }
            // Only a 16-byte line reaches 8 without being reset, so only that format gets a "- "
            // after its eighth byte.
            if (Counted == 8)
                Hex += u"- "_s;
        }
        if (!Chars.isEmpty())
            Emit(Hex.leftJustified(HexWidth, u' ') % u' ' % Chars);
        break;
    }
    // Control bytes use caret notation (10 becomes "^J"); a line ends after a line feed or once it
    // exceeds 100 characters.
    case lfText: {
        QString Line;
        for (qint64 I = 0; I < DataLength; ++I) {
            const unsigned char B = Bytes[I];
            if (B < 32)
                Line += u'^' % QChar(B + 64);
            else
                Line += QChar(char16_t(B));
            if (B == 10 || Line.size() > 100) {
                Emit(Line);
                Line.clear();
            }
        }
        if (!Line.isEmpty())
            Emit(Line);
        break;
    }
    }
}

void TLogger::ClearLog() {}

void TLogger::Separator()
{
    // Passes through Log, so type filtering and the date and time columns apply to the separator
    // too.
    Log(QString(77, u'-'), ltInfo);
}

void TMultiLogger::WriteLine(const QString &Text, TLogType LogType)
{
    // A target's own WriteLine is called directly, so the target's date options and data format
    // have no effect here.
    for (TLogger *Logger : FLoggerList.Nodes<TLogger>())
        if (Logger->Enabled() && Logger->LogTypes().Contains(LogType))
            Logger->WriteLine(Text, LogType);
}

void TMultiLogger::ClearLog()
{
    for (TLogger *Logger : FLoggerList.Nodes<TLogger>())
        Logger->ClearLog();
}

void TMultiLogger::Separator()
{
    for (TLogger *Logger : FLoggerList.Nodes<TLogger>())
        Logger->Separator();
}

TLogger *TMultiLogger::AddLogger(TLogger *Logger)
{
    if (Logger)
        FLoggerList.Add(Logger);
    return Logger;
}

void TMultiLogger::RemoveLogger(TLogger *Logger)
{
    // A logger that is not in this list is left alone.
    if (Logger && Logger->Owner() == &FLoggerList)
        FLoggerList.Extract(Logger);
}
