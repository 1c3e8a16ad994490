/*
 * Keeps the process-wide services in function-local statics (identity, hooks, status stack) and
 * plain globals (wait depth, the two settings stores). Each message call tries the MsgBox3 hook
 * first, then the plain hook that matches whether a headline is given, and otherwise falls back to
 * standard error. The status stack owns TTextNode entries, and every push, update or pop re-shows
 * the new top through the show hook, or calls the hide hook once the stack is empty. ResetServices
 * empties the hooks, the wait depth and the stack, but leaves the identity and the settings stores
 * as they are.
 */
#include "KtxMisc.h"

#include "KtxFiles.h"
#include "KtxSettingsStores.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Set records that SetAppInfo has run at all. AppName then returns the stored name even when it is
// empty, and uses the executable's base name only before the first call.
struct TIdentity {
    bool Set = false;
    QString AppName;
    QString Name2;
    QString Version;
    QString Text4;
    int BuildNumber = 0;
};

// Default-constructed std::function members are empty, so every caller tests a slot before
// invoking it, and assigning THooks() clears them all.
struct THooks {
    TMsgBoxProc MsgBox;
    TMsgBox2Proc MsgBox2;
    TMsgBox3Proc MsgBox3;
    TWaitProc WaitOn;
    TWaitProc WaitOff;
    TStatusShowProc StatusShow;
    TStatusHideProc StatusHide;
    TBeepProc Beep;
};

// These accessors build their objects on first use, so they can be reached from other static
// initialisers or destructors without depending on initialisation order.
TIdentity &Identity()
{
    static TIdentity Value;
    return Value;
}

THooks &Hooks()
{
    static THooks Value;
    return Value;
}

TStack &Status()
{
    static TStack Value;
    return Value;
}

// Counts BeginWait calls that EndWait has not yet matched. EndWait clamps it so it never goes
// below 0.
int GWaitDepth = 0;

const QString LineBreak = u"\r\n"_s;

// Button codes of the standard button sets, in the order they are shown.
QList<int> ButtonResults(int Flags)
{
    // The default branch covers mbOk and any unlisted button value, so the list always has at
    // least one entry and Results.first() below is valid.
    switch (Flags & mbButtonMask) {
    case mbOkCancel: return {idOk, idCancel};
    case mbAbortRetryIgnore: return {idAbort, idRetry, idIgnore};
    case mbYesNoCancel: return {idYes, idNo, idCancel};
    case mbYesNo: return {idYes, idNo};
    case mbRetryCancel: return {idRetry, idCancel};
    case mbCancelTryContinue: return {idCancel, idTryAgain, idContinue};
    default: return {idOk};
    }
}

// Without any user interface nobody can answer: the message goes to standard
// error and the default button answers, as if Enter had been pressed. That is
// the first button unless the flags name another, so a question whose safe
// answer is its second button ("No") keeps that answer here too.
int FallbackMessageBox(const QString &Headline, const QString &Text, int Flags)
{
    QString Shown = Headline.isEmpty() ? Text : HeadlineBlock(Headline) + Text;
    // HeadlineBlock and callers build text with "\r\n"; standard error gets plain "\n" line ends.
    Shown.replace(LineBreak, u"\n"_s);
    const QByteArray Out = Shown.toLocal8Bit() + '\n';
    std::fwrite(Out.constData(), 1, size_t(Out.size()), stderr);
    std::fflush(stderr);

    const QList<int> Results = ButtonResults(Flags);
    // mbDefButton2 is 0x100, so the mask divided by it gives the index 0..3. For example,
    // mbYesNo|mbDefButton2 = 0x104 gives 0x100 / 0x100 = 1, which answers idNo. mbDefButton4 on a
    // two-button set gives 3, which is out of range, so the first button answers.
    const int Default = (Flags & mbDefButtonMask) / mbDefButton2;
    return Default < Results.size() ? Results.at(Default) : Results.first();
}

// Picks the two-argument or three-argument hook by whether there is a headline. When the matching
// hook is empty it falls back to standard error even if the other hook is set.
int PlainMessage(const QString &Headline, const QString &Text, int Flags)
{
    THooks &H = Hooks();
    if (Headline.isEmpty() && H.MsgBox)
        return H.MsgBox(Text, Flags, nullptr);
    if (!Headline.isEmpty() && H.MsgBox2)
        return H.MsgBox2(Headline, Text, Flags, nullptr);
    return FallbackMessageBox(Headline, Text, Flags);
}

QString CanonicalProgramPath()
{
    // /proc/self/exe works before a QCoreApplication exists.
    QString Path = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    // The application path is asked only when an application object exists. If both lookups fail,
    // the result is empty.
    if (Path.isEmpty() && QCoreApplication::instance())
        Path = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return Path;
}

QString WithSlash(const QString &Folder)
{
    return Folder.endsWith(u'/') ? Folder : Folder + u'/';
}

} // namespace

// --- folders and identity ---

