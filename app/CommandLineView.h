#pragma once

// The engine's view on a terminal: the protocol log and messages go to standard
// error, the password comes from standard input or a hidden terminal prompt,
// Ctrl+C requests a cancel. Nothing here touches widget code.

#include "KtxLogger.h"
#include "SyncEngine.h"
#include "SyncView.h"

#include <QString>

class TCommandLineView : public TSyncView {
public:
    explicit TCommandLineView(bool PasswordStdin) : FPasswordStdin(PasswordStdin) {}

    // Set once the engine exists; CheckCancel hands a Ctrl+C to it.
    TSyncEngine *Engine = nullptr;
    TSyncStatistics Stats;
    QString TimeSlip;

    // Ctrl+C (SIGINT) and SIGTERM request a cancel; a second one ends the
    // program at once, and so does a cancel that has not ended the work
    // within CancelGraceSeconds.
    static void InstallInterruptHandler();
    static constexpr unsigned CancelGraceSeconds = 10;

    bool LogLocalDirs() const override;
    TLogger *MakeLogger() override;
    TLogger *FileLogger() const override { return FFileLogger; }

    QString AskPassword(const QString &ProfileName) override;
    void ProcessEvents() override;
    void CheckCancel() override;
    void EnableControls() override {}
    void ClearLog() override {}
    void ShowCurrentFilename(const QString &) override {}
    void ShowTimeSlip(const QString &Text) override;
    void ShowProgress(const TProgressFigures &) override {}
    void ClearProgress() override {}
    void ShowEmptyFileList() override {}
    void DisplayFileList(bool) override {}
    void ClearTransferResults() override {}
    void ShowTransferResult(int, const QString &) override {}
    void FitResultColumn() override {}
    void ShowStatistics(const TSyncStatistics &Value) override { Stats = Value; }
    void ClearStats() override { Stats = TSyncStatistics(); }
    void EditProfile() override {}
    void SetTitle(const QString &) override {}
    void Beep() override {}
    // Nobody can answer here: the counts go to standard error and nothing runs.
    bool ConfirmMassDeletion(const QString &Counts) override;

private:
    bool FPasswordStdin;
    bool FStdinRead = false;
    QString FStdinPassword;
    TLogger *FFileLogger = nullptr;
};

// Writes log lines to standard error with the log pane's type markers.
class TStderrLogger : public TLogger {
public:
    void WriteLine(const QString &Text, TLogType LogType) override;
};

// Text to standard error or output in the terminal's encoding, with a line break.
void PrintErr(const QString &Text);
void PrintOut(const QString &Text);
