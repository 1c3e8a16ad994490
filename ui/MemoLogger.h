#pragma once

#include "KtxLogger.h"

#include <QColor>
#include <QPointer>

class QPlainTextEdit;

// Appends log lines to a text pane and keeps it from growing without bound:
// once it holds MaxLines lines, the oldest fifth of the limit is dropped in one
// step. The pane is not owned; a pane destroyed first is simply no longer
// written to.
class TMemoLogger : public TLogger {
public:
    TMemoLogger(QPlainTextEdit *Memo, bool AddPrefix, int MaxLines);

    QPlainTextEdit *Memo() const { return FMemo; }

    void WriteLine(const QString &Text, TLogType LogType) override;
    void ClearLog() override;
    void Separator() override;

private:
    void Add(const QString &Text, const QColor &Color = QColor());

    QPointer<QPlainTextEdit> FMemo;
    int FMaxLines;
    bool FAddPrefix;
};

// Puts the caret at the end with an empty selection and scrolls the last line
// into view.
void ScrollPaneToEnd(QPlainTextEdit *Memo);
