#pragma once

// Typed logging. Every part of the system reports through a TLogger: the
// remote clients log commands, replies and errors, the engine its steps. A
// logger filters by type, decorates each line with an optional date, time and
// duration prefix, renders byte buffers as dumps, and hands finished lines to
// a concrete output through WriteLine.
//
// A logger is used on the thread that owns it (docs/threads.md); there is no
// locking. TRelayLogger is the one that takes lines from other threads.

#include "KtxLinkList.h"
#include "KtxTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>

enum TLogType : int {
    ltInfo,
    ltSend,
    ltReceive,
    ltError,
    ltAction,
    ltStatus,
    ltProgress,
    ltWarning,
};

enum TLogDataFormat : int {
    lfNone,
    lfText,
    lfHexdump4,
    lfHexDump8,
    lfHexDump16,
    lfBinDump1,
};

enum TLogDateOption : int {
    ldDate,
    ldTime,
    ldTimeMillisec,
    ldDuration,
};

// A set of values of a small enumeration (at most 32 values).
template <class E, int Count> class TEnumSet {
    static_assert(Count > 0 && Count <= 32);

public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> Values)
    {
        for (E Value : Values)
            Include(Value);
    }
    static constexpr TEnumSet All()
    {
        TEnumSet Set;
        Set.FBits = Count == 32 ? ~std::uint32_t(0) : (std::uint32_t(1) << Count) - 1;
        return Set;
    }
    constexpr bool Contains(E Value) const
    {
        return InRange(Value) && (FBits & Bit(Value)) != 0;
    }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TEnumSet &Include(E Value)
    {
        if (InRange(Value))
            FBits |= Bit(Value);
        return *this;
    }
    constexpr TEnumSet &Exclude(E Value)
    {
        if (InRange(Value))
            FBits &= ~Bit(Value);
        return *this;
    }
    constexpr bool operator==(const TEnumSet &Other) const = default;

private:
    static constexpr bool InRange(E Value)
    {
        return static_cast<int>(Value) >= 0 && static_cast<int>(Value) < Count;
    }
    static constexpr std::uint32_t Bit(E Value) { return std::uint32_t(1) << static_cast<int>(Value); }
    std::uint32_t FBits = 0;
};

using TLogTypes = TEnumSet<TLogType, 8>;
using TLogDateOptions = TEnumSet<TLogDateOption, 4>;

// The one-character marker of a log type ("-", "S", "R", "E", "A", "$", "P", "W").
QString LogTypeMarker(TLogType LogType);

// A block with a hanging indent: line breaks become CR LF, trailing blanks and
// control characters go; the first line gets Prefix, every further line as
// many blanks as Prefix is long. An empty Text gives Prefix alone.
QString PrefixLines(const QString &Prefix, const QString &Text);

class TLogger : public TListNode {
public:
    TLogger() = default;
    ~TLogger() override = default;

    // Receives one finished line (it may hold CR LF breaks). An empty Text with
    // ltInfo asks for an empty line.
    virtual void WriteLine(const QString &Text, TLogType LogType) = 0;
    // Renders a byte buffer in LogDataFormat, one decorated line per dump line.
    virtual void LogData(const void *Data, qint64 DataLength, TLogType LogType);
    // Empties the output; the base does nothing.
    virtual void ClearLog();
    // Writes a separator; the base logs 77 "-" as ltInfo.
    virtual void Separator();

    void Log(const QString &Text, TLogType LogType = ltInfo);
    void LogData(const QByteArray &Data, TLogType LogType) { LogData(Data.constData(), Data.size(), LogType); }

    // For callers whose logger is optional: nothing happens when Logger is none.
    static void Log(TLogger *Logger, const QString &Text, TLogType LogType = ltInfo)
    {
        if (Logger)
            Logger->Log(Text, LogType);
    }

    TLogTypes LogTypes() const { return FLogTypes; }
    void SetLogTypes(TLogTypes Value) { FLogTypes = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    TLogDataFormat LogDataFormat() const { return FLogDataFormat; }
    void SetLogDataFormat(TLogDataFormat Value) { FLogDataFormat = Value; }
    TLogDateOptions LogDateOptions() const { return FLogDateOptions; }
    void SetLogDateOptions(TLogDateOptions Value) { FLogDateOptions = Value; }

protected:
    // Puts the date, time and duration columns chosen by LogDateOptions in
    // front of Text (hanging indent for further lines) and remembers the time
    // for the next duration.
    QString DecorateLine(const QString &Text);
    // The current local date-time; tests override it to drive the clock.
    virtual TDateTime CurrentTime() const;

    TLogTypes FLogTypes = TLogTypes::All();
    bool FEnabled = true;
    TLogDataFormat FLogDataFormat = lfText;
    TLogDateOptions FLogDateOptions;
    TDateTime FLastLog = 0;

private:
    bool Accepts(TLogType LogType) const { return FEnabled && FLogTypes.Contains(LogType); }
};

// Fans one stream of lines out to several loggers. It owns its targets:
// destroying it destroys every logger still in LoggerList.
class TMultiLogger : public TLogger {
public:
    TMultiLogger() = default;
    ~TMultiLogger() override = default;

    // Lines are decorated once, by this logger's options; a target gets a line
    // when it is enabled and takes the type.
    void WriteLine(const QString &Text, TLogType LogType) override;
    // Reach every target, whatever its Enabled and LogTypes.
    void ClearLog() override;
    void Separator() override;

    // Appends Logger (ignored when none) and hands its ownership over.
    TLogger *AddLogger(TLogger *Logger);
    // Takes Logger out without destroying it; the caller owns it again.
    void RemoveLogger(TLogger *Logger);
    const TLinkList &LoggerList() const { return FLoggerList; }

private:
    TLinkList FLoggerList;
};
