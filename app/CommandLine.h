#pragma once

#include "RecordSession.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The headless front end: what the arguments ask for, and running it on the
// engine without any widget code.

enum TCommandMode {
    cmGui,        // no command-line mode: start the window
    cmHelp,
    cmVersion,
    cmList,
    cmCompare,
    cmAuto,
    cmProfile,    // veldrun profile add|set|show|remove|password NAME ...
    cmUsageError, // Error holds the one-line hint
};

// How much of a headless run reaches standard error.
enum TVerbosity {
    vbQuiet,   // errors only
    vbNormal,  // messages and the log, without the server conversation
    vbVerbose, // also the commands sent and the replies received
};

struct TCommandLine {
    TCommandMode Mode = cmGui;
    QString ProfileName;
    QString SettingsDir;      // empty: the default settings folder rule
    bool PasswordStdin = false;
    qint64 MaxDelete = -1;    // --max-delete N; -1: the deletion guard's half rule
    int Connections = 0;      // --connections N (1-8); 0: the profile's setting
    TVerbosity Verbosity = vbNormal;
    QString AcceptCertificate; // SHA-256 fingerprint in "AB:CD:..." form, or empty
    QString ProfileAction;     // cmProfile: add, set, show, remove or password
    QStringList ProfileSettings; // cmProfile: "key=value", in the order given
    QString AcceptHostKey;     // "SHA256:..." as OpenSSH prints it, or empty
    // --resolve PATH=local|remote, in the order given, each path once.
    QList<QPair<QString, TConflictChoice>> Resolve;
    std::optional<TConflictChoice> Prefer; // --prefer local|remote|newer
    bool ForgetRecord = false;             // --forget-record
    QString Error;
};

// Exit statuses of the headless modes.
enum TExitCode {
    exOk = 0,
    exSomeFailed = 1,   // files failed, folders could not be read, or the connection was lost
    exNotCompared = 2,  // nothing done: bad root, no password, guard tripped, profile locked,
                        // no connection; also usage errors
    exCancelled = 3,
};

// Args are the program's arguments without the program name. Single-dash
// arguments (Qt's own -platform, -style, ...) are left to the window.
TCommandLine ParseCommandLine(const QStringList &Args);

QString CommandLineHelp();

// The arguments after "profile"; Cmd already holds what came before them.
TCommandLine ParseProfileCommand(TCommandLine Cmd, const QStringList &Args);

// Runs a cmProfile command on the settings file; returns the exit status.
int RunProfileCommand(const TCommandLine &Cmd);

// "Veldrun 2.0.2"
QString CommandLineVersion();

// Points the settings folder rule at Dir. Must run before anything reads a setting.
// False (with Error set) when Dir is not an existing folder.
bool ApplySettingsDir(const QString &Dir, QString &Error);

// Runs --list, --compare or --auto. Needs a QCoreApplication; returns the exit status.
int RunCommandLine(const TCommandLine &Cmd);
