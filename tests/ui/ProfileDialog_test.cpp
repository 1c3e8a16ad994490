/*
 * Checks, with no server, that TFrmProfile copies a THomeProfile into its controls and back. Each
 * test queues a WhenModal lambda that edits controls found by object name and clicks OK or Cancel;
 * it then checks the profile after Execute returns. Execute returns true and writes the fields
 * only when OK passes validation. A refused OK shows a message, captured by TMessageRecorder, and
 * keeps the form open, so a lambda can correct the input and click OK again. The last test drives
 * the password prompt the same way.
 */
#include "Bib.h"
#include "DialogTestUtil.h"
#include "DirectorySelect.h"
#include "FtpProfile.h"
#include "PasswordForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// A filled profile used both as dialog input and as the expected result. The password's leading
// and trailing blanks check that, unlike the other edited texts, it is not trimmed.
THomeProfile SampleProfile()
{
    THomeProfile p;
    p.Name = u"Web & Mail"_s;
    p.Server = u"ftp.example.org:2121"_s;
    p.User = u"anna"_s;
    p.Password = u" geheim "_s;
    p.SavePassword = true;
    p.FtpSecurity = fsSFTP;
    p.SshLogin = slKeyFile;
    p.KeyFile = u"/home/anna/.ssh/id_ed25519"_s;
    p.LocalRoot = u"/home/anna/web/"_s;
    p.RemoteRoot = u"/htdocs/"_s;
    p.TestFilename = u"/tmp/slip.txt"_s;
    p.ListTestFileOnly = false;
    p.IgnoreDirs = {u"/logs/"_s, u"/cache/"_s};
    p.IgnoreExtensions = {u".bak"_s, u".tmp"_s};
    p.IgnoreHiddenDirs = false;
    p.IgnoreDirStart = u"~"_s;
    p.DeleteRemote = true;
    p.SyncDeletions = true;
    p.Lowercase = true;
    p.ServerTimeZone = u"Europe/Berlin"_s;
    p.Connections = 2;
    return p;
}

// Compares field by field with EXPECT_EQ, so every mismatch is reported by name and one failure
// does not hide the rest.
void ExpectSameFields(const THomeProfile &a, const THomeProfile &b)
{
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Server, b.Server);
    EXPECT_EQ(a.User, b.User);
    EXPECT_EQ(a.Password, b.Password);
    EXPECT_EQ(a.SavePassword, b.SavePassword);
    EXPECT_EQ(a.FtpSecurity, b.FtpSecurity);
    EXPECT_EQ(a.SshLogin, b.SshLogin);
    EXPECT_EQ(a.KeyFile, b.KeyFile);
    EXPECT_EQ(a.LocalRoot, b.LocalRoot);
    EXPECT_EQ(a.RemoteRoot, b.RemoteRoot);
    EXPECT_EQ(a.TestFilename, b.TestFilename);
    EXPECT_EQ(a.ListTestFileOnly, b.ListTestFileOnly);
    EXPECT_EQ(a.IgnoreDirs, b.IgnoreDirs);
    EXPECT_EQ(a.IgnoreExtensions, b.IgnoreExtensions);
    EXPECT_EQ(a.IgnoreHiddenDirs, b.IgnoreHiddenDirs);
    EXPECT_EQ(a.IgnoreDirStart, b.IgnoreDirStart);
    EXPECT_EQ(a.DeleteRemote, b.DeleteRemote);
    EXPECT_EQ(a.SyncDeletions, b.SyncDeletions);
    EXPECT_EQ(a.Lowercase, b.Lowercase);
    EXPECT_EQ(a.ServerTimeZone, b.ServerTimeZone);
    EXPECT_EQ(a.Connections, b.Connections);
}

// Line edits are looked up by object name through Child.
QLineEdit *Edit(QWidget *Form, const char16_t *Name)
{
    return Child<QLineEdit>(Form, QString::fromUtf16(Name));
}

TEST(ProfileDialog, ShowsEveryFieldAndOkWithoutChangesKeepsThem)
{
    THomeProfile Profile = SampleProfile();
    // ListTestFileOnly false shows as the whole-directory radio button; the ignore list appears
    // one entry per line and the password is masked.
    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        EXPECT_EQ(Edit(Form, u"EdtProfile")->text(), u"Web & Mail"_s);
        EXPECT_EQ(Child<QComboBox>(Form, u"CmbFtpSecurity"_s)->currentText(), u"SFTP"_s);
        EXPECT_EQ(Edit(Form, u"EdtPassword")->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(Child<QRadioButton>(Form, u"RdbListWholeDir"_s)->isChecked());
        EXPECT_EQ(Child<QPlainTextEdit>(Form, u"MmoIgnoreDirs"_s)->toPlainText(), u"/logs/\n/cache/"_s);
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
    });
    ASSERT_TRUE(TFrmProfile::Execute(Profile));
    ExpectSameFields(Profile, SampleProfile()); // the password keeps its blanks
}

