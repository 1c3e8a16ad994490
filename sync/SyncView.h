#pragma once

#include "KtxLogger.h"

#include <QString>

#include <memory>

struct TCertificateInfo;
struct THostKeyInfo;
struct TSyncStatistics;

// Progress of a run as the view shows it (computed by TRunProgress).
struct TProgressFigures {
    int CurrentPercent = 0;    // bar of the current file, 0..100
    int AllPercent = 0;        // bar of the whole run, 0..100: files and bytes, half each
    QString BytesText;         // "1.234  /  5.678"
    QString ElapsedText;       // "HH:NN:SS"
    QString SpeedText;         // "12,5 KByte/s"
    QString FilesText;         // "Datei 12 von 2001"
    QString LeftText;          // time left "HH:NN:SS"; empty until the estimate is steady
    QString Title;             // "42 % Veldrun"
};

// The logger of one comparison or run (TSyncEngine::BuildOperationLogger): the
// front end's own logger and, when the log file is on, a file logger beside it.
class TOperationLogger : public TMultiLogger {
public:
    // The log file part, or nullptr when the log file is off; owned by this logger.
    TLogger *FileLogger() const { return FFileLogger; }

private:
    friend class TSyncEngine;
    TLogger *FFileLogger = nullptr;
};

enum class TNoticeKind { Information, Warning };

// What the engine needs from a screen. The main window implements it on widgets,
// the headless command line on a terminal; tests implement it with plain fields.
// Every call happens on the engine thread (docs/threads.md), never on a pool
// worker. Every message and question of the engine comes through here. What
// only shows something does nothing by default, so a front end overrides what
// it uses.
class TSyncView {
public:
    virtual ~TSyncView() = default;

    // The "log local folders" switch: when on, the local scan logs every folder
    // it enters.
    virtual bool LogLocalDirs() const = 0;

    // Builds the logger of one operation (log pane, plus the log file when that is
    // switched on), usually with TSyncEngine::BuildOperationLogger. The operation
    // owns it and frees it when it ends.
    virtual std::unique_ptr<TOperationLogger> MakeLogger() = 0;

    // A message of a command: what it came to, or why it did not start.
    // Headline may be empty.
    virtual void Notify(TNoticeKind Kind, const QString &Headline, const QString &Text) = 0;
    // Asks for the password of ProfileName; empty when the user cancelled.
    virtual QString AskPassword(const QString &ProfileName) = 0;
    // A server's TLS certificate is neither verified by a CA nor pinned: true
    // trusts it (it is then pinned for host and port). A front end that cannot
    // ask refuses.
    virtual bool AcceptCertificate(const TCertificateInfo &) { return false; }
    // An SSH host key that no known_hosts file holds: true trusts it (it is
    // then stored). A front end that cannot ask refuses.
    virtual bool AcceptHostKey(const THostKeyInfo &) { return false; }
    // One pump of the event loop: repaints, the cancel button. The engine calls
    // it while it waits for its connections (at least every 50 ms) and after
    // each local action.
    virtual void ProcessEvents() = 0;
    // Called where CancelAction is polled, also where the loop is not pumped, so a
    // front end whose cancel request arrives outside the event loop (a terminal's
    // Ctrl+C) can set it in time. The window needs nothing here.
    virtual void CheckCancel() {}
    // Sets the enabled state of the commands from the engine's TransferRunning.
    virtual void EnableControls() {}
    // Empties the log pane.
    virtual void ClearLog() {}
    // The current file label (LblCurFilename), repainted at once.
    virtual void ShowCurrentFilename(const QString &) {}
    // The clock offset label (LblTimeSlip), e.g. "L = R+5 min", repainted at once.
    virtual void ShowTimeSlip(const QString &) {}
    // Progress of a run: both bars, the byte, time and speed labels and the
    // process title.
    virtual void ShowProgress(const TProgressFigures &) {}
    // Bars to 0, the byte, time, speed and current file labels to "—", repainted.
    virtual void ClearProgress() {}
    // The grid shows no rows (a comparison starts and has emptied FileList).
    virtual void ShowEmptyFileList() {}
    // Shows FileList in its current order; the sort column follows FileList's
    // SortBy and SortDesc. Gives the grid the focus.
    virtual void DisplayFileList(bool /*OptimizeColumnWidths*/) {}
    // Empties the result column of every row before a run.
    virtual void ClearTransferResults() {}
    // The result text of the node at Row (its index in FileList).
    virtual void ShowTransferResult(int /*Row*/, const QString & /*Result*/) {}
    // Fits the result column to its content after a run.
    virtual void FitResultColumn() {}
    virtual void ShowStatistics(const TSyncStatistics &) {}
    virtual void ClearStats() {}
    // Opens the profile dialog of the current profile (a profile lacks data).
    virtual void EditProfile() {}
    // The process title (AppNameVersion, or "NN % Veldrun" during a run).
    virtual void SetTitle(const QString &) {}
    // The information beep of an automatic comparison.
    virtual void Beep() {}
    // After a complete comparison, before its statistics and an automatic
    // run: a front end given rules beforehand (the command line's --resolve
    // and --prefer) settles conflicts here with TSyncEngine::SettleConflict.
    // False refuses the comparison (the front end has said why): nothing runs.
    virtual bool SettleConflicts() { return true; }
    // The deletion guard tripped before an automatic run; Counts says how many
    // files would go on which side. True carries the run out; a front end that
    // asks makes "Nein" the default.
    virtual bool ConfirmMassDeletion(const QString &Counts) = 0;
    // A side looks emptied (Why names it and the files the other side would
    // lose). True lets those deletions go; a front end that asks makes "Nein"
    // the default, and one that cannot ask says Why and refuses.
    virtual bool ConfirmEmptiedSide(const QString & /*Why*/) { return false; }
};
