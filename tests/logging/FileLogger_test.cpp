/*
 * Checks the file logger's output on disk. Each line is written as a type marker, two spaces and
 * the text, with continuation lines indented and CR LF breaks, and each line is on disk as soon as
 * it is logged. The tests also cover appending versus truncating, the encodings chosen by code
 * page, and a leading program-folder macro in the path. They check that EInOutError is raised when
 * the file cannot be opened or written.
 */
#include "KtxFileLogger.h"

#include "KtxFiles.h"
#include "KtxMisc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// Yields "<missing>" when the file cannot be opened, so a missing log fails the comparison instead
// of matching empty output.
QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

class FileLoggerTest : public ::testing::Test {
protected:
    QString Path(const QString &Name = u"log.txt"_s) const { return Dir.filePath(Name); }
    QTemporaryDir Dir;
};

} // namespace

TEST_F(FileLoggerTest, LineLayoutWithMarkersAndIndent)
{
    TFileLogger Logger(Path());
    Logger.Log(u"first\nsecond"_s, ltError);
    Logger.Log(QString(), ltInfo);
    Logger.Log(QString(), ltSend); // empty, but not an info line: keeps its marker
    Logger.Log(u"USER anna"_s, ltSend);
    Logger.Log(u"trailing\r\n"_s, ltReceive);
    // The error text's second line gets three blanks in place of the marker, and the empty info
    // line is a bare CR LF. The trailing CR LF of the received text is not doubled.
    EXPECT_EQ(ReadAll(Path()), QByteArray("E  first\r\n   second\r\n"
                                           "\r\n"
                                           "S  \r\n"
                                           "S  USER anna\r\n"
                                           "R  trailing\r\n"));
}

TEST_F(FileLoggerTest, EveryLineReachesTheFileAtOnce)
{
    TFileLogger Logger(Path());
    Logger.Log(u"one"_s, ltAction);
    EXPECT_EQ(ReadAll(Path()), QByteArray("A  one\r\n"));
    Logger.Separator();
    // The file separator is two empty lines, a rule of 80 '=' and two more empty lines, read back
    // while the logger is still open.
    EXPECT_EQ(ReadAll(Path()), "A  one\r\n\r\n\r\n" + QByteArray(80, '=') + "\r\n\r\n\r\n");
}

TEST_F(FileLoggerTest, AppendSeparatesRunsAndCreateStartsAfresh)
{
    { TFileLogger(Path()).Log(u"run 1"_s, ltInfo); }
    { TFileLogger(Path(), true).Log(u"run 2"_s, ltInfo); }
    // Appending to an existing log first writes one empty line, so runs stay apart; a false flag
    // truncates the file.
    EXPECT_EQ(ReadAll(Path()), QByteArray("-  run 1\r\n\r\n-  run 2\r\n"));

    { TFileLogger(Path(), false).Log(u"run 3"_s, ltInfo); }
    EXPECT_EQ(ReadAll(Path()), QByteArray("-  run 3\r\n"));

    // Appending to a file that does not exist just creates it, without the empty line.
    { TFileLogger(Path(u"new.txt"_s), true).Log(u"x"_s, ltInfo); }
    EXPECT_EQ(ReadAll(Path(u"new.txt"_s)), QByteArray("-  x\r\n"));
}

TEST_F(FileLoggerTest, CodePages)
{
    const struct {
        int CodePage;
        QString Text;
        QByteArray Expected;
    } Cases[] = {
        {65001, u"ä→"_s, "-  \xc3\xa4\xe2\x86\x92\r\n"},
        {28591, u"ä→"_s, "-  \xe4?\r\n"},
        {1252, u"ä€"_s, "-  \xe4\x80\r\n"},
        {1200, u"ä→"_s, QByteArray("-\0 \0 \0\xe4\0\x92\x21\r\0\n\0", 14)},
    };
    // 65001 writes UTF-8 and 28591 writes ä as one byte and the arrow as '?'. 1252 writes one byte
    // per character, and 1200 writes two bytes per character, low byte first.
    for (const auto &Case : Cases) {
        { TFileLogger(Path(), false, Case.CodePage).Log(Case.Text, ltInfo); }
        EXPECT_EQ(ReadAll(Path()), Case.Expected) << Case.CodePage;
    }
}

TEST_F(FileLoggerTest, ProgramFolderMacroInAnyCaseAndSeparator)
{
    // A unique name, since the file lands in the shared program folder; it is removed after each
    // round.
    const QString Name = u"FileLoggerTest-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".txt";
    for (const QString &Macro : {u":exe/"_s, u":EXE\\"_s, u":Exe/"_s}) {
        {
            TFileLogger Logger(Macro + Name);
            EXPECT_EQ(Logger.Filename(), ProgramFolder() + Name);
            Logger.Log(Macro, ltInfo);
        }
        EXPECT_EQ(ReadAll(ProgramFolder() + Name), "-  " + Macro.toUtf8() + "\r\n");
        QFile::remove(ProgramFolder() + Name);
    }
    // Only a leading macro counts.
    ASSERT_TRUE(QDir().mkpath(Dir.path() + u"/:exe"));
    TFileLogger Logger(Dir.path() + u"/:exe/plain.txt");
    EXPECT_EQ(Logger.Filename(), Dir.path() + u"/:exe/plain.txt");
}

TEST_F(FileLoggerTest, OpenFailureRaisesWithTheSystemCode)
{
    try {
        TFileLogger Logger(Path(u"no-such-folder/log.txt"_s));
        FAIL() << "no error";
    } catch (const EInOutError &E) {
        // The error carries errno from the failed open and names the path; a directory as path and
        // an unknown code page also raise.
        EXPECT_EQ(E.ErrorCode(), ENOENT);
        EXPECT_TRUE(E.Message().contains(u"no-such-folder/log.txt"_s)) << E.Message().toStdString();
    }
    EXPECT_THROW(TFileLogger(Dir.path()), EInOutError);
    EXPECT_THROW(TFileLogger(Path(), false, 4711), EInOutError);
}

TEST_F(FileLoggerTest, WriteFailureRaises)
{
    if (!QFile::exists(u"/dev/full"_s))
        GTEST_SKIP() << "no /dev/full";
    TFileLogger Logger(u"/dev/full"_s);
    EXPECT_THROW(Logger.Log(u"x"_s, ltInfo), EInOutError);
}

TEST_F(FileLoggerTest, UnderAMultiLoggerWithTimePrefix)
{
    {
        TMultiLogger Multi;
        Multi.AddLogger(new TFileLogger(Path()));
        Multi.SetLogDateOptions({ldTime});
        Multi.Log(u"a\nb"_s, ltWarning);
    }
    // "W  HH:NN:SS: a" and the continuation indented under the text.
    const QList<QByteArray> Lines = ReadAll(Path()).split('\n');
    ASSERT_EQ(Lines.size(), 3);
    EXPECT_TRUE(Lines[0].startsWith("W  ") && Lines[0].endsWith(": a\r")) << Lines[0].constData();
    // The continuation line is indented 13 blanks: three for the marker column and ten for the
    // "HH:NN:SS: " time prefix. Splitting on LF leaves each CR in place and an empty third
    // element.
    EXPECT_EQ(Lines[1], QByteArray(3 + 10, ' ') + "b\r");
}
