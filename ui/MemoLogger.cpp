#include "MemoLogger.h"

#include "LogTexts.h"

#include <QTextCharFormat>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

using namespace Qt::StringLiterals;

TMemoLogger::TMemoLogger(QPlainTextEdit *Memo, bool AddPrefix, int MaxLines)
    : FMemo(Memo), FMaxLines(MaxLines), FAddPrefix(AddPrefix)
{
}

void TMemoLogger::Add(const QString &Text, const QColor &Color)
{
    QString Lines = Text;
    Lines.replace(u"\r\n"_s, u"\n"_s);
    Lines.replace(u'\r', u'\n');
    if (!Color.isValid()) {
        FMemo->appendPlainText(Lines);
        return;
    }
    // A block of its own with its own colour; the next plain line starts
    // with the pane's colour again.
    QTextCursor C(FMemo->document());
    C.movePosition(QTextCursor::End);
    if (!FMemo->document()->isEmpty())
        C.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QTextCharFormat Format;
    Format.setForeground(Color);
    C.insertText(Lines, Format);
    C.setCharFormat(QTextCharFormat());
}

void TMemoLogger::WriteLine(const QString &Text, TLogType LogType)
{
    if (!FMemo)
        return;
    QTextDocument *Doc = FMemo->document();
    const bool Empty = Doc->isEmpty();
    // Trim before adding, so a pane at its limit never grows past it.
    if (FMaxLines > 0 && !Empty && Doc->blockCount() >= FMaxLines) {
        const int Drop = FMaxLines / 5;
        if (Drop > 0 && Doc->blockCount() > Drop) {
            QTextCursor C(Doc);
            C.movePosition(QTextCursor::Start);
            C.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, Drop);
            C.removeSelectedText();
        }
    }
    // Errors in red and warnings in amber, on the pane's black.
    const QColor Color = LogType == ltError ? QColor(255, 90, 90) : LogType == ltWarning ? QColor(255, 200, 0) : QColor();
    const QString Line = GermanLogLine(Text, LogType);
    if (Line.isEmpty() && LogType == ltInfo)
        Add(QString());
    else if (FAddPrefix)
        Add(PrefixLines(LogTypeMarker(LogType) + u' ', Line), Color);
    else
        Add(Line, Color);
    ScrollPaneToEnd(FMemo);
}

void TMemoLogger::ClearLog()
{
    if (!FMemo)
        return;
    FMemo->clear();
    ScrollPaneToEnd(FMemo);
}

void TMemoLogger::Separator()
{
    if (!FMemo)
        return;
    Add(QString());
    Add(QString(75, QChar(0x2501)));
    Add(QString());
    ScrollPaneToEnd(FMemo);
}

void ScrollPaneToEnd(QPlainTextEdit *Memo)
{
    if (!Memo)
        return;
    // Down only: moving the text cursor to the end would also scroll sideways
    // to the end of a long last line and hide the start of every line.
    QScrollBar *Horz = Memo->horizontalScrollBar();
    const int Left = Horz->value();
    Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
    Horz->setValue(Left);
}
