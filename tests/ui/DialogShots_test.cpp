// Screenshots of every dialog for a person to look at (scripts/screenshots-dialogs).
// Without VELDRUN_SHOTS_DIR the tests are skipped.

#include "Bib.h"
#include "DialogTestUtil.h"
#include "DirectorySelect.h"
#include "FtpProfile.h"
#include "MsgBox.h"
#include "PasswordForm.h"
#include "PopupMsg.h"
#include "QueryValue.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace Qt::StringLiterals;

namespace {

// Shots are taken only when this variable names a directory; if it is empty, the fixture skips
// every test.
QString ShotsDir()
{
    return qEnvironmentVariable("VELDRUN_SHOTS_DIR");
}

void Shoot(QWidget *w, const QString &Name)
{
    // Processes pending events first, so layout and painting are finished before the widget is
    // grabbed; a failed save fails the test.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QDir(ShotsDir()).filePath(Name + u".png"_s)));
}

class Shots : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ShotsDir().isEmpty())
            GTEST_SKIP() << "VELDRUN_SHOTS_DIR not set";
    }
};

TEST_F(Shots, MessageBoxes)
{
    // Each row supplies the file name, headline, message, button list and flags passed to one
    // Execute call; the long path row checks how an unbroken path wraps.
    struct {
        const char16_t *Name, *Headline, *Message, *Buttons;
        quint32 Flags;
    } const Boxes[] = {
        {u"msgbox-warning", u"", u"Es gibt nichts zu tun.", u"", 48},
        {u"msgbox-headline", u"Keine Verbindung", u"Login incorrect: 530 Benutzer oder Passwort falsch.", u"", 48},
        {u"msgbox-question", u"Profil löschen?", u"Das Profil \"Web & Mail\" wird endgültig gelöscht.",
         u"&Löschen|&Abbrechen", 0x130},
        {u"msgbox-abort-retry", u"Datei gesperrt", u"/home/anna/web/index.html", u"", 0x12},
        {u"msgbox-yes-no-cancel", u"", u"Änderungen speichern?", u"", 0x23},
        {u"msgbox-path", u"Ordner nicht gefunden",
         u"Der Ordner \"/home/anna/Dokumente/Projekte/Webseiten/kunden/mueller-und-soehne/archiv/2023/bilder\" "
         u"wurde nicht gefunden.\r\n\r\nBitte prüfen Sie Ihre Angabe und wiederholen Sie den Vorgang.",
         u"", 48},
    };
    for (const auto &b : Boxes) {
        const QString Name = QString::fromUtf16(b.Name);
        // Registered before Execute, because its timer fires only inside the modal loop that
        // Execute starts.
        WhenModal<TFrmMsgBox>([Name](TFrmMsgBox *Box) {
            Shoot(Box, Name);
            Box->findChild<QPushButton *>(u"Button1"_s)->click(); // some sets have no close box
        });
        TFrmMsgBox::Execute(QString::fromUtf16(b.Headline), QString::fromUtf16(b.Message), QString::fromUtf16(b.Buttons),
                            b.Flags, nullptr);
    }
    QStringList Lines;
    // Eighty lines make a message far taller than the screen, for checking how an oversized text
    // is shown.
    for (int i = 1; i <= 80; ++i)
        Lines << u"Zeile %1: Fehler beim Hochladen von /htdocs/bilder/galerie/foto-%1.jpg"_s.arg(i);
    WhenModal<TFrmMsgBox>([](TFrmMsgBox *Box) {
        Shoot(Box, u"msgbox-long"_s);
        Box->close();
    });
    TFrmMsgBox::Execute(u"Viele Fehler"_s, Lines.join(u'\n'), QString(), 16, nullptr);
    WhenModal<TFrmMsgBox>([](TFrmMsgBox *Box) {
        Shoot(Box, u"msgbox-dsa"_s);
        Box->close();
    });
    // Passed by reference to the overload that takes a checkbox caption; the box is closed without
    // touching the box, so the value is not checked.
    bool Dsa = false;
    TFrmMsgBox::Execute(u"Hinweis"_s, u"Die Zeitversatz-Datei wurde nicht gefunden."_s, QString(), QString(), 64,
                        u"Nicht wieder anzeigen"_s, Dsa, nullptr, moColored);
}

TEST_F(Shots, PopupAndQuery)
{
    // The popup is not modal, so it is shot directly after ShowMsg and then hidden, without a
    // WhenModal callback.
    TFrmPopupMsg::ShowMsg(u"Ausprobieren: SFTP"_s, nullptr, taCenter);
    Shoot(TFrmPopupMsg::Instance(), u"popup"_s);
    TFrmPopupMsg::Hide();
    WhenModal<TFrmQueryValue>([](TFrmQueryValue *Form) {
        Child<QLineEdit>(Form, u"EdtText"_s)->setText(u"Neuer Ordner"_s);
        Shoot(Form, u"query"_s);
        Form->close();
    });
    QString Value;
    // The field is filled inside the callback, so the picture shows typed text; closing the form
    // leaves Value untouched.
    TFrmQueryValue::QueryText(u"Name des neuen Ordners:"_s, 259, Value);
    WhenModal<TFrmPassword>([](TFrmPassword *Form) {
        Child<QLineEdit>(Form, u"EdtPassword"_s)->setText(u"geheim"_s);
        Shoot(Form, u"password"_s);
        Form->close();
    });
    TFrmPassword::Execute(u"Web & Mail"_s);
}

TEST_F(Shots, ProfileAndFolder)
{
    // Sample values fill every tab, including the lists of ignored folders and extensions, so no
    // page is shot empty.
    THomeProfile Profile;
    Profile.Name = u"Web & Mail"_s;
    Profile.Server = u"ftp.example.org"_s;
    Profile.User = u"anna"_s;
    Profile.LocalRoot = u"/home/anna/web/"_s;
    Profile.RemoteRoot = u"/htdocs/"_s;
    Profile.IgnoreDirs = {u"/logs/"_s};
    Profile.IgnoreExtensions = {u".bak"_s};
    WhenModal<TFrmProfile>([](TFrmProfile *Form) {
        auto *Tabs = Child<QTabWidget>(Form, u"PageControl"_s);
        // Each tab is made current in turn and shot as profile-1, profile-2 and so on.
        for (int i = 0; i < Tabs->count(); ++i) {
            Tabs->setCurrentIndex(i);
            Shoot(Form, u"profile-%1"_s.arg(i + 1));
        }
        Form->close();
    });
    TFrmProfile::Execute(Profile);
    WhenModal<TFrmDirectorySelect>([](TFrmDirectorySelect *Form) {
        Shoot(Form, u"folder"_s);
        Form->close();
    });
    // Starts the folder dialog in the home directory, so the tree shows real folders.
    QString Path = QDir::homePath();
    SelectFolder(Path, true, u"Lokalen Ordner auswählen"_s, false, nullptr);
}

} // namespace