TEST(ProfileDialog, EditedControlsReachTheProfileTrimmed)
{
    THomeProfile Profile;
    // A new profile starts with FTP selected.
    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        EXPECT_EQ(Child<QComboBox>(Form, u"CmbFtpSecurity"_s)->currentText(), u"FTP"_s);
        Edit(Form, u"EdtProfile")->setText(u"  Web & Mail  "_s);
        Edit(Form, u"EdtServer")->setText(u" ftp.example.org:2121"_s);
        Edit(Form, u"EdtUser")->setText(u"anna "_s);
        Edit(Form, u"EdtPassword")->setText(u" geheim "_s);
        Child<QCheckBox>(Form, u"ChkSavePassword"_s)->setChecked(true);
        // Index 1 is SFTP here and the key-file login in the login combo, matching SampleProfile.
        Child<QComboBox>(Form, u"CmbFtpSecurity"_s)->setCurrentIndex(1);
        Child<QComboBox>(Form, u"CmbSshLogin"_s)->setCurrentIndex(1);
        Edit(Form, u"EdtKeyFile")->setText(u" /home/anna/.ssh/id_ed25519 "_s);
        Edit(Form, u"EdtLocalRoot")->setText(u"/home/anna/web/ "_s);
        Edit(Form, u"EdtRemoteRoot")->setText(u"/htdocs/"_s);
        Edit(Form, u"EdtTestFilename")->setText(u" /tmp/slip.txt"_s);
        Child<QRadioButton>(Form, u"RdbListWholeDir"_s)->setChecked(true);
        // Blank and whitespace-only lines are dropped and each folder gets a leading and trailing
        // slash, so logs becomes /logs/. The check after OK shows the memo is rewritten with the
        // cleaned list.
        Child<QPlainTextEdit>(Form, u"MmoIgnoreDirs"_s)->setPlainText(u"\nlogs\n  \n/cache\n\n"_s);
        Child<QPlainTextEdit>(Form, u"MmoIgnoreExtensions"_s)->setPlainText(u"\n.bak\n.tmp\n"_s);
        Child<QCheckBox>(Form, u"ChkIgnoreHiddenDirs"_s)->setChecked(false);
        Edit(Form, u"EdtIgnoreDirStart")->setText(u" ~ "_s);
        Child<QCheckBox>(Form, u"ChkDeleteRemote"_s)->setChecked(true);
        Child<QCheckBox>(Form, u"ChkSyncDeletions"_s)->setChecked(true);
        Child<QCheckBox>(Form, u"ChkLowercase"_s)->setChecked(true);
        // The trailing blank is trimmed before the zone is checked and stored.
        Child<QComboBox>(Form, u"CmbServerTimeZone"_s)->setCurrentText(u"Europe/Berlin "_s);
        Child<QSpinBox>(Form, u"SpnConnections"_s)->setValue(2);
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
        EXPECT_EQ(Child<QPlainTextEdit>(Form, u"MmoIgnoreDirs"_s)->toPlainText(), u"/logs/\n/cache/"_s);
    });
    ASSERT_TRUE(TFrmProfile::Execute(Profile));
    // Every text except the password arrives trimmed, so the result equals SampleProfile.
    ExpectSameFields(Profile, SampleProfile());
}

TEST(ProfileDialog, SshLoginChoiceFollowsTheKindAndAKeyFileIsRequired)
{
    TMessageRecorder Messages;
    THomeProfile Profile;
    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        auto *Kind = Child<QComboBox>(Form, u"CmbFtpSecurity"_s);
        auto *Login = Child<QComboBox>(Form, u"CmbSshLogin"_s);
        auto *Password = Edit(Form, u"EdtPassword");
        auto *KeyFile = Edit(Form, u"EdtKeyFile");
        auto *Save = Child<QCheckBox>(Form, u"ChkSavePassword"_s);
        auto Labels = [Form] {
            QStringList Texts;
            for (const QLabel *L : Form->findChildren<QLabel *>())
                Texts << L->text();
            return Texts;
        };
        Edit(Form, u"EdtProfile")->setText(u"Web"_s);
        // Choosing the agent while FTP is selected leaves the password field active.
        Login->setCurrentIndex(Login->findText(u"SSH-Agent"_s));
        EXPECT_FALSE(Login->isEnabled()) << "FTP logs in with the password";
        EXPECT_TRUE(Password->isEnabled());

        // Switching to SFTP enables the login choice; with the agent, the password, save box and
        // key file are all disabled.
        Kind->setCurrentIndex(Kind->findText(u"SFTP"_s));
        EXPECT_TRUE(Login->isEnabled());
        EXPECT_FALSE(Password->isEnabled() || Save->isEnabled()) << "the agent needs no password";
        EXPECT_FALSE(KeyFile->isEnabled());

        // Key-file login enables the key-file field and relabels the password field and save box
        // for the key's passphrase.
        Login->setCurrentIndex(Login->findText(u"Schlüsseldatei"_s));
        EXPECT_TRUE(Password->isEnabled() && KeyFile->isEnabled());
        EXPECT_TRUE(Labels().contains(u"Passphrase"_s));
        EXPECT_EQ(Save->text(), u"Passphrase speichern"_s);
        // The first OK has no key file and is refused with one message. The second, with a ~ path,
        // succeeds, and ~ is expanded to the home folder.
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
        EXPECT_TRUE(Form->isVisible()) << "a key file login without a key file";
        KeyFile->setText(u"~/.ssh/id_rsa"_s);
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
    });
    ASSERT_TRUE(TFrmProfile::Execute(Profile));
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Text, u"Bitte geben Sie die Schlüsseldatei für die SSH-Anmeldung an."_s);
    EXPECT_EQ(Profile.Login(), slKeyFile);
    EXPECT_EQ(Profile.KeyFile, QDir::homePath() + u"/.ssh/id_rsa"_s);
}

