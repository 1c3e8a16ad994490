#pragma once

// A view that shows nothing and a logger that keeps its lines, for engine
// tests and benchmarks that need no screen. Views that record something
// derive from it and override only that.

#include "KtxLogger.h"
#include "SyncEngine.h"
#include "SyncView.h"

#include <QStringList>

#include <functional>

class TLinesLogger : public TLogger {
public:
    // Lines as "<marker> <text>", in order.
    QStringList Lines;
    // Called after each line is kept (a test can change the disk mid-scan).
    std::function<void(const QString &Text, TLogType LogType)> OnLine;

    void WriteLine(const QString &Text, TLogType LogType) override
    {
        Lines.append(LogTypeMarker(LogType) + u' ' + Text);
        if (OnLine)
            OnLine(Text, LogType);
    }
    QStringList LinesOfType(TLogType LogType) const
    {
        QStringList Result;
        const QString Prefix = LogTypeMarker(LogType) + u' ';
        for (const QString &Line : Lines)
            if (Line.startsWith(Prefix))
                Result.append(Line.mid(Prefix.size()));
        return Result;
    }
};

class TQuietSyncView : public TSyncView {
public:
    bool LogLocal = false;

    bool LogLocalDirs() const override { return LogLocal; }
    TLogger *MakeLogger() override { return new TLinesLogger; }
    TLogger *FileLogger() const override { return nullptr; }
    QString AskPassword(const QString &) override { return QString(); }
    void ProcessEvents() override {}
    void EnableControls() override {}
    void ClearLog() override {}
    void ShowCurrentFilename(const QString &) override {}
    void ShowTimeSlip(const QString &) override {}
    void ShowProgress(const TProgressFigures &) override {}
    void ClearProgress() override {}
    void ShowEmptyFileList() override {}
    void DisplayFileList(bool) override {}
    void ClearTransferResults() override {}
    void ShowTransferResult(int, const QString &) override {}
    void FitResultColumn() override {}
    void ShowStatistics(const TSyncStatistics &) override {}
    void ClearStats() override {}
    void EditProfile() override {}
    void SetTitle(const QString &) override {}
    void Beep() override {}
};