QString ProgramFilePath()
{
    // Computed once on first call and cached for the life of the process.
    static const QString Path = CanonicalProgramPath();
    return Path;
}

QString ProgramFolder()
{
    static const QString Folder = WithSlash(QFileInfo(ProgramFilePath()).absolutePath());
    return Folder;
}

QString SettingsFolder()
{
    return SettingsFolderFor(ProgramFolder());
}

QString SettingsFolderFor(const QString &ProgramDir)
{
    // A set VELDRUN_HOME overrides everything. It is created if missing and returned absolute and
    // cleaned, with a trailing "/".
    const QString Home = qEnvironmentVariable("VELDRUN_HOME");
    if (!Home.isEmpty()) {
        QDir().mkpath(Home);
        return WithSlash(QDir::cleanPath(QDir(Home).absolutePath()));
    }

    // Only a portable copy keeps its settings beside the program: a new
    // settings file never goes into a bin folder, writable or not.
    const QString Program = WithSlash(ProgramDir);
    // Only the presence of Veldrun.ini is tested here; the folder's permissions are not looked at.
    if (QFileInfo::exists(Program + u"Veldrun.ini"_s))
        return Program;

    const QString Folder = UserConfigFolder();
    QDir().mkpath(Folder);
    return Folder;
}

QString UserConfigFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    QString Config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // For example, XDG_CONFIG_HOME="cfg" is not absolute, so the folder becomes
    // $HOME/.config/Veldrun/.
    if (Config.isEmpty() || !QDir::isAbsolutePath(Config))
        Config = QDir::homePath() + u"/.config"_s;
    // cleanPath drops any trailing "/" and WithSlash restores exactly one. For example, "/x/cfg/"
    // becomes "/x/cfg/Veldrun/".
    return WithSlash(QDir::cleanPath(Config)) + u"Veldrun/"_s;
}

int FileBuildNumber(const QString &FileName)
{
    // Both sides are canonical paths, so a symbolic link or a relative name that resolves to the
    // running executable still counts as the program.
    if (FileName.isEmpty() || QFileInfo(FileName).canonicalFilePath() == ProgramFilePath())
        return VELDRUN_BUILD_NUMBER;
    return 0;
}

void SetAppInfo(const QString &AppName, const QString &Name2, const QString &Version, const QString &Text4,
                int BuildNumber)
{
    TIdentity &Id = Identity();
    Id.Set = true;
    Id.AppName = AppName;
    Id.Name2 = Name2;
    Id.Version = Version;
    Id.Text4 = Text4;
    Id.BuildNumber = BuildNumber;
}

QString AppName()
{
    return Identity().Set ? Identity().AppName : FileBaseName(ProgramFilePath());
}

QString AppVersion()
{
    return Identity().Version;
}

QString AppNameVersion()
{
    const QString Version = AppVersion();
    return Version.isEmpty() ? AppName() : AppName() + u' ' + Version;
}

QString AppNameVersionBuild()
{
    QString Version = AppVersion();
    // For example, version "2.1" with build number 57 gives "AppName 2.1.57". A build number of 0
    // leaves the version as it is.
    if (Identity().BuildNumber > 0)
        Version += u'.' + QString::number(Identity().BuildNumber);
    return Version.isEmpty() ? AppName() : AppName() + u' ' + Version;
}

// --- settings stores ---

TIniSettings *IniSettings = nullptr;
TRegistrySettings *RegistrySettings = nullptr;

namespace {
// Frees the stores at exit when nobody did it before.
struct TSettingsCleanup {
    // FreeSettings resets both pointers to null, so running it again here after an explicit call
    // deletes nothing twice.
    ~TSettingsCleanup() { FreeSettings(); }
} SettingsCleanup;
} // namespace

void CreateSettings(const QString &RegistryKey, bool DoWriteBack, const QString &IniFile)
{
    const QString Program = ProgramFilePath();
    // An empty IniFile gives the program folder, the program's FileBaseName and ".ini".
    const QString IniName = IniFile.isEmpty() ? ProgramFolder() + FileBaseName(Program) + u".ini"_s : IniFile;
    const QString Key = RegistryKey.isEmpty() ? u"Software/Quillon/"_s + FileBaseName(Program) : RegistryKey;

    // The old stores are deleted before the new ones are made, so repeated calls replace them
    // without leaking.
    FreeSettings();
    IniSettings = new TIniSettings(IniName, DoWriteBack);
    RegistrySettings = new TRegistrySettings(Key, hkCurrentUser, rr6464);
}

void FreeSettings()
{
    delete RegistrySettings;
    RegistrySettings = nullptr;
    delete IniSettings;
    IniSettings = nullptr;
}

// --- messages ---

QString HeadlineBlock(const QString &Headline)
{
    // For example, "Hi" gives "Hi\r\n––\r\n". The dash line is as long as the headline's UTF-16
    // length.
    return Headline + LineBreak + QString(Headline.size(), u'–') + LineBreak;
}

