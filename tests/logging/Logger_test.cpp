/*
 * Tests the base logger and the multi-logger through a test subclass that stores each finished
 * line and reads its clock from a field. Log filters by the enabled flag and the type set, adds
 * optional date, time and duration columns and a hanging indent, then hands the result to
 * WriteLine. LogData renders bytes as text, a bit dump or hex dumps. The multi-logger decorates
 * each line once, passes it to each target whose type set accepts it, and deletes the targets it
 * still owns.
 */
#include "KtxLogger.h"

#include "KtxStrings.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A day is 1.0, so one second is 1/86400; test times are built by adding multiples of it to Noon.
constexpr double Second = 1.0 / 86400.0;
// 2024-03-05 12:34:56.789 local time.
constexpr double Noon = 45356.0 + (12 * 3600 + 34 * 60 + 56.789) * Second;

struct TLine {
    QString Text;
    TLogType Type;
    // The defaulted comparison lets EXPECT_EQ compare whole lists of lines together with their
    // types.
    bool operator==(const TLine &) const = default;
};

// The time separator is the locale's; these tests fix it to ":".
class LoggerTest : public ::testing::Test {
protected:
    static TFormatSettings Colon()
    {
        TFormatSettings Settings;
        Settings.TimeSeparator = u':';
        return Settings;
    }
    // Set for the lifetime of each fixture test, so time prefixes use ':' whatever the machine's
    // locale.
    TScopedFormatSettings FFormat{Colon()};
};

// Lets gtest print a TLine readably when a comparison fails.
void PrintTo(const TLine &Line, std::ostream *Os)
{
    *Os << '"' << Line.Text.toStdString() << "\" type " << int(Line.Type);
}

// Collects the finished lines; its clock is set by the test.
class TTestLogger : public TLogger {
public:
    // The optional flag is set in the destructor, so a test can see whether a multi-logger deleted
    // this logger.
    explicit TTestLogger(bool *Destroyed = nullptr) : FDestroyed(Destroyed) {}
    ~TTestLogger() override
    {
        if (FDestroyed)
            *FDestroyed = true;
    }
    void WriteLine(const QString &Text, TLogType LogType) override { Lines.append({Text, LogType}); }
    void ClearLog() override { ++Clears; }
    void Separator() override
    {
        ++Separators;
        // Counts the call and still lets the base class write its dash line, so a disabled logger
        // can be seen to be asked even when nothing is written.
        TLogger::Separator();
    }
    QStringList Texts() const
    {
        QStringList Result;
        for (const TLine &Line : Lines)
            Result.append(Line.Text);
        return Result;
    }

    QList<TLine> Lines;
    int Clears = 0;
    int Separators = 0;
    double Now = Noon;

protected:
    // Every timestamp and duration comes from Now, so tests move the clock by assigning to it.
    TDateTime CurrentTime() const override { return Now; }

private:
    bool *FDestroyed;
};

} // namespace

TEST(LogTypeMarker, EveryTypeHasItsCharacter)
{
    const QString Expected = u"-SREA$PW"_s;
    // The marker for type value N is the character at position N of Expected, from ltInfo through
    // ltWarning.
    for (int Type = ltInfo; Type <= ltWarning; ++Type)
        EXPECT_EQ(LogTypeMarker(TLogType(Type)), Expected.mid(Type, 1)) << Type;
}

TEST(PrefixLines, HangingIndentAndLineBreaks)
{
    const struct {
        const char *Note;
        QString Text;
        QString Expected;
    } Cases[] = {
        {"single line", u"abc"_s, u"P: abc"_s},
        {"LF", u"a\nb"_s, u"P: a\r\n   b"_s},
        {"CR alone", u"a\rb"_s, u"P: a\r\n   b"_s},
        {"CR LF kept as one break", u"a\r\nb"_s, u"P: a\r\n   b"_s},
        {"empty inner line kept", u"a\n\nb"_s, u"P: a\r\n   \r\n   b"_s},
        {"trailing blanks and breaks go", u"a \t\r\n\r\n  "_s, u"P: a"_s},
        {"leading blanks stay", u"  a"_s, u"P:   a"_s},
        {"empty text", QString(), u"P: "_s},
        {"only blanks", u" \r\n "_s, u"P: "_s},
    };
    // The hanging indent is as wide as the prefix, three blanks here, and each break becomes CR
    // LF.
    for (const auto &Case : Cases)
        EXPECT_EQ(PrefixLines(u"P: "_s, Case.Text), Case.Expected) << Case.Note;
}

