#pragma once

// Writes log lines to a text file in a chosen code page, each line with its
// type marker and two blanks in front and continuation lines indented under
// the text. Every line reaches the operating system as it is logged, so the
// file is complete up to the last line even when the program dies.

#include "KtxLogger.h"

#include <QStringEncoder>

class TFileLogger : public TLogger {
public:
    // Filename may begin with ":exe/" or ":exe\" (any case), which stands for
    // the program folder. DoAppend keeps an existing file and separates the
    // runs with an empty line; otherwise the file starts empty. CodePage is a
    // Windows code page number (65001 UTF-8, 1200/1201 UTF-16, 1252, 28591 …;
    // 0 = the system's). Raises EInOutError when the file cannot be opened or
    // the code page is unknown; then no logger exists.
    TFileLogger(const QString &Filename, bool DoAppend = false, int CodePage = 65001);
    ~TFileLogger() override;

    // Raise EInOutError when the write fails.
    void WriteLine(const QString &Text, TLogType LogType) override;
    void Separator() override;

    const QString &Filename() const { return FFilename; }

private:
    void WriteText(const QString &Text);

    QString FFilename;
    QStringEncoder FEncoder;
    int FHandle = -1;
};