TEST(ProfileDialog, NameWithBracketsOrEmptyIsRefusedAndCancelChangesNothing)
{
    TMessageRecorder Messages;
    THomeProfile Profile = SampleProfile();
    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        auto *Ok = Child<QPushButton>(Form, u"BtnOK"_s);
        // Square brackets are refused; an all-blank name is trimmed in the edit field and then
        // refused as empty.
        Edit(Form, u"EdtProfile")->setText(u"[Web]"_s);
        Ok->click();
        EXPECT_TRUE(Form->isVisible());
        Edit(Form, u"EdtProfile")->setText(u"   "_s);
        Ok->click();
        EXPECT_TRUE(Form->isVisible());
        EXPECT_EQ(Edit(Form, u"EdtProfile")->text(), QString());
        Child<QPushButton>(Form, u"BtnCancel"_s)->click();
    });
    // Cancel returns false and leaves every field as it was, despite the edits.
    EXPECT_FALSE(TFrmProfile::Execute(Profile));
    ExpectSameFields(Profile, SampleProfile());
    ASSERT_EQ(Messages.Messages.size(), 2);
    EXPECT_EQ(Messages.Messages[0].Text,
              u"Der Profil-Name enthält eckige Klammern. Bitte wählen Sie einen anderen Namen."_s);
    EXPECT_EQ(Messages.Messages[1].Text, u"Der Profil-Name ist leer. Bitte wählen Sie einen anderen Namen."_s);
    // Masks the icon bits; 0x30 is 48, the value the probe test labels as warning.
    EXPECT_EQ(Messages.Messages[0].Flags & 0xF0, 0x30);
}

TEST(ProfileDialog, AServerUrlFillsItsFieldsAndAMalformedOneIsNamed)
{
    TMessageRecorder Messages;
    THomeProfile Profile = SampleProfile();
    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        auto *Ok = Child<QPushButton>(Form, u"BtnOK"_s);
        // A non-numeric port is refused with a message naming it.
        Edit(Form, u"EdtServer")->setText(u"ftp://files.example.org:port"_s);
        Ok->click();
        EXPECT_TRUE(Form->isVisible());
        // A valid URL is split up. The scheme sets the kind to FTPS, the user part replaces User,
        // host and port go to Server, and the path goes to RemoteRoot without an added slash.
        Edit(Form, u"EdtServer")->setText(u"ftps://bob@files.example.org:2121/htdocs"_s);
        Ok->click();
    });
    ASSERT_TRUE(TFrmProfile::Execute(Profile));
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Text, u"Der Port \u201Eport\u201C ist keine Zahl von 1 bis 65535."_s);
    EXPECT_EQ(Profile.Server, u"files.example.org:2121"_s);
    EXPECT_EQ(Profile.FtpSecurity, fsFTPS);
    EXPECT_EQ(Profile.User, u"bob"_s);
    EXPECT_EQ(Profile.RemoteRoot, u"/htdocs"_s);
}

