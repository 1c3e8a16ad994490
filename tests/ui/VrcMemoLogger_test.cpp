/*
 * Tests TMemoLogger writing into a QPlainTextEdit: one-letter type prefixes with indented
 * continuation lines, the line limit that drops the oldest fifth in one step, the separator,
 * clearing, and logging after the pane has been deleted.
 */
#include "MemoLogger.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

namespace {

// Splits the pane text at each LF. An empty pane gives a list holding one empty string.
QStringList Lines(const QPlainTextEdit &Memo)
{
    return Memo.toPlainText().split(u'\n');
}

} // namespace

TEST(MemoLogger, PrefixesTypeMarkerAndIndentsContinuationLines)
{
    QPlainTextEdit Memo;
    TMemoLogger Log(&Memo, true, 0);
    // A CRLF inside one entry becomes a second line indented by two blanks, the width of the "E "
    // prefix. The following empty entry adds an empty line with no prefix.
    Log.Log(QStringLiteral("erste\r\nzweite"), ltError);
    Log.Log(QString(), ltInfo);
    Log.Log(QStringLiteral("ohne"), ltAction);
    EXPECT_EQ(Lines(Memo), (QStringList{QStringLiteral("E erste"), QStringLiteral("  zweite"), QString(),
                                        QStringLiteral("A ohne")}));

    QPlainTextEdit Plain;
    TMemoLogger NoPrefix(&Plain, false, 0);
    NoPrefix.Log(QStringLiteral("text"), ltError);
    EXPECT_EQ(Plain.toPlainText(), QStringLiteral("text"));
}

TEST(MemoLogger, TrimsOldestFifthOfTheLimitAtOnce)
{
    QPlainTextEdit Memo;
    // With a limit of 10, the eleventh entry triggers one trim rather than one dropped line per
    // entry, so the pane then holds 9 lines instead of 10.
    TMemoLogger Log(&Memo, false, 10);
    for (int I = 1; I <= 10; ++I)
        Log.Log(QString::number(I));
    EXPECT_EQ(Memo.document()->blockCount(), 10);
    Log.Log(QStringLiteral("11"));
    const QStringList L = Lines(Memo);
    ASSERT_EQ(L.size(), 9);
    EXPECT_EQ(L.first(), QStringLiteral("3")) << "lines 1 and 2 (10 div 5) dropped";
    EXPECT_EQ(L.last(), QStringLiteral("11"));

    QPlainTextEdit Unlimited;
    // A limit of 0 turns trimming off, so all 300 entries stay.
    TMemoLogger NoLimit(&Unlimited, false, 0);
    for (int I = 0; I < 300; ++I)
        NoLimit.Log(QString::number(I));
    EXPECT_EQ(Unlimited.document()->blockCount(), 300);
}

TEST(MemoLogger, SeparatorClearAndVanishedPane)
{
    auto *Memo = new QPlainTextEdit;
    TMemoLogger Log(Memo, true, 0);
    // A call without a type is written with the "-" prefix.
    Log.Log(QStringLiteral("davor"));
    Log.Separator();
    // The separator adds an empty line, a rule of 75 identical characters, and another empty line.
    EXPECT_EQ(Lines(*Memo), (QStringList{QStringLiteral("- davor"), QString(), QString(75, QChar(0x2501)), QString()}));
    Log.ClearLog();
    EXPECT_TRUE(Memo->toPlainText().isEmpty());
    delete Memo;
    Log.Log(QStringLiteral("nobody listens")); // must not touch the freed pane
}
