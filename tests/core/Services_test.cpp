/*
 * Exercises the process-wide services: locating the program and settings folders, the identity
 * texts, the message-box, wait and status hooks, and building the global settings stores. Hooks,
 * the wait depth and the status stack are global, so the fixture clears them with ResetServices
 * before and after each test. Each test installs lambdas that record their calls in a list and
 * compares the list with the expected order. With no message-box hook set, boxes print to standard
 * error and answer the default button.
 */
#include "KtxMisc.h"

#include "KtxSettingsStores.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Every test starts and ends with empty hooks, as at start-up.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override { ResetServices(); }
    void TearDown() override { ResetServices(); }
};

// Sets an environment variable for the life of the object.
class TEnvGuard {
public:
    // Whether the variable was set is recorded apart from its value, because qgetenv gives an
    // empty array both for unset and for set-but-empty. A null Value unsets the variable. Only the
    // name pointer is kept, so the name must outlive the guard; literals do.
    TEnvGuard(const char *Name, const QByteArray &Value) : FName(Name), FOld(qgetenv(Name)), FHad(qEnvironmentVariableIsSet(Name))
    {
        if (Value.isNull())
            qunsetenv(Name);
        else
            qputenv(Name, Value);
    }
    ~TEnvGuard()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char *FName;
    QByteArray FOld;
    bool FHad;
};

} // namespace