TEST(ProfileDialog, FolderButtonStartsInProgramFolderWhenLocalRootIsEmpty)
{
    QTemporaryDir Dir;
    // canonicalPath resolves links in the temporary path so it matches the path the folder dialog
    // reports.
    const QString Chosen = QDir(Dir.path()).canonicalPath();
    THomeProfile Profile;
    WhenModal<TFrmProfile>([&](TFrmProfile *Form) {
        // Nested WhenModal: runs once the folder dialog opened by the button click below is modal.
        WhenModal<TFrmDirectorySelect>([&](TFrmDirectorySelect *Select) {
            // TreePath has no trailing slash, while ProgramFolder ends in one.
            EXPECT_EQ(Select->TreePath() + u'/', ProgramFolder());
            EXPECT_EQ(Child<QLabel>(Select, u"LblCaption"_s)->text(), u"Lokalen Ordner auswählen"_s);
            Select->SelectPath(Chosen);
            Child<QPushButton>(Select, u"BtnOK"_s)->click();
        });
        Child<QPushButton>(Form, u"BtnSelLocalDir"_s)->click();
        // The chosen folder is written to the local-root field with a trailing slash.
        EXPECT_EQ(Edit(Form, u"EdtLocalRoot")->text(), Chosen + u'/');
        Child<QPushButton>(Form, u"BtnCancel"_s)->click();
    });
    EXPECT_FALSE(TFrmProfile::Execute(Profile));
}

TEST(ProfileDialog, ServerTimeZoneListsFtpsAndRefusesUnknownZones)
{
    THomeProfile Profile;
    Profile.Name = u"Zone"_s;
    TMessageRecorder Messages;
    WhenModal<TFrmProfile>([&](TFrmProfile *Form) {
        auto *Kinds = Child<QComboBox>(Form, u"CmbFtpSecurity"_s);
        // Three kinds, each item carrying its TFtpSecurity value as item data.
        EXPECT_EQ(Kinds->count(), 3);
        EXPECT_EQ(Kinds->itemText(Kinds->findData(int(fsFTPS))), u"FTPS"_s);
        Kinds->setCurrentIndex(Kinds->findData(int(fsFTPS)));
        auto *Zone = Child<QComboBox>(Form, u"CmbServerTimeZone"_s);
        EXPECT_TRUE(Zone->isEditable());
        // An empty stored zone is shown as UTC.
        EXPECT_EQ(Zone->currentText(), u"UTC"_s) << "an empty zone shows as UTC";
        EXPECT_GE(Zone->findText(u"Europe/Berlin"_s), 0);
        // An unknown zone is refused and named in the only message of this run.
        Zone->setCurrentText(u"Europe/Atlantis"_s);
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
        EXPECT_TRUE(Form->isVisible()) << "an unknown zone is not taken";
        // Surrounding blanks are trimmed, and a valid zone is accepted even though the list lacks
        // it.
        Zone->setCurrentText(u" America/Sao_Paulo "_s); // typed, not in the list
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
    });
    ASSERT_TRUE(TFrmProfile::Execute(Profile));
    EXPECT_EQ(Profile.FtpSecurity, fsFTPS);
    EXPECT_EQ(Profile.ServerTimeZone, u"America/Sao_Paulo"_s);
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_TRUE(Messages.Messages[0].Text.contains(u"Europe/Atlantis"_s));

    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        // Choosing UTC stores the empty string, so an empty stored zone and UTC mean the same.
        Child<QComboBox>(Form, u"CmbServerTimeZone"_s)->setCurrentText(u"UTC"_s);
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
    });
    ASSERT_TRUE(TFrmProfile::Execute(Profile));
    EXPECT_EQ(Profile.ServerTimeZone, QString()) << "UTC is stored as the empty default";
}

TEST(PasswordPrompt, CancelGivesEmptyAndEmptyOkIsRefused)
{
    WhenModal<TFrmPassword>([](TFrmPassword *Form) {
        // The profile name is shown as given, ampersand included.
        EXPECT_EQ(Child<QLabel>(Form, u"LblProfile"_s)->text(), u"A&B"_s);
        Edit(Form, u"EdtPassword")->setText(u"x"_s);
        // Cancel returns an empty string even though a password was typed.
        Child<QPushButton>(Form, u"BtnCancel"_s)->click();
    });
    EXPECT_EQ(TFrmPassword::Execute(u"A&B"_s), QString());

    TMessageRecorder Messages;
    WhenModal<TFrmPassword>([&](TFrmPassword *Form) {
        auto *Ok = Child<QPushButton>(Form, u"BtnOK"_s);
        // OK with an empty field is refused with one message and the prompt stays open.
        Ok->click();
        EXPECT_TRUE(Form->isVisible());
        ASSERT_EQ(Messages.Messages.size(), 1);
        EXPECT_EQ(Messages.Messages[0].Text, u"Bitte geben Sie ein Passwort an"_s);
        EXPECT_EQ(Messages.Messages[0].Flags, 16);
        // Typing and then Return accepts the prompt; the inner blank stays part of the returned
        // password.
        TypeText(Edit(Form, u"EdtPassword"), u"pw 1"_s);
        PressKey(Edit(Form, u"EdtPassword"), Qt::Key_Return);
    });
    EXPECT_EQ(TFrmPassword::Execute(u"Web"_s), u"pw 1"_s);
}

} // namespace
