#pragma once

class TLogger;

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
};
