#pragma once

// Process-wide application services: the program and settings folders, the
// application's identity, the two settings stores, message boxes, the nested
// wait cursor and the stack of status texts.
//
// This library knows no window. Messages, the wait cursor and the status
// popup go through hook slots that the user-interface code fills at start-up;
// while a slot is empty a plain fallback applies (standard error for
// messages, nothing for cursor and status). Engine thread only (docs/threads.md):
// the hooks, the wait depth and the status stack are plain process-wide
// variables.

#include "KtxFiles.h"
#include "KtxLinkList.h"

#include <QString>

#include <functional>

class QObject;
class TIniSettings;
class TRegistrySettings;

// --- folders and identity ---

// Folder of the running executable: canonical path with a trailing "/".
QString ProgramFolder();
// Full canonical path of the running executable.
QString ProgramFilePath();

// Where "Veldrun.ini" and the log file live, with a trailing "/":
// $VELDRUN_HOME when set; else the program folder when it holds
// "Veldrun.ini" or is writable (a build tree, a portable copy); else
// $XDG_CONFIG_HOME/Veldrun/ (default ~/.config/Veldrun/), created here when
// missing.
QString SettingsFolder();
// The same rule for another program folder.
QString SettingsFolderFor(const QString &ProgramDir);

// The per-user folder for what belongs to the user, not to a copy of the
// program: window placements (registry.ini), the password key and the known
// host keys. $XDG_CONFIG_HOME/Veldrun/ (default ~/.config/Veldrun/), trailing
// "/". Not created here.
QString UserConfigFolder();

// The build number compiled into the program (0 when none was set). Other
// files carry no version resource on this platform and give 0.
int FileBuildNumber(const QString &FileName = QString());

// Stores the identity. The build number defaults to the program's own.
void SetAppInfo(const QString &AppName, const QString &Name2, const QString &Version, const QString &Text4,
                int BuildNumber = FileBuildNumber());
QString AppName();
QString AppVersion();
// Name and version joined by a blank; the name alone without a version.
QString AppNameVersion();
// As AppNameVersion, with "." and the build number after the version when
// the build number is above 0.
QString AppNameVersionBuild();

// --- settings stores ---

// Made by CreateSettings, freed by FreeSettings (and at exit). None before.
extern TIniSettings *IniSettings;
extern TRegistrySettings *RegistrySettings;

// Replaces both stores. Empty arguments choose the program's path with the
// extension ".ini" and the key "Software/Quillon/" + program name. Touches
// neither disk nor registry; errors appear when the stores are used.
void CreateSettings(const QString &RegistryKey, bool DoWriteBack, const QString &IniFile);
void FreeSettings();

// --- messages ---

// Flags are message-box flags (TMsgBoxFlag, combined with "|"). Results are
// the button codes (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No,
// 10 Try again, 11 Continue); a named button list answers -1, -2, -3.

// At most one value of each group; the masks pick a group out of the flags.
enum TMsgBoxFlag : int {
    // Buttons, the low four bits.
    mbOk = 0x0,
    mbOkCancel = 0x1,
    mbAbortRetryIgnore = 0x2,
    mbYesNoCancel = 0x3,
    mbYesNo = 0x4,
    mbRetryCancel = 0x5,
    mbCancelTryContinue = 0x6,
    mbButtonMask = 0xF,
    // Icon.
    mbIconNone = 0x00,
    mbIconStop = 0x10,
    mbIconQuestion = 0x20,
    mbIconWarning = 0x30,
    mbIconInformation = 0x40,
    mbIconMask = 0xF0,
    // The button that has the focus, so that Enter presses it.
    mbDefButton1 = 0x000,
    mbDefButton2 = 0x100,
    mbDefButton3 = 0x200,
    mbDefButton4 = 0x300,
    mbDefButtonMask = 0xF00,
    // Modality (system and task modal keep the box on top).
    mbSystemModal = 0x1000,
    mbTaskModal = 0x2000,
    mbModalityMask = 0xF000,
    // Window placement.
    mbSetForeground = 0x10000,
    mbTopMost = 0x40000,
    mbWindowMask = 0xF0000,
};

enum TMsgBoxResult : int {
    idOk = 1,
    idCancel = 2,
    idAbort = 3,
    idRetry = 4,
    idIgnore = 5,
    idYes = 6,
    idNo = 7,
    idTryAgain = 10,
    idContinue = 11,
};

using TMsgBoxProc = std::function<int(const QString &Text, int Flags, QObject *Owner)>;
using TMsgBox2Proc = std::function<int(const QString &Headline, const QString &Text, int Flags, QObject *Owner)>;
using TMsgBox3Proc = std::function<int(const QString &Headline, const QString &Text, const QString &Buttons,
                                       int Flags, QObject *Form)>;

// Form is the window the box belongs to (a QWidget for the user interface),
// or none.
int MsgBox(const QString &Text, int Flags = 0, QObject *Form = nullptr);
int MsgBox2(const QString &Headline, const QString &Text, int Flags = 0, QObject *Form = nullptr);
// Buttons: captions separated by "|", "&" before the accelerator ("&Löschen|&Abbrechen").
int MsgBox3(const QString &Headline, const QString &Text, const QString &Buttons, int Flags = 0,
            QObject *Form = nullptr);
void SetMsgBoxProcs(TMsgBoxProc MsgBoxProc, TMsgBox2Proc MsgBox2Proc, TMsgBox3Proc MsgBox3Proc);

// The headline, a line break, a line of "–" as long as the headline, a line break.
QString HeadlineBlock(const QString &Headline);

// --- wait cursor ---

using TWaitProc = std::function<void()>;
// Every BeginWait calls the on-hook; the EndWait that brings the depth to 0
// (or below, which counts as 0) calls the off-hook.
void BeginWait();
void EndWait();
int WaitDepth();
void SetWaitProcs(TWaitProc On, TWaitProc Off);

// --- status stack ---

enum TAlignment : int { taLeftJustify, taRightJustify, taCenter };

class TTextNode : public TListNode {
public:
    TTextNode(const QString &Text, TAlignment Align) : Text(Text), Align(Align) {}
    QString Text;
    TAlignment Align;
};

using TStatusShowProc = std::function<void(const QString &Text, TAlignment Align, QObject *Form)>;
using TStatusHideProc = std::function<void()>;

// The stack is kept even while no hooks show it.
void PushStatus(const QString &Text, QObject *Form = nullptr, TAlignment Align = taCenter);
// Replaces the top entry; on an empty stack pushes a centred one.
void UpdateStatus(const QString &Text, TAlignment Align = taCenter);
void PopStatus();
const TStack &StatusStack();
void SetStatusProcs(TStatusShowProc Show, TStatusHideProc Hide);

using TBeepProc = std::function<void()>;
// The information beep of ShowTick; without a hook it is silent.
void SetBeepProc(TBeepProc Beep);
// Brief confirmation: beep, show "✔" centred for 250 ms, then take it away.
void ShowTick(QObject *Form = nullptr);

// Clears every hook and the status stack and sets the wait depth to 0, as at
// start-up and shutdown.
void ResetServices();