TEST(Logger, DefaultsLogEveryTypeUndecorated)
{
    TTestLogger Logger;
    EXPECT_TRUE(Logger.Enabled());
    EXPECT_EQ(Logger.LogTypes(), TLogTypes::All());
    EXPECT_EQ(Logger.LogDataFormat(), lfText);
    EXPECT_TRUE(Logger.LogDateOptions().IsEmpty());

    Logger.Log(u"sent"_s, ltSend);
    Logger.Log(u"two\nlines"_s, ltError);
    // Without date options the text reaches WriteLine exactly as given, line feed included.
    EXPECT_EQ(Logger.Lines, (QList<TLine>{{u"sent"_s, ltSend}, {u"two\nlines"_s, ltError}}));
}

TEST(Logger, FilterByEnabledAndTypeAlsoForData)
{
    TTestLogger Logger;
    Logger.SetLogTypes({ltError, ltWarning});
    Logger.Log(u"info"_s, ltInfo);
    Logger.Log(QString(), ltInfo);
    Logger.LogData(QByteArray("abc"), ltSend);
    Logger.Log(u"kept"_s, ltWarning);
    Logger.SetEnabled(false);
    Logger.Log(u"off"_s, ltError);
    Logger.LogData(QByteArray("abc"), ltError);
    // LogData is filtered like Log: the send-type data is dropped by the type set, and the error
    // data by the disabled flag.
    EXPECT_EQ(Logger.Texts(), QStringList{u"kept"_s});

    TLogger::Log(nullptr, u"no logger"_s, ltError); // must not crash
}

TEST_F(LoggerTest, EmptyInfoIsAnEmptyLineEvenWithDateOptions)
{
    TTestLogger Logger;
    Logger.SetLogDateOptions({ldDate, ldTime, ldDuration});
    Logger.Log(QString(), ltInfo);
    EXPECT_EQ(Logger.Lines, (QList<TLine>{{QString(), ltInfo}}));

    // The empty line does not count as the previous line for the duration.
    Logger.Now = Noon + 2 * Second;
    Logger.Log(u"x"_s, ltInfo);
    // With no earlier line the duration column is 12 blanks, and with the separating blank that
    // makes 13 between the time and the colon.
    EXPECT_EQ(Logger.Lines.last().Text, u"2024-03-05 12:34:58" + QString(13, u' ') + u": x");
}

TEST_F(LoggerTest, DatePrefixes)
{
    const struct {
        TLogDateOptions Options;
        QString Text;
        TLogType Type;
        QString Expected;
    } Cases[] = {
        {{ldTime}, u"hello"_s, ltInfo, u"12:34:56: hello"_s},
        {{ldTime}, QString(), ltError, u"12:34:56: "_s},
        {{ldTime}, u"first\nsecond"_s, ltInfo, u"12:34:56: first\r\n          second"_s},
        {{ldDate}, u"x"_s, ltInfo, u"2024-03-05: x"_s},
        {{ldTimeMillisec}, u"x"_s, ltInfo, u"12:34:56.789: x"_s},
        {{ldDate, ldTime, ldTimeMillisec}, u"x"_s, ltInfo, u"2024-03-05 12:34:56.789: x"_s},
        {{ldDuration}, u"x"_s, ltInfo, QString(12, u' ') + u": x"},
    };
    // The continuation of a two-line text sits under the text, 10 blanks for "12:34:56: ". With
    // ldDuration, a first line yields 12 blanks.
    for (const auto &Case : Cases) {
        TTestLogger Logger;
        Logger.SetLogDateOptions(Case.Options);
        Logger.Log(Case.Text, Case.Type);
        ASSERT_EQ(Logger.Lines.size(), 1);
        EXPECT_EQ(Logger.Lines[0], (TLine{Case.Expected, Case.Type}));
    }
}

TEST_F(LoggerTest, DurationColumnBlanksLeadingZeroGroups)
{
    const struct {
        double Elapsed;
        QString Expected;
    } Cases[] = {
        {0, QString(12, u' ')},
        {0.5, u"        .500"_s},
        {5.25, u"      05.250"_s},
        {63, u"   01:03.000"_s},
        {3723.004, u"01:02:03.004"_s},
        {0.001, u"        .001"_s},
        {86400 + 1, u"      01.000"_s}, // a day or more wraps
        {86400, QString(12, u' ')},
    };
    // The column is 12 characters, HH:NN:SS.ZZZ with leading zero groups blanked: 63 s gives
    // 01:03.000 after three blanks, and 0.5 s gives .500 after eight. A whole day shows as blanks,
    // and a day plus one second as 01.000.
    for (const auto &Case : Cases) {
        TTestLogger Logger;
        Logger.SetLogDateOptions({ldDuration});
        Logger.Log(u"first"_s, ltInfo);
        Logger.Now = Noon + Case.Elapsed * Second;
        Logger.Log(u"second"_s, ltInfo);
        EXPECT_EQ(Logger.Lines.last().Text, Case.Expected + u": second") << Case.Elapsed;
    }
}

