/*
 * A test view for the sync engine that keeps in public fields whatever the engine shows, so a test
 * can check it after a call. TCaptureLogger appends each log line to a list it holds by reference,
 * and MakeLogger points it at the view's Log. ProcessEvents counts each pump and runs OnPump,
 * which lets a test act in the middle of an operation. ConfirmMassDeletion always answers no.
 * RunningSeenInEnable is only set when the test has filled in Engine.
 */
#pragma once

// A view for engine tests: records what the engine shows and lets a test act
// at the engine's pump points (cancel, stop the server, ...).

#include "KtxLogger.h"
#include "KtxMisc.h"
#include "SyncEngine.h"
#include "SyncTestView.h"
#include "SyncView.h"

#include <QStringList>

#include <functional>

class TCaptureLogger : public TLogger {
public:
    // Only a reference to the list is kept, so the list must outlive the logger; MakeLogger passes
    // the view's own Log.
    explicit TCaptureLogger(QStringList &Lines) : FLines(Lines) {}
    void WriteLine(const QString &Text, TLogType LogType) override
    {
        // The marker and a space go in front of the text, so a needle such as "W Verbindung" or "A
        // Lokale Ordner lesen" matches the kind of line as well as its text.
        FLines << LogTypeMarker(LogType) + u' ' + Text;
    }

private:
    QStringList &FLines;
};

class TTestView : public TQuietSyncView {
public:
    TSyncEngine *Engine = nullptr;
    QString Password;              // answer of the password prompt
    int PasswordAsked = 0;
    QStringList Log;               // every line of every operation's logger
    QStringList Messages;          // notices and questions, "headline|text"
    QString TimeSlip;
    QString CurrentFilename;
    QList<TProgressFigures> Progress;
    QMap<int, QString> Results;
    TSyncStatistics Stats;
    int Beeps = 0;
    int EditProfileCalls = 0;
    int Pumps = 0;
    bool FileLogOn = false;
    bool RunningSeenInEnable = false;
    // Called at every pump of the event loop.
    std::function<void()> OnPump;

    ~TTestView() override { ResetServices(); }

    void Notify(TNoticeKind, const QString &Headline, const QString &Text) override
    {
        // With an empty headline only the text is kept; otherwise tests match the headline with
        // startsWith on "headline|".
        Messages << (Headline.isEmpty() ? Text : Headline + u'|' + Text);
    }
    bool ConfirmMassDeletion(const QString &Counts) override
    {
        Messages << QStringLiteral("Löschschutz|") + Counts;
        // Returning false refuses the deletion; the guard's text stays in Messages behind
        // "Löschschutz|".
        return false;
    }

    bool LogLocalDirs() const override { return true; }
    std::unique_ptr<TOperationLogger> MakeLogger() override
    {
        // FileLogOn is passed on, so a test must set it before the operation whose file log it
        // reads.
        return TSyncEngine::BuildOperationLogger(std::make_unique<TCaptureLogger>(Log), FileLogOn);
    }

    QString AskPassword(const QString &) override
    {
        ++PasswordAsked;
        return Password;
    }
    void ProcessEvents() override
    {
        ++Pumps;
        if (OnPump)
            OnPump();
    }
    void EnableControls() override
    {
        // Stays false while Engine is null.
        if (Engine && Engine->TransferRunning())
            RunningSeenInEnable = true;
    }
    void ShowCurrentFilename(const QString &Text) override { CurrentFilename = Text; }
    void ShowTimeSlip(const QString &Text) override { TimeSlip = Text; }
    void ShowProgress(const TProgressFigures &Figures) override { Progress << Figures; }
    void ClearTransferResults() override { Results.clear(); }
    void ShowTransferResult(int Row, const QString &Result) override { Results[Row] = Result; }
    void ShowStatistics(const TSyncStatistics &Value) override { Stats = Value; }
    void ClearStats() override { Stats = TSyncStatistics(); }
    void EditProfile() override { ++EditProfileCalls; }
    void Beep() override { ++Beeps; }

    int CountLog(const QString &Needle) const
    {
        // Counts matching lines, not matches: a line holding the needle twice adds one.
        int N = 0;
        for (const QString &Line : Log)
            N += Line.contains(Needle) ? 1 : 0;
        return N;
    }
};