int MsgBox(const QString &Text, int Flags, QObject *Form)
{
    // When set, the MsgBox3 hook serves all three entry points; here it gets an empty headline and
    // an empty button list.
    if (Hooks().MsgBox3)
        return Hooks().MsgBox3(QString(), Text, QString(), Flags, Form);
    return PlainMessage(QString(), Text, Flags);
}

int MsgBox2(const QString &Headline, const QString &Text, int Flags, QObject *Form)
{
    if (Hooks().MsgBox3)
        return Hooks().MsgBox3(Headline, Text, QString(), Flags, Form);
    return PlainMessage(Headline, Text, Flags);
}

int MsgBox3(const QString &Headline, const QString &Text, const QString &Buttons, int Flags, QObject *Form)
{
    if (Hooks().MsgBox3)
        return Hooks().MsgBox3(Headline, Text, Buttons, Flags, Form);
    // Named buttons need the real box; say so rather than guess an answer.
    const QString Report = u"Error in KtxMisc: MsgBox3Proc not defined."_s + LineBreak + LineBreak
                           + (Headline.isEmpty() ? QString() : HeadlineBlock(Headline)) + Text + LineBreak
                           + u"Buttons: "_s + Buttons + LineBreak + LineBreak + u"CANCELLED"_s;
    // The fallback's own answer is ignored: without the hook, named buttons always answer
    // idCancel.
    PlainMessage(QString(), Report, mbIconWarning);
    return idCancel;
}

void SetMsgBoxProcs(TMsgBoxProc MsgBoxProc, TMsgBox2Proc MsgBox2Proc, TMsgBox3Proc MsgBox3Proc)
{
    Hooks().MsgBox = std::move(MsgBoxProc);
    Hooks().MsgBox2 = std::move(MsgBox2Proc);
    Hooks().MsgBox3 = std::move(MsgBox3Proc);
}

// --- wait cursor ---

void BeginWait()
{
    // The on-hook runs on every nested BeginWait, not only the first.
    ++GWaitDepth;
    if (Hooks().WaitOn)
        Hooks().WaitOn();
}

void EndWait()
{
    --GWaitDepth;
    // An unmatched EndWait resets the depth to 0 and still calls the off-hook.
    if (GWaitDepth <= 0) {
        GWaitDepth = 0;
        if (Hooks().WaitOff)
            Hooks().WaitOff();
    }
}

int WaitDepth()
{
    return GWaitDepth;
}

void SetWaitProcs(TWaitProc On, TWaitProc Off)
{
    Hooks().WaitOn = std::move(On);
    Hooks().WaitOff = std::move(Off);
}

// --- status stack ---

void PushStatus(const QString &Text, QObject *Form, TAlignment Align)
{
    // The stack owns the node; PopStatus deletes it.
    Status().Push(new TTextNode(Text, Align));
    if (Hooks().StatusShow)
        Hooks().StatusShow(Text, Align, Form);
}

void UpdateStatus(const QString &Text, TAlignment Align)
{
    TTextNode *Top = Status().Last<TTextNode>();
    if (!Top) {
        // With nothing to replace, this falls back to a push, so the show hook still runs.
        PushStatus(Text, nullptr, taCenter);
        return;
    }
    Top->Text = Text;
    Top->Align = Align;
    if (Hooks().StatusShow)
        Hooks().StatusShow(Text, Align, nullptr);
}

void PopStatus()
{
    delete Status().Pop();
    // After a pop, the entry below becomes visible again, or the popup is hidden when none is
    // left.
    const TTextNode *Top = Status().Last<TTextNode>();
    if (!Top) {
        if (Hooks().StatusHide)
            Hooks().StatusHide();
    } else if (Hooks().StatusShow) {
        Hooks().StatusShow(Top->Text, Top->Align, nullptr);
    }
}

const TStack &StatusStack()
{
    return Status();
}

void SetStatusProcs(TStatusShowProc Show, TStatusHideProc Hide)
{
    Hooks().StatusShow = std::move(Show);
    Hooks().StatusHide = std::move(Hide);
}

void SetBeepProc(TBeepProc Beep)
{
    Hooks().Beep = std::move(Beep);
}

void ShowTick(QObject *Form)
{
    if (Hooks().Beep)
        Hooks().Beep();
    PushStatus(u"✔"_s, Form, taCenter);
    // The try/catch makes sure the pushed tick is popped even when event processing throws, and
    // then the exception is rethrown.
    try {
        // Let the popup paint, but keep the user's input out while it shows.
        const QDeadlineTimer Deadline(250);
        while (!Deadline.hasExpired()) {
            // Without an application object, the 250 ms pass in 10 ms sleeps with no painting.
            if (QCoreApplication::instance())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::msleep(10);
        }
    } catch (...) {
        PopStatus();
        throw;
    }
    PopStatus();
}

void ResetServices()
{
    Hooks() = THooks();
    GWaitDepth = 0;
    Status().Clear();
}
