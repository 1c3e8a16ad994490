#pragma once

// The engine's view on a terminal: the protocol log and messages go to standard
// error, the password comes from standard input or a hidden terminal prompt,
// Ctrl+C requests a cancel. Nothing here touches widget code.

#include "CommandLine.h"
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
    // The fingerprint --accept-certificate named; empty: refuse unknown certificates.
    QString AcceptFingerprint;
    // The host key --accept-host-key named ("SHA256:..."); empty: refuse unknown host keys.
    QString AcceptHostKeyFingerprint;
    // --resolve and --prefer: how conflicts are settled.
    QList<QPair<QString, TConflictChoice>> Resolve;
    std::optional<TConflictChoice> Prefer;

    // Ctrl+C (SIGINT) and SIGTERM request a cancel; a second one ends the
    // program at once, and so does a cancel that has not ended the work
    // within CancelGraceSeconds.
    static void InstallInterruptHandler();
    static constexpr unsigned CancelGraceSeconds = 10;

    bool LogLocalDirs() const override;
    std::unique_ptr<TOperationLogger> MakeLogger() override;

    void Notify(TNoticeKind Kind, const QString &Headline, const QString &Text) override;
    QString AskPassword(const QString &ProfileName) override;
    bool AcceptCertificate(const TCertificateInfo &Info) override;
    bool AcceptHostKey(const THostKeyInfo &Info) override;
    void ProcessEvents() override;
    void CheckCancel() override;
    void ShowTimeSlip(const QString &Text) override;
    void ShowStatistics(const TSyncStatistics &Value) override { Stats = Value; }
    void ClearStats() override { Stats = TSyncStatistics(); }
    // Settles conflicts by Resolve and Prefer; a named path that is no open
    // conflict of this comparison is an error (nothing runs).
    bool SettleConflicts() override;
    // Nobody can answer here: the counts go to standard error and nothing runs.
    bool ConfirmMassDeletion(const QString &Counts) override;
    // The same for an emptied side; --max-delete does not lift it.
    bool ConfirmEmptiedSide(const QString &Why) override;

private:
    bool FPasswordStdin;
    bool FStdinRead = false;
    QString FStdinPassword;
};

// How much reaches standard error (see TVerbosity); normal until set.
void SetVerbosity(TVerbosity Value);
TVerbosity Verbosity();

// Writes log lines to standard error with the log pane's type markers, as far
// as the verbosity lets them through: quiet keeps errors only, and the server
// conversation (sent and received lines) needs verbose. The file logger beside
// it in the operation's logger gets every line all the same.
class TStderrLogger : public TLogger {
public:
    void WriteLine(const QString &Text, TLogType LogType) override;
};

// Text to standard error or output in the terminal's encoding, with a line break.
void PrintErr(const QString &Text);
void PrintOut(const QString &Text);
// Standard error unless quiet: what is not an error.
void PrintInfo(const QString &Text);
// A message the window would show in a box, as one text: an information is no
// error, so --quiet drops it.
void PrintMessage(const QString &Headline, const QString &Text, bool Information);