TEST_F(ServicesTest, ProgramFolderIsTheExecutablesCanonicalFolder)
{
    // The expected folder is canonical, so symlinks are resolved, and it ends with '/'.
    const QString Expected = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath() + u'/';
    EXPECT_EQ(ProgramFolder(), Expected);
    EXPECT_EQ(QFileInfo(ProgramFilePath()).fileName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

TEST_F(ServicesTest, SettingsFolderRule)
{
    QTemporaryDir Tmp;
    const QString Root = Tmp.path() + u'/';

    {   // $VELDRUN_HOME wins and is created; a trailing "/" is added.
        TEnvGuard Home("VELDRUN_HOME", (Root + u"home/sub"_s).toUtf8());
        EXPECT_EQ(SettingsFolder(), Root + u"home/sub/");
        EXPECT_TRUE(QFileInfo(Root + u"home/sub"_s).isDir());
    }
    // The rest of the test runs with no override, so the result depends only on the given program
    // folder and the XDG variables.
    TEnvGuard NoHome("VELDRUN_HOME", QByteArray());

    // A program folder that holds "Veldrun.ini" is a portable copy.
    ASSERT_TRUE(QDir(Root).mkdir(u"portable"_s));
    QFile Ini(Root + u"portable/Veldrun.ini"_s);
    ASSERT_TRUE(Ini.open(QIODevice::WriteOnly));
    Ini.close();
    EXPECT_EQ(SettingsFolderFor(Root + u"portable"_s), Root + u"portable/");

    // A writable bin folder without "Veldrun.ini" (root's /usr/local/bin) is
    // never used; nor is a missing one: the per-user folder, created.
    ASSERT_TRUE(QDir(Root).mkdir(u"bin"_s));
    {
        TEnvGuard Xdg("XDG_CONFIG_HOME", (Root + u"xdg"_s).toUtf8());
        // The bin folder exists and is writable but has no ini, so the per-user folder is chosen,
        // and no ini is created in bin.
        EXPECT_EQ(SettingsFolderFor(Root + u"bin"_s), Root + u"xdg/Veldrun/");
        EXPECT_FALSE(QFileInfo::exists(Root + u"bin/Veldrun.ini"_s));
        EXPECT_EQ(SettingsFolderFor(Root + u"missing/"_s), Root + u"xdg/Veldrun/");
        EXPECT_TRUE(QFileInfo(Root + u"xdg/Veldrun"_s).isDir());
    }
    {   // A relative XDG_CONFIG_HOME is ignored.
        TEnvGuard Xdg("XDG_CONFIG_HOME", "relative/path");
        TEnvGuard HomeDir("HOME", (Root + u"user"_s).toUtf8());
        // The expectation goes through QDir::homePath, which follows the HOME set just above.
        EXPECT_EQ(SettingsFolderFor(Root + u"missing/"_s), QDir::homePath() + u"/.config/Veldrun/");
    }
}

TEST_F(ServicesTest, IdentityTexts)
{
    const struct {
        QString Version;
        int Build;
        QString NameVersion;
        QString NameVersionBuild;
    } Cases[] = {
        {u"2.0.2"_s, 326, u"Veldrun 2.0.2"_s, u"Veldrun 2.0.2.326"_s},
        {u"2.0.2"_s, 0, u"Veldrun 2.0.2"_s, u"Veldrun 2.0.2"_s},
        {u"2.0.2"_s, -1, u"Veldrun 2.0.2"_s, u"Veldrun 2.0.2"_s},
        {QString(), 0, u"Veldrun"_s, u"Veldrun"_s},
    };
    // ".build" is appended only for a build above zero (0 and -1 drop it), and an empty version
    // leaves the name alone.
    for (const auto &Case : Cases) {
        SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, Case.Version, QString(), Case.Build);
        EXPECT_EQ(AppNameVersion(), Case.NameVersion);
        EXPECT_EQ(AppNameVersionBuild(), Case.NameVersionBuild);
    }
    EXPECT_EQ(FileBuildNumber(), VELDRUN_BUILD_NUMBER);
    // A file with no build information gives 0.
    EXPECT_EQ(FileBuildNumber(u"/etc/hostname"_s), 0);
}

// The other two hooks return -100, so a result of 7 shows all three calls went through MsgBox3's
// hook. MsgBox passes an empty header and buttons, MsgBox2 empty buttons, and the window is passed
// on, null when omitted.
TEST_F(ServicesTest, MsgBox3HookServesAllThreeCalls)
{
    QStringList Calls;
    QObject Form;
    SetMsgBoxProcs([](const QString &, int, QObject *) { return -100; },
                   [](const QString &, const QString &, int, QObject *) { return -100; },
                   [&](const QString &H, const QString &T, const QString &B, int F, QObject *O) {
                       Calls << H + u'|' + T + u'|' + B + u'|' + QString::number(F) + (O == &Form ? u"|form" : u"|none");
                       return 7;
                   });
    EXPECT_EQ(MsgBox(u"text"_s, 64, &Form), 7);
    EXPECT_EQ(MsgBox2(u"Head"_s, u"text"_s, 304), 7);
    EXPECT_EQ(MsgBox3(u"Head"_s, u"text"_s, u"&Löschen|&Abbrechen"_s, 48, &Form), 7);
    EXPECT_EQ(Calls, (QStringList{u"|text||64|form"_s, u"Head|text||304|none"_s,
                                  u"Head|text|&Löschen|&Abbrechen|48|form"_s}));
}

// The plain hooks get a null window even when a form is given.
TEST_F(ServicesTest, PlainHooksWithoutMsgBox3GetNoWindow)
{
    QStringList Calls;
    QObject Form;
    SetMsgBoxProcs(
        [&](const QString &T, int F, QObject *O) {
            Calls << T + u'|' + QString::number(F) + (O ? u"|window" : u"|none");
            return 1;
        },
        [&](const QString &H, const QString &T, int F, QObject *O) {
            Calls << H + u'|' + T + u'|' + QString::number(F) + (O ? u"|window" : u"|none");
            return 6;
        },
        nullptr);
    EXPECT_EQ(MsgBox(u"text"_s, 0, &Form), 1);
    EXPECT_EQ(MsgBox2(u"Head"_s, u"text"_s, 4, &Form), 6);
    // Named buttons need the full box: the user is told, and the answer is Cancel.
    EXPECT_EQ(MsgBox3(u"Frage"_s, u"Löschen?"_s, u"&Ja|&Nein"_s, 4), 2);
    ASSERT_EQ(Calls.size(), 3);
    EXPECT_EQ(Calls[0], u"text|0|none"_s);
    EXPECT_EQ(Calls[1], u"Head|text|4|none"_s);
    EXPECT_EQ(Calls[2], u"Error in KtxMisc: MsgBox3Proc not defined.\r\n\r\n"
                        u"Frage\r\n–––––\r\nLöschen?\r\nButtons: &Ja|&Nein\r\n\r\nCANCELLED|48|none"_s);
}

// The low bits choose the button set and multiples of 0x100 choose the default button, as the case
// comments say; the answer is that button's code. Standard error is captured only to keep the
// output quiet.
TEST_F(ServicesTest, FallbackWritesToStandardErrorAndAnswersTheDefaultButton)
{
    const struct {
        int Flags;
        int Expected;
    } Cases[] = {
        {0, 1},          // OK
        {48 + 1, 1},     // OK/Cancel
        {4, 6},          // Yes/No: Yes is the default
        {4 + 0x100, 7},  // Yes/No with No as default stays No
        {3 + 0x200, 2},  // Yes/No/Cancel, third default
        {5 + 0x300, 4},  // a default beyond the buttons falls back to the first
        {2, 3},          // Abort/Retry/Ignore
        {6 + 0x100, 10}, // Cancel/Try again/Continue
    };
    for (const auto &Case : Cases) {
        testing::internal::CaptureStderr();
        const int Result = MsgBox(u"Question?"_s, Case.Flags);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Result, Case.Expected) << Case.Flags;
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(MsgBox2(u"Titel"_s, u"line 1\r\nline 2"_s, 0), 1);
    // The header gets a dash underline, and CR LF becomes a plain newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Titel\n–––––\nline 1\nline 2\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(MsgBox3(QString(), u"Weg?"_s, u"&Ja|&Nein"_s, 0), 2);
    // With an empty header, the header and underline lines are left out.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in KtxMisc: MsgBox3Proc not defined.\n\nWeg?\nButtons: &Ja|&Nein\n\nCANCELLED\n");
}

// Trace: the unpaired EndWait calls "off" at depth 0; each BeginWait calls "on"; going from 2 to 1
// calls nothing; going from 1 to 0 calls "off".
TEST_F(ServicesTest, WaitDepthNestsAndNeverGoesBelowZero)
{
    QStringList Calls;
    SetWaitProcs([&] { Calls << u"on"_s; }, [&] { Calls << u"off"_s; });

    EndWait(); // unpaired: restores the normal cursor, depth stays 0
    EXPECT_EQ(WaitDepth(), 0);
    BeginWait();
    BeginWait();
    EndWait();
    EXPECT_EQ(WaitDepth(), 1);
    EndWait();
    EXPECT_EQ(WaitDepth(), 0);
    EXPECT_EQ(Calls, (QStringList{u"off"_s, u"on"_s, u"on"_s, u"off"_s}));

    SetWaitProcs(nullptr, nullptr); // without hooks the depth is kept all the same
    BeginWait();
    EXPECT_EQ(WaitDepth(), 1);
}

TEST_F(ServicesTest, StatusStackShowsTheTopAndHidesWhenEmpty)
{
    QStringList Calls;
    QObject Form;
    SetStatusProcs(
        [&](const QString &Text, TAlignment Align, QObject *O) {
            Calls << Text + u'|' + QString::number(Align) + (O == &Form ? u"|form" : u"|none");
        },
        [&] { Calls << u"hide"_s; });

    // The pushed entry is shown with alignment 2 although taLeftJustify was given. The update then
    // replaces the top's text and alignment but shows no window. Each pop shows the new top;
    // popping the last entry hides, and so does popping an empty stack.
    UpdateStatus(u"first"_s, taLeftJustify); // empty stack: pushed centred
    PushStatus(u"second"_s, &Form, taRightJustify);
    UpdateStatus(u"second'"_s, taLeftJustify);
    PopStatus();
    PopStatus();
    PopStatus(); // on an empty stack only hides
    EXPECT_EQ(Calls, (QStringList{u"first|2|none"_s, u"second|1|form"_s, u"second'|0|none"_s, u"first|2|none"_s,
                                  u"hide"_s, u"hide"_s}));
    EXPECT_TRUE(StatusStack().IsEmpty());

    SetStatusProcs(nullptr, nullptr);
    PushStatus(u"unseen"_s);
    // Without hooks, the stack is still kept.
    EXPECT_EQ(StatusStack().Count(), 1);
}

TEST_F(ServicesTest, ShowTickBeepsShowsACheckAndTakesItAwayAgain)
{
    QStringList Calls;
    SetBeepProc([&] { Calls << u"beep"_s; });
    SetStatusProcs([&](const QString &Text, TAlignment Align, QObject *) { Calls << Text + QString::number(Align); },
                   [&] { Calls << u"hide"_s; });
    ShowTick();
    // The check is shown centred and then popped again, so the stack ends as it began.
    EXPECT_EQ(Calls, (QStringList{u"beep"_s, u"✔2"_s, u"hide"_s}));
    EXPECT_TRUE(StatusStack().IsEmpty());
}

TEST_F(ServicesTest, CreateSettingsReplacesBothStoresWithoutTouchingTheDisk)
{
    QTemporaryDir Tmp;
    // XDG_CONFIG_HOME points into the temporary folder, so any default registry file would land
    // there and not in the user's real configuration.
    TEnvGuard Xdg("XDG_CONFIG_HOME", Tmp.path().toUtf8());

    // Empty arguments give defaults: an ini beside the program named after it, with write-back on,
    // and a registry prefix under a fixed vendor key ending in the program's name.
    CreateSettings(QString(), true, QString());
    ASSERT_TRUE(IniSettings && RegistrySettings);
    const QString Program = FileBaseName(ProgramFilePath());
    EXPECT_EQ(IniSettings->Filename(), ProgramFolder() + Program + u".ini");
    EXPECT_TRUE(IniSettings->WriteBack());
    EXPECT_EQ(RegistrySettings->KeyPrefix(), u"\\Software\\Quillon\\"_s + Program + u'\\');

    const QString Ini = Tmp.filePath(u"Veldrun.ini"_s);
    // A second call replaces both stores, and neither call creates a file on disk.
    CreateSettings(u"Software/Orvelle/Veldrun"_s, false, Ini);
    EXPECT_EQ(IniSettings->Filename(), Ini);
    EXPECT_FALSE(IniSettings->WriteBack());
    EXPECT_EQ(RegistrySettings->KeyPrefix(), u"\\Software\\Orvelle\\Veldrun\\"_s);
    EXPECT_EQ(RegistrySettings->Root(), hkCurrentUser);
    EXPECT_FALSE(QFileInfo::exists(Ini));
    EXPECT_FALSE(QFileInfo::exists(ProgramFolder() + Program + u".ini"));

    // FreeSettings sets both globals back to null.
    FreeSettings();
    EXPECT_EQ(IniSettings, nullptr);
    EXPECT_EQ(RegistrySettings, nullptr);
}
