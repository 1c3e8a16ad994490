#pragma once

#include <QString>

class TLogger;
struct TSyncStatistics;

// ---- remote scan, clock offset, transfer run, comparison ----------------
// Progress of a run as the view shows it (computed by TSyncEngine::ShowProgress).
struct TProgressFigures {
    int CurrentPercent = 0;    // bar of the current file, 0..100
    int AllPercent = 0;        // bar of the whole run, 0..100
    QString BytesText;         // "1.234  /  5.678"
    QString ElapsedText;       // "HH:NN:SS"
    QString SpeedText;         // "12,5 KByte/s"
    QString Title;             // "42 % Veldrun"
};
// ---- end of the engine's section ----------------------------------------

// What the engine needs from a screen. The main window implements it on widgets,
// the headless command line on a terminal; tests implement it with plain fields.
// Every call happens on the thread that runs the engine (the GUI thread).
class TSyncView {
public:
    virtual ~TSyncView() = default;

    // The "log local folders" switch: when on, the local scan logs every folder
    // it enters.
    virtual bool LogLocalDirs() const = 0;

    // Builds the logger of one operation (log pane, plus the log file when that is
    // switched on). The caller owns the result and frees it when the operation ends.
    virtual TLogger *MakeLogger() = 0;

    // The log-file part of the logger made by the last MakeLogger, or nullptr when
    // the log file is off. Owned by that logger; valid only while it lives.
    virtual TLogger *FileLogger() const = 0;

    // ---- remote scan, clock offset, transfer run, comparison ----------------
    // (section kept by the engine's comparison and run; the figures below are
    // ready-made texts so every front end shows the same thing)

    // Asks for the password of ProfileName; empty when the user cancelled.
    virtual QString AskPassword(const QString &ProfileName) = 0;
    // One pump of the event loop: repaints, the cancel button. The engine calls it
    // only after a remote folder listing and at progress reports of a transfer.
    virtual void ProcessEvents() = 0;
    // Called where CancelAction is polled, also where the loop is not pumped, so a
    // front end whose cancel request arrives outside the event loop (a terminal's
    // Ctrl+C) can set it in time. The window needs nothing here.
    virtual void CheckCancel() {}
    // Sets the enabled state of the commands from the engine's TransferRunning.
    virtual void EnableControls() = 0;
    // Empties the log pane.
    virtual void ClearLog() = 0;
    // The current file label (LblCurFilename), repainted at once.
    virtual void ShowCurrentFilename(const QString &Text) = 0;
    // The clock offset label (LblTimeSlip), e.g. "L = R+5 min", repainted at once.
    virtual void ShowTimeSlip(const QString &Text) = 0;
    // Progress of a run: both bars, the byte, time and speed labels and the
    // process title. The engine pumps the event loop itself afterwards.
    virtual void ShowProgress(const TProgressFigures &Figures) = 0;
    // Bars to 0, the byte, time, speed and current file labels to "—", repainted.
    virtual void ClearProgress() = 0;
    // The grid shows no rows (a comparison starts and has emptied FileList).
    virtual void ShowEmptyFileList() = 0;
    // Shows FileList in its current order; the sort column follows FileList's
    // SortBy and SortDesc. Gives the grid the focus.
    virtual void DisplayFileList(bool OptimizeColumnWidths) = 0;
    // Empties the result column of every row before a run.
    virtual void ClearTransferResults() = 0;
    // The result text of the node at Row (its index in FileList).
    virtual void ShowTransferResult(int Row, const QString &Result) = 0;
    // Fits the result column to its content after a run.
    virtual void FitResultColumn() = 0;
    virtual void ShowStatistics(const TSyncStatistics &Stats) = 0;
    virtual void ClearStats() = 0;
    // Opens the profile dialog of the current profile (a profile lacks data).
    virtual void EditProfile() = 0;
    // The process title (AppNameVersion, or "NN % Veldrun" during a run).
    virtual void SetTitle(const QString &Title) = 0;
    // The information beep of an automatic comparison.
    virtual void Beep() = 0;
    // The deletion guard tripped before an automatic run; Counts says how many
    // files would go on which side. True carries the run out. The default asks
    // with a warning box whose default button is "Nein".
    virtual bool ConfirmMassDeletion(const QString &Counts);
};