TEST_F(LoggerTest, LocaleTimeSeparatorAlsoInTheDurationColumn)
{
    TFormatSettings Dot;
    Dot.TimeSeparator = u'.';
    TScopedFormatSettings Scoped(Dot);
    TTestLogger Logger;
    Logger.SetLogDateOptions({ldTime, ldDuration});
    Logger.Log(u"a"_s, ltInfo);
    Logger.Now = Noon + 63 * Second;
    Logger.Log(u"b"_s, ltInfo);
    // 12:34:56 plus 63 s is 12.35.59; the duration 01.03.000 follows after one separating blank
    // and three blanked characters.
    EXPECT_EQ(Logger.Lines.last().Text, u"12.35.59    01.03.000: b"_s);
}

TEST_F(LoggerTest, SeparatorIs77DashesAsInfo)
{
    TTestLogger Logger;
    Logger.SetLogDateOptions({ldTime});
    Logger.Separator();
    // The separator is an info line of 77 dashes, decorated like any other line.
    EXPECT_EQ(Logger.Lines, (QList<TLine>{{u"12:34:56: " + QString(77, u'-'), ltInfo}}));
}

TEST(LogData, NothingForNoneFormatOrNoBytes)
{
    TTestLogger Logger;
    Logger.LogData("abc", 0, ltInfo);
    Logger.LogData("abc", -1, ltInfo);
    Logger.SetLogDataFormat(lfNone);
    Logger.LogData("abc", 3, ltInfo);
    // A zero or negative length and the lfNone format each produce no line.
    EXPECT_TRUE(Logger.Lines.isEmpty());
}

TEST_F(LoggerTest, BinDumpOneLinePerByte)
{
    TTestLogger Logger;
    Logger.SetLogDataFormat(lfBinDump1);
    Logger.SetLogDateOptions({ldTime});
    const QByteArray Data("\x00\x19\x1f\x20\x41\x7f\xe4", 7);
    Logger.LogData(Data, ltReceive);
    const QString P = u"12:34:56:  "_s;
    // Each byte gives binary, hex and decimal columns and a character: control bytes as names in
    // angle brackets, 7F as itself and E4 as ä.
    EXPECT_EQ(Logger.Texts(), (QStringList{
                                  P + u"00000000  00    0  <NUL>",
                                  P + u"00011001  19   25  <EOM>",
                                  P + u"00011111  1F   31  <US>",
                                  P + u"00100000  20   32  <SPACE>",
                                  P + u"01000001  41   65  A",
                                  P + u"01111111  7F  127  \x7f",
                                  P + u"11100100  E4  228  ä",
                              }));
    // Every dump line keeps the type passed to LogData.
    EXPECT_EQ(Logger.Lines.first().Type, ltReceive);
}

TEST(LogData, HexDump16FullAndPaddedLine)
{
    TTestLogger Logger;
    Logger.SetLogDataFormat(lfHexDump16);
    QByteArray Data("ABCDEFGH\r\n\x01\xe4" "MNOPQRST", 20);
    Logger.LogData(Data, ltInfo);
    ASSERT_EQ(Logger.Lines.size(), 2);
    EXPECT_EQ(Logger.Lines[0].Text,
              u"41 42 43 44 45 46 47 48 - 0D 0A 01 E4 4D 4E 4F 50  ABCDEFGH←↓.äMNOP"_s);
    // The hex column is 50 wide: 16 groups of three plus "- " after the eighth byte. The short
    // last line pads its 12 characters to 50 before the text, and in the text column CR and LF
    // show as arrows and 01 as a dot.
    EXPECT_EQ(Logger.Lines[1].Text, u"51 52 53 54 " + QString(50 - 12, u' ') + u" QRST");
}

