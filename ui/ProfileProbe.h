#pragma once

// "Ermitteln" off the window's thread: the probe's connections run on a worker
// thread while the window thread keeps serving events, so the dialog stays
// alive and can cancel. Questions (certificate, host key, plain FTP) and
// status texts are handed to the window thread and answered there.

#include "SecurityProbe.h"

#include <atomic>

class QWidget;

class TProfileProbe {
public:
    explicit TProfileProbe(QWidget *Form) : FForm(Form) {}

    // Blocks the caller (not the event loop) until the probe ends.
    // KeyFile: see TProbeHooks.
    TProbeResult Run(const QString &Server, const QString &User, const QString &Password, const QString &KeyFile);
    // Window thread, while Run waits: ends the probe as soon as the current
    // wait notices.
    void Cancel() { FCancel = true; }

private:
    QWidget *FForm;
    std::atomic<bool> FCancel{false};
};
