#include "MemoLogger.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

using namespace Qt::StringLiterals;

TMemoLogger::TMemoLogger(QPlainTextEdit *Memo, bool AddPrefix, int MaxLines)
    : FMemo(Memo), FMaxLines(MaxLines), FAddPrefix(AddPrefix)
{
}

void TMemoLogger::Add(const QString &Text)
{
    QString Lines = Text;
    Lines.replace(u"\r\n"_s, u"\n"_s);
    Lines.replace(u'\r', u'\n');
    FMemo->appendPlainText(Lines);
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
    if (Text.isEmpty() && LogType == ltInfo)
        Add(QString());
    else if (FAddPrefix)
        Add(PrefixLines(LogTypeMarker(LogType) + u' ', Text));
    else
        Add(Text);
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