TEST(LogData, HexDump4And8HaveNoMiddleMark)
{
    TTestLogger Logger;
    Logger.SetLogDataFormat(lfHexdump4);
    Logger.LogData(QByteArray("abcde"), ltInfo);
    Logger.SetLogDataFormat(lfHexDump8);
    Logger.LogData(QByteArray("0123456789"), ltInfo);
    // The 4-byte and 8-byte dumps use hex columns of 12 and 24 characters and have no middle mark.
    EXPECT_EQ(Logger.Texts(), (QStringList{
                                  u"61 62 63 64  abcd"_s,
                                  u"65 " + QString(12 - 3, u' ') + u" e",
                                  u"30 31 32 33 34 35 36 37  01234567"_s,
                                  u"38 39 " + QString(24 - 6, u' ') + u" 89",
                              }));
}

TEST(LogData, TextBreaksAtLineFeedAndAfter100Characters)
{
    TTestLogger Logger;
    Logger.LogData(QByteArray(250, 'x'), ltInfo);
    ASSERT_EQ(Logger.Lines.size(), 3);
    EXPECT_EQ(Logger.Lines[0].Text.size(), 101);
    EXPECT_EQ(Logger.Lines[1].Text.size(), 101);
    // 250 bytes come out as lines of 101, 101 and 48 characters.
    EXPECT_EQ(Logger.Lines[2].Text.size(), 48);

    Logger.Lines.clear();
    Logger.LogData(QByteArray("OK\r\nnext\x01\xe9"), ltReceive);
    // Control bytes appear in caret form; the line feed is shown as ^J and also ends the line, and
    // E9 appears as é.
    EXPECT_EQ(Logger.Texts(), (QStringList{u"OK^M^J"_s, u"next^Aé"_s}));
}

TEST(MultiLogger, FansOutWithOneDecoration)
{
    TMultiLogger Multi;
    auto *A = static_cast<TTestLogger *>(Multi.AddLogger(new TTestLogger));
    auto *B = static_cast<TTestLogger *>(Multi.AddLogger(new TTestLogger));
    EXPECT_EQ(Multi.AddLogger(nullptr), nullptr);
    // AddLogger returns its argument, and a null one is not added.
    EXPECT_EQ(Multi.LoggerList().Count(), 2);

    // The targets' own date options do not apply.
    B->SetLogDateOptions({ldDate, ldTime});
    B->SetLogTypes({ltError});
    Multi.Log(u"info"_s, ltInfo);
    Multi.Log(u"bad"_s, ltError);
    EXPECT_EQ(A->Texts(), (QStringList{u"info"_s, u"bad"_s}));
    // B's own date options are ignored, but its type set still drops the info line.
    EXPECT_EQ(B->Lines, (QList<TLine>{{u"bad"_s, ltError}}));
}

TEST(MultiLogger, DisabledTargetStillGetsSeparatorAndClear)
{
    TMultiLogger Multi;
    auto *Off = static_cast<TTestLogger *>(Multi.AddLogger(new TTestLogger));
    auto *On = static_cast<TTestLogger *>(Multi.AddLogger(new TTestLogger));
    Off->SetEnabled(false);
    Multi.Log(u"line"_s, ltInfo);
    Multi.Separator();
    Multi.ClearLog();
    EXPECT_EQ(On->Texts(), (QStringList{u"line"_s, QString(77, u'-')}));
    // Off writes no line, yet its Separator and ClearLog are still called.
    EXPECT_EQ(Off->Lines.size(), 0);
    EXPECT_EQ(Off->Separators, 1);
    EXPECT_EQ(Off->Clears, 1);
    EXPECT_EQ(On->Clears, 1);
}

TEST(MultiLogger, OwnsTargetsUntilRemoved)
{
    bool KeptDestroyed = false, OwnedDestroyed = false;
    auto *Kept = new TTestLogger(&KeptDestroyed);
    {
        TMultiLogger Multi;
        Multi.AddLogger(new TTestLogger(&OwnedDestroyed));
        Multi.AddLogger(Kept);
        // Removing hands the logger back: it is not deleted and gets no more lines, and only the
        // logger still owned is deleted with the multi-logger.
        Multi.RemoveLogger(Kept);
        Multi.RemoveLogger(Kept); // a second removal changes nothing
        EXPECT_EQ(Multi.LoggerList().Count(), 1);
        Multi.Log(u"after removal"_s, ltInfo);
    }
    EXPECT_TRUE(OwnedDestroyed);
    EXPECT_FALSE(KeptDestroyed);
    EXPECT_TRUE(Kept->Lines.isEmpty());
    // Removal also clears the owner.
    EXPECT_EQ(Kept->Owner(), nullptr);
    delete Kept;
    EXPECT_TRUE(KeptDestroyed);
}
