/*
 * Builds and runs the modal dialog that edits one THomeProfile for FTP, FTPS or SFTP. Execute
 * creates the form, sets HomeProfile, copies the profile into the widgets with FillControls and
 * runs the dialog; only when it is accepted does StoreControls write the widgets back, so the
 * HomeProfile pointer must be set before either call. BtnOKClick trims, normalizes and validates
 * the input and calls accept only when every check passes. SplitServerField spreads a URL-style
 * server entry over the security, user and remote folder fields. UpdateLoginControls keeps the
 * password, key file and SSH login widgets in step with the two login combos.
 */
#include "FtpProfile.h"

#include "Bib.h"
#include "CertificateQuestion.h"
#include "DirectorySelect.h"
#include "KtxFtpClient.h"
#include "KtxMisc.h"
#include "KtxVCL.h"
#include "ServerAddress.h"
#include "ProfileProbe.h"
#include "ServerTimeZone.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Small scales the point size by 0.9, so a 10 pt font becomes 9 pt; a label that is neither bold
// nor small keeps its font untouched.
QLabel *NewLabel(const QString &Text, QWidget *Parent, bool Bold = false, bool Small = false)
{
    auto *l = new QLabel(Text, Parent);
    if (Bold || Small) {
        QFont f = l->font();
        f.setBold(Bold);
        if (Small)
            f.setPointSizeF(f.pointSizeF() * 0.9);
        l->setFont(f);
    }
    return l;
}

// NewEdit, NewCheck and NewButton each set the object name from a UTF-16 literal; every call here
// passes the name of the member the widget is stored in.
QLineEdit *NewEdit(const char16_t *Name, QWidget *Parent)
{
    auto *e = new QLineEdit(Parent);
    e->setObjectName(QString::fromUtf16(Name));
    return e;
}

QCheckBox *NewCheck(const char16_t *Name, const QString &Text, QWidget *Parent)
{
    auto *c = new QCheckBox(Text, Parent);
    c->setObjectName(QString::fromUtf16(Name));
    return c;
}

QPushButton *NewButton(const char16_t *Name, const QString &Text, QWidget *Parent)
{
    auto *b = new QPushButton(Text, Parent);
    b->setObjectName(QString::fromUtf16(Name));
    // Without auto-default, pressing Enter in a field triggers only BtnOK, the dialog's default
    // button, and not whichever button last had focus.
    b->setAutoDefault(false);
    // The style's own padding is tight for "Verbindungs-&Test"; keep some air.
    b->setMinimumWidth(b->sizeHint().width() + b->fontMetrics().horizontalAdvance(u'n') * 2);
    return b;
}

// Memo text as a list: trimmed at both ends, then one entry a line.
QStringList MemoLines(const QPlainTextEdit *Memo)
{
    // Trimming first means an empty or whitespace-only memo yields an empty list instead of one
    // empty entry; blank lines inside the text still become empty entries.
    const QString Text = Memo->toPlainText().trimmed();
    return Text.isEmpty() ? QStringList() : Text.split(u'\n');
}

} // namespace

// The dialog's parent is the modal window currently open, if there is one, so the profile dialog
// stacks above it; otherwise it is MainForm().
TFrmProfile::TFrmProfile() : QDialog(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : MainForm())
{
    setObjectName(u"FrmProfile"_s);
    setWindowTitle(u"Profil"_s);
    // Only a title and a close button are shown, with no minimize or maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Every margin, spacing and minimum size below is a multiple of this scaled unit.
    const int u = ScaledUnit(this);

    auto *Main = new QVBoxLayout(this);
    Main->setContentsMargins(2 * u, 2 * u, 2 * u, 2 * u);
    Main->setSpacing(2 * u);
    auto *Top = new QHBoxLayout;
    auto *Label5 = NewLabel(u"Name"_s, this);
    EdtProfile = NewEdit(u"EdtProfile", this);
    Label5->setBuddy(EdtProfile);
    Top->addWidget(Label5);
    Top->addWidget(EdtProfile, 1);
    Main->addLayout(Top);

    // Tab 0 is the general page; Execute, SplitServerField and the key file check select it by
    // index.
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(u"PageControl"_s);
    Main->addWidget(PageControl, 1);

    // "&Allgemein"
    auto *TshGeneral = new QWidget;
    TshGeneral->setObjectName(u"TshGeneral"_s);
    // Three columns: label, field (column 1 stretches) and an optional button.
    auto *G = new QGridLayout(TshGeneral);
    G->setContentsMargins(3 * u, 3 * u, 3 * u, 3 * u);
    G->setHorizontalSpacing(2 * u);
    G->setColumnStretch(1, 1);
    // Row counter, advanced by r++ on the last widget of each row.
    int r = 0;
    G->addWidget(NewLabel(u"FTP/FTPS/SFTP"_s, TshGeneral, true), r++, 0, 1, 3);
    EdtServer = NewEdit(u"EdtServer", TshGeneral);
    EdtServer->setPlaceholderText(u"server.de, server.de:2222 oder sftp://server.de/pfad"_s);
    EdtServer->setToolTip(u"Name oder Adresse des Servers, wahlweise mit \u201E:Port\u201C. Eine Adresse mit "
                          u"ftp://, ftps:// oder sftp:// setzt auch Verbindungsart, Benutzer und Remote-Ordner."_s);
    // A URL-style entry is split as soon as the user leaves the field, so the other fields update
    // right away. The result is ignored here because BtnOKClick runs SplitServerField again and
    // stops there on error.
    connect(EdtServer, &QLineEdit::editingFinished, this, [this] {
        if (EdtServer->text().contains(u"://"_s))
            SplitServerField();
    });
    BtnTestFtp = NewButton(u"BtnTestFtp", u"Verbindungs-&Test"_s, TshGeneral);
    BtnTestFtp->setToolTip(u"Testet, ob Verbindung und Login zum Server funktionieren"_s);
    G->addWidget(NewLabel(u"Servername"_s, TshGeneral), r, 0);
    G->addWidget(EdtServer, r, 1);
    G->addWidget(BtnTestFtp, r++, 2);
    EdtUser = NewEdit(u"EdtUser", TshGeneral);
    G->addWidget(NewLabel(u"Benutzername"_s, TshGeneral), r, 0);
    G->addWidget(EdtUser, r++, 1);
    EdtPassword = NewEdit(u"EdtPassword", TshGeneral);
    EdtPassword->setEchoMode(QLineEdit::Password);
    EdtPassword->setStyleSheet(u"QLineEdit { lineedit-password-character: 42; }"_s); // "*"
    LblPassword = NewLabel(u"Passwort"_s, TshGeneral);
    G->addWidget(LblPassword, r, 0);
    G->addWidget(EdtPassword, r++, 1);
    ChkSavePassword = NewCheck(u"ChkSavePassword", u"Passwort speichern"_s, TshGeneral);
    G->addWidget(ChkSavePassword, r++, 1);
    CmbFtpSecurity = new QComboBox(TshGeneral);
    CmbFtpSecurity->setObjectName(u"CmbFtpSecurity"_s);
    QStringList Captions;
    QList<int> Objects;
    // Captions and Objects are filled in parallel; each item's data holds the security value,
    // which FillControls and StoreControls match through findData and currentData, not the index.
    // Objects.value(i) yields 0 for a missing entry.
    FillFtpSecurityList(Captions, &Objects);
    for (int i = 0; i < Captions.size(); ++i)
        CmbFtpSecurity->addItem(Captions[i], Objects.value(i));
    BtnTestFtpSecurity = NewButton(u"BtnTestFtpSecurity", u"Ermitteln"_s, TshGeneral);
    G->addWidget(NewLabel(u"FTP-Security"_s, TshGeneral), r, 0);
    G->addWidget(CmbFtpSecurity, r, 1);
    G->addWidget(BtnTestFtpSecurity, r++, 2);
    CmbSshLogin = new QComboBox(TshGeneral);
    CmbSshLogin->setObjectName(u"CmbSshLogin"_s);
    // Item data holds the TSshLogin value, so the order of the entries does not matter to loading
    // and storing.
    CmbSshLogin->addItem(u"Passwort"_s, int(slPassword));
    CmbSshLogin->addItem(u"Schlüsseldatei"_s, int(slKeyFile));
    CmbSshLogin->addItem(u"SSH-Agent"_s, int(slAgent));
    CmbSshLogin->setToolTip(u"Nur für SFTP. Passwort: zuerst die Schlüssel aus ssh-agent und ~/.ssh, dann das "
                            u"Passwort. Schlüsseldatei: die Datei unten, das Passwort-Feld ist ihre Passphrase. "
                            u"SSH-Agent: nur die Schlüssel aus ssh-agent und ~/.ssh, ohne Passwort."_s);
    G->addWidget(NewLabel(u"SSH-Anmeldung"_s, TshGeneral), r, 0);
    G->addWidget(CmbSshLogin, r++, 1);
    EdtKeyFile = NewEdit(u"EdtKeyFile", TshGeneral);
    EdtKeyFile->setPlaceholderText(u"~/.ssh/id_ed25519"_s);
    BtnSelKeyFile = NewButton(u"BtnSelKeyFile", u"..."_s, TshGeneral);
    G->addWidget(NewLabel(u"Schlüsseldatei"_s, TshGeneral), r, 0);
    G->addWidget(EdtKeyFile, r, 1);
    G->addWidget(BtnSelKeyFile, r++, 2);
    // An empty row of height 2u separates the login block from the root folder block.
    G->setRowMinimumHeight(r++, 2 * u);
    G->addWidget(NewLabel(u"Wurzel-Ordner"_s, TshGeneral, true), r++, 0, 1, 3);
    EdtLocalRoot = NewEdit(u"EdtLocalRoot", TshGeneral);
    BtnSelLocalDir = NewButton(u"BtnSelLocalDir", u"..."_s, TshGeneral);
    G->addWidget(NewLabel(u"Lokal"_s, TshGeneral), r, 0);
    G->addWidget(EdtLocalRoot, r, 1);
    G->addWidget(BtnSelLocalDir, r++, 2);
    EdtRemoteRoot = NewEdit(u"EdtRemoteRoot", TshGeneral);
    G->addWidget(NewLabel(u"Remote"_s, TshGeneral), r, 0);
    G->addWidget(EdtRemoteRoot, r++, 1);
    // Stretching the row after the last one keeps all rows packed at the top of the tab.
    G->setRowStretch(r, 1);
    PageControl->addTab(TshGeneral, u"&Allgemein"_s);

    // "&Zeitversatz"
    auto *TshTimeSlip = new QWidget;
    TshTimeSlip->setObjectName(u"TshTimeSlip"_s);
    auto *T = new QVBoxLayout(TshTimeSlip);
    T->setContentsMargins(3 * u, 3 * u, 3 * u, 3 * u);
    T->setSpacing(u);
    T->addWidget(NewLabel(u"Zeitversatz Lokal - Remote"_s, TshTimeSlip, true));
    T->addWidget(NewLabel(u"Dateiname für den Test des Zeitversatzes"_s, TshTimeSlip));
    EdtTestFilename = NewEdit(u"EdtTestFilename", TshTimeSlip);
    T->addWidget(EdtTestFilename);
    T->addSpacing(u);
    // Each line is its own label, so the line breaks stay exactly as written.
    for (const QString &Line : {u"Um den Zeitversatz zwischen lokalem Host und Remote-Host zu"_s,
                                u"ermitteln, wird die angegebene Datei angelegt und die Zeit dieser"_s,
                                u"Datei ausgelesen. Danach wird die Datei wieder gelöscht."_s,
                                u"Geben Sie hier einen Pfad/Dateinamen für das Remote-Dateisystem"_s,
                                u"an, bei dem Sie Rechte zum Anlegen und Löschen haben."_s})
        T->addWidget(NewLabel(Line, TshTimeSlip));
    T->addSpacing(2 * u);
    // The two radio buttons share this group and exclude each other; FillControls always checks
    // one of them.
    RdgListTestFile = new QGroupBox(u"Ermittlung Datei-Uhrzeit der Vergleichsdatei"_s, TshTimeSlip);
    RdgListTestFile->setObjectName(u"RdgListTestFile"_s);
    auto *Rdg = new QVBoxLayout(RdgListTestFile);
    RdbListTestFileOnly = new QRadioButton(u"LIST nur für die Zeitversatz-Datei"_s, RdgListTestFile);
    RdbListTestFileOnly->setObjectName(u"RdbListTestFileOnly"_s);
    RdbListWholeDir = new QRadioButton(u"LIST für das ganze Verzeichnis"_s, RdgListTestFile);
    RdbListWholeDir->setObjectName(u"RdbListWholeDir"_s);
    Rdg->addWidget(RdbListTestFileOnly);
    Rdg->addWidget(RdbListWholeDir);
    T->addWidget(RdgListTestFile);
    T->addStretch(1);
    PageControl->addTab(TshTimeSlip, u"&Zeitversatz"_s);

    // "&Ignorieren"
    auto *TshIgnoreDirs = new QWidget;
    TshIgnoreDirs->setObjectName(u"TshIgnoreDirs"_s);
    auto *I = new QGridLayout(TshIgnoreDirs);
    I->setContentsMargins(3 * u, 3 * u, 3 * u, 3 * u);
    I->setHorizontalSpacing(3 * u);
    I->setColumnStretch(0, 1);
    // Each block puts its bold title in Row and the memo with its column of small hint labels in
    // Row + 1, so the blocks at rows 0 and 2 fill rows 0 to 3.
    auto AddBlock = [&](int Row, const QString &Title, QPlainTextEdit *&Memo, const char16_t *Name,
                        const QStringList &Hints) {
        I->addWidget(NewLabel(Title, TshIgnoreDirs, true), Row, 0);
        Memo = new QPlainTextEdit(TshIgnoreDirs);
        Memo->setObjectName(QString::fromUtf16(Name));
        Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        Memo->setTabChangesFocus(true);
        // Five lines are enough to start with; the memo takes what the tab has left.
        Memo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
        // With a 15-pixel line spacing, a 1-pixel frame and u = 8, the minimum height is 15 * 5 +
        // 2 + 8 = 85 pixels.
        Memo->setMinimumHeight(Memo->fontMetrics().lineSpacing() * 5 + 2 * Memo->frameWidth() + u);
        I->addWidget(Memo, Row + 1, 0);
        auto *Box = new QVBoxLayout;
        Box->setSpacing(0);
        for (const QString &Hint : Hints)
            Box->addWidget(NewLabel(Hint, TshIgnoreDirs, false, true));
        Box->addStretch(1);
        I->addLayout(Box, Row + 1, 1);
    };
    AddBlock(0, u"Ordner"_s, MmoIgnoreDirs, u"MmoIgnoreDirs",
             {u"Bitte geben Sie die zu ignorierenden Ordner"_s, u"als absoluten Pfad in Slash-Schreibweise an,"_s,
              u"z. B. /logs"_s, u"Pro Zeile ein Verzeichnisname."_s, u"Unter-Ordner werden ebenfalls ignoriert."_s});
    AddBlock(2, u"Datei-Endungen"_s, MmoIgnoreExtensions, u"MmoIgnoreExtensions",
             {u"Bitte hier die zu ignorierenden Datei-Endungen"_s, u"angeben. Einschließlich dem Punkt, aber"_s,
              u"ohne vorangestellten Stern (Wildcard)"_s, u"Für jede Endung eine Zeile benutzen"_s,
              u"Z.B.:  .bak"_s});
    PageControl->addTab(TshIgnoreDirs, u"&Ignorieren"_s);

    // "O&ptionen"
    auto *TshMisc = new QWidget;
    TshMisc->setObjectName(u"TshMisc"_s);
    auto *M = new QVBoxLayout(TshMisc);
    M->setContentsMargins(3 * u, 3 * u, 3 * u, 3 * u);
    M->setSpacing(2 * u);
    ChkIgnoreHiddenDirs = NewCheck(u"ChkIgnoreHiddenDirs", u"Versteckte lokale Ordner ignorieren"_s, TshMisc);
    M->addWidget(ChkIgnoreHiddenDirs);
    auto *StartRow = new QHBoxLayout;
    StartRow->addWidget(NewLabel(u"Ordner ignorieren, deren Name mit"_s, TshMisc));
    EdtIgnoreDirStart = NewEdit(u"EdtIgnoreDirStart", TshMisc);
    // A fixed width of 12 units keeps the prefix field short between its two labels.
    EdtIgnoreDirStart->setFixedWidth(12 * u);
    StartRow->addWidget(EdtIgnoreDirStart);
    auto *LblIgnoreDirStartStart = NewLabel(u"beginnt"_s, TshMisc);
    LblIgnoreDirStartStart->setObjectName(u"LblIgnoreDirStartStart"_s);
    StartRow->addWidget(LblIgnoreDirStartStart);
    StartRow->addStretch(1);
    M->addLayout(StartRow);
    ChkDeleteRemote = NewCheck(u"ChkDeleteRemote", u"Zusätzliche Remote-Dateien löschen"_s, TshMisc);
    M->addWidget(ChkDeleteRemote);
    ChkSyncDeletions = NewCheck(u"ChkSyncDeletions", u"Löschungen übernehmen"_s, TshMisc);
    ChkSyncDeletions->setToolTip(u"Eine Datei, die beim letzten Abgleich auf beiden Seiten gleich war und jetzt auf "
                                 u"einer Seite fehlt, wird auch auf der anderen Seite gelöscht."_s);
    M->addWidget(ChkSyncDeletions);
    ChkLowercase = NewCheck(u"ChkLowercase", u"Dateinamen beim Pumpen in Kleinbuchstaben"_s, TshMisc);
    M->addWidget(ChkLowercase);
    // Servers that list with LIST in their own local time; the others ignore it.
    auto *ZoneRow = new QHBoxLayout;
    ZoneRow->addWidget(NewLabel(u"Zeitzone des Servers"_s, TshMisc));
    CmbServerTimeZone = new QComboBox(TshMisc);
    CmbServerTimeZone->setObjectName(u"CmbServerTimeZone"_s);
    // The zone can be typed as well as picked; NoInsert keeps typed names out of the list, and
    // BtnOKClick rejects names it does not know.
    CmbServerTimeZone->setEditable(true);
    CmbServerTimeZone->setInsertPolicy(QComboBox::NoInsert);
    CmbServerTimeZone->addItems(CommonServerTimeZones());
    CmbServerTimeZone->setToolTip(u"Nur für Server, die Verzeichnisse mit LIST in ihrer Ortszeit auflisten. "
                                  u"UTC oder leer: Zeiten werden als UTC gelesen."_s);
    ZoneRow->addWidget(CmbServerTimeZone, 1);
    M->addLayout(ZoneRow);
    CmbServerZoneOffsets = new QComboBox(TshMisc);
    CmbServerZoneOffsets->setObjectName(u"CmbServerZoneOffsets"_s);
    // Item data holds the TListOffsets value, which FillControls finds through findData and
    // StoreControls reads back with currentData.
    for (const TListOffsets O : {TListOffsets::PerDate, TListOffsets::Current})
        CmbServerZoneOffsets->addItem(ListOffsetsCaption(O), int(O));
    CmbServerZoneOffsets->setToolTip(u"Wie der Server Sommer- und Winterzeit zeigt. vsftpd mit use_localtime=YES "
                                     u"(Debians Einstellung) zeigt alle Dateien mit der heutigen Abweichung."_s);
    M->addWidget(CmbServerZoneOffsets);
    auto *ConnectionsRow = new QHBoxLayout;
    ConnectionsRow->addWidget(NewLabel(u"Verbindungen"_s, TshMisc));
    SpnConnections = new QSpinBox(TshMisc);
    SpnConnections->setObjectName(u"SpnConnections"_s);
    // setValue clamps a stored count outside 1..MaxConnections to the nearest limit.
    SpnConnections->setRange(1, THomeProfile::MaxConnections);
    SpnConnections->setToolTip(u"So viele Verbindungen zum Server nutzen Vergleich und Übertragung gleichzeitig. "
                               u"1: alles nacheinander über eine Verbindung. Lässt der Server weniger zu, "
                               u"geht es mit denen weiter, die er annimmt."_s);
    ConnectionsRow->addWidget(SpnConnections);
    ConnectionsRow->addStretch(1);
    M->addLayout(ConnectionsRow);
    M->addStretch(1);
    PageControl->addTab(TshMisc, u"O&ptionen"_s);

    auto *Bottom = new QHBoxLayout;
    Bottom->addStretch(1);
    BtnOK = new QPushButton(u"&OK"_s, this);
    BtnOK->setObjectName(u"BtnOK"_s);
    // As the default button, OK answers Enter in any field.
    BtnOK->setDefault(true);
    BtnCancel = NewButton(u"BtnCancel", u"Abbruch"_s, this);
    Bottom->addWidget(BtnOK);
    Bottom->addWidget(BtnCancel);
    Main->addLayout(Bottom);
    // This minimum replaces the one NewButton gave Cancel, so both buttons match; with u = 8 it is
    // 85 * 8 / 4 = 170 pixels.
    for (QPushButton *b : {BtnOK, BtnCancel})
        b->setMinimumWidth(85 * u / 4);

    connect(BtnOK, &QPushButton::clicked, this, &TFrmProfile::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnSelLocalDir, &QPushButton::clicked, this, &TFrmProfile::BtnSelLocalDirClick);
    connect(BtnSelKeyFile, &QPushButton::clicked, this, &TFrmProfile::BtnSelKeyFileClick);
    // Either combo changing re-derives the login widgets. A setCurrentIndex to the index already
    // shown emits nothing, which is why FillControls also calls UpdateLoginControls itself.
    connect(CmbFtpSecurity, &QComboBox::currentIndexChanged, this, &TFrmProfile::UpdateLoginControls);
    connect(CmbSshLogin, &QComboBox::currentIndexChanged, this, &TFrmProfile::UpdateLoginControls);
    // A client may raise instead of answering false; the message reaches the user
    // here, because an exception must not unwind through the event loop.
    auto Guarded = [this](void (TFrmProfile::*Handler)()) {
        return [this, Handler] {
            try {
                (this->*Handler)();
            } catch (const std::exception &E) {
                MsgBox(ExceptionMessage(E), mbIconStop, this);
            }
        };
    };
    connect(BtnTestFtp, &QPushButton::clicked, this, Guarded(&TFrmProfile::BtnTestFtpClick));
    connect(BtnTestFtpSecurity, &QPushButton::clicked, this, Guarded(&TFrmProfile::BtnTestFtpSecurityClick));

    // The dialog takes its size hint but at least 457 by 357 quarter units (914 by 714 pixels at u
    // = 8), then is fixed at that size and cannot be resized.
    resize(sizeHint().expandedTo(QSize(457 * u / 4, 357 * u / 4)));
    setFixedSize(size());
}

void TFrmProfile::FillControls()
{
    // HomeProfile must point at the profile before this runs.
    const THomeProfile &p = *HomeProfile;
    EdtProfile->setText(p.Name);
    EdtServer->setText(p.Server);
    EdtUser->setText(p.User);
    EdtPassword->setText(p.Password);
    ChkSavePassword->setChecked(p.SavePassword);
    const int Index = CmbFtpSecurity->findData(int(p.FtpSecurity));
    // A security value with no entry in the list falls back to the first entry.
    CmbFtpSecurity->setCurrentIndex(Index >= 0 ? Index : 0);
    CmbSshLogin->setCurrentIndex(CmbSshLogin->findData(int(p.SshLogin)));
    EdtKeyFile->setText(p.KeyFile);
    // Called explicitly so the login widgets match the loaded profile even when no combo index
    // changed.
    UpdateLoginControls();
    EdtLocalRoot->setText(p.LocalRoot);
    EdtRemoteRoot->setText(p.RemoteRoot);
    EdtTestFilename->setText(p.TestFilename);
    (p.ListTestFileOnly ? RdbListTestFileOnly : RdbListWholeDir)->setChecked(true);
    MmoIgnoreDirs->setPlainText(p.IgnoreDirs.join(u'\n'));
    MmoIgnoreExtensions->setPlainText(p.IgnoreExtensions.join(u'\n'));
    ChkIgnoreHiddenDirs->setChecked(p.IgnoreHiddenDirs);
    EdtIgnoreDirStart->setText(p.IgnoreDirStart);
    ChkDeleteRemote->setChecked(p.DeleteRemote);
    ChkSyncDeletions->setChecked(p.SyncDeletions);
    ChkLowercase->setChecked(p.Lowercase);
    // An empty stored zone is shown as "UTC"; StoreControls turns "UTC" back into an empty string.
    CmbServerTimeZone->setCurrentText(p.ServerTimeZone.isEmpty() ? u"UTC"_s : p.ServerTimeZone);
    CmbServerZoneOffsets->setCurrentIndex(CmbServerZoneOffsets->findData(int(p.ServerZoneOffsets)));
    SpnConnections->setValue(p.Connections);
}

void TFrmProfile::StoreControls()
{
    THomeProfile &p = *HomeProfile;
    p.Name = EdtProfile->text();
    p.Server = EdtServer->text();
    p.User = EdtUser->text();
    p.Password = EdtPassword->text();
    p.SavePassword = ChkSavePassword->isChecked();
    // With no current item the security falls back to fsFTP instead of reading invalid data.
    p.FtpSecurity = CmbFtpSecurity->currentIndex() < 0 ? fsFTP : TFtpSecurity(CmbFtpSecurity->currentData().toInt());
    p.SshLogin = TSshLogin(CmbSshLogin->currentData().toInt());
    p.KeyFile = EdtKeyFile->text();
    p.LocalRoot = EdtLocalRoot->text();
    p.RemoteRoot = EdtRemoteRoot->text();
    p.TestFilename = EdtTestFilename->text();
    p.ListTestFileOnly = RdbListTestFileOnly->isChecked();
    p.IgnoreDirs = MemoLines(MmoIgnoreDirs);
    p.IgnoreExtensions = MemoLines(MmoIgnoreExtensions);
    p.IgnoreHiddenDirs = ChkIgnoreHiddenDirs->isChecked();
    p.IgnoreDirStart = EdtIgnoreDirStart->text();
    p.DeleteRemote = ChkDeleteRemote->isChecked();
    p.SyncDeletions = ChkSyncDeletions->isChecked();
    p.Lowercase = ChkLowercase->isChecked();
    const QString Zone = CmbServerTimeZone->currentText().trimmed();
    // "UTC" in any case, e.g. "utc", is stored as an empty string, the same value FillControls
    // shows as "UTC".
    p.ServerTimeZone = Zone.compare(u"UTC"_s, Qt::CaseInsensitive) == 0 ? QString() : Zone;
    p.ServerZoneOffsets = TListOffsets(CmbServerZoneOffsets->currentData().toInt());
    p.Connections = SpnConnections->value();
}

bool TFrmProfile::Execute(THomeProfile &TheProfile)
{
    // The form lives on the stack and HomeProfile points at the caller's profile only for this
    // call. When the dialog is cancelled StoreControls is skipped, so TheProfile stays unchanged.
    TFrmProfile Form;
    Form.HomeProfile = &TheProfile;
    Form.FillControls();
    Form.PageControl->setCurrentIndex(0);
    Form.EdtProfile->setFocus();
    if (Form.exec() != QDialog::Accepted)
        return false;
    Form.StoreControls();
    return true;
}

void TFrmProfile::BtnOKClick()
{
    // Trimming comes first, so every check below and StoreControls see the trimmed text.
    for (QLineEdit *e : {EdtProfile, EdtLocalRoot, EdtServer, EdtUser, EdtRemoteRoot, EdtTestFilename, EdtIgnoreDirStart,
                         EdtKeyFile})
        TrimEditText(e);
    // SlashIgnoreDirs rewrites the list in place; writing it back into the memo makes
    // StoreControls pick up the normalized folders.
    QStringList Dirs = MmoIgnoreDirs->toPlainText().split(u'\n');
    THomeProfile::SlashIgnoreDirs(Dirs);
    MmoIgnoreDirs->setPlainText(Dirs.join(u'\n'));

    const QString Name = EdtProfile->text();
    // Square brackets are checked before emptiness; either one keeps the dialog open with the name
    // as typed.
    if (Name.contains(u'[') || Name.contains(u']')) {
        MsgBox(u"Der Profil-Name enthält eckige Klammern. Bitte wählen Sie einen anderen Namen."_s,
               mbIconWarning, this);
        return;
    }
    if (Name.isEmpty()) {
        MsgBox(u"Der Profil-Name ist leer. Bitte wählen Sie einen anderen Namen."_s, mbIconWarning, this);
        return;
    }
    // This may rewrite the server, security, user and remote folder fields; it returns false only
    // for a malformed, non-empty server entry.
    if (!SplitServerField())
        return;
    // SelectedLogin returns slKeyFile only under SFTP, so a key file is required only then.
    if (SelectedLogin() == slKeyFile && EdtKeyFile->text().isEmpty()) {
        MsgBox(u"Bitte geben Sie die Schlüsseldatei für die SSH-Anmeldung an."_s, mbIconWarning, this);
        PageControl->setCurrentIndex(0);
        EdtKeyFile->setFocus();
        return;
    }
    // mid(1) drops only the tilde and keeps the slash, so "~/.ssh/id_ed25519" becomes the home
    // path followed by "/.ssh/id_ed25519".
    if (EdtKeyFile->text().startsWith(u"~/"_s))
        EdtKeyFile->setText(QDir::homePath() + EdtKeyFile->text().mid(1));
    // The trimmed zone is written back so the stored name is the one that was validated.
    CmbServerTimeZone->setCurrentText(CmbServerTimeZone->currentText().trimmed());
    bool ZoneKnown = true;
    // Only the ZoneKnown flag is used; the returned zone is discarded.
    ServerTimeZoneFromName(CmbServerTimeZone->currentText(), &ZoneKnown);
    if (!ZoneKnown) {
        MsgBox(u"Die Zeitzone des Servers \u201E"_s + CmbServerTimeZone->currentText()
                   + u"\u201C ist unbekannt. Bitte geben Sie einen Namen wie Europe/Berlin an oder UTC."_s,
               mbIconWarning, this);
        // The combo's parent widget is the Options tab, so this switches to the page where the
        // zone is entered.
        PageControl->setCurrentWidget(CmbServerTimeZone->parentWidget());
        CmbServerTimeZone->setFocus();
        return;
    }
    accept();
}

bool TFrmProfile::SplitServerField()
{
    TServerAddress Address;
    // An empty string means success, with Address filled; otherwise the text is the error to show.
    const QString Error = SplitServerAddress(EdtServer->text(), Address);
    if (!Error.isEmpty()) {
        // An empty server may still be saved, as before; a malformed one not.
        if (EdtServer->text().trimmed().isEmpty())
            return true;
        MsgBox2(u"Servername"_s, Error, mbIconWarning, this);
        PageControl->setCurrentIndex(0);
        EdtServer->setFocus();
        return false;
    }
    // The server part replaces the field text. The security is set only when the address names a
    // scheme, and user and remote folder only when they are non-empty, so existing entries survive
    // a bare host name.
    EdtServer->setText(Address.Server);
    if (Address.Security)
        CmbFtpSecurity->setCurrentIndex(CmbFtpSecurity->findData(int(*Address.Security)));
    if (!Address.User.isEmpty())
        EdtUser->setText(Address.User);
    if (!Address.RemoteRoot.isEmpty())
        EdtRemoteRoot->setText(Address.RemoteRoot);
    return true;
}

void TFrmProfile::BtnSelLocalDirClick()
{
    QString Start = EdtLocalRoot->text();
    // An empty field, or one that names no existing folder, starts the chooser at ProgramFolder().
    if (Start.isEmpty() || !QFileInfo(Start).isDir())
        Start = ProgramFolder();
    // On success Start holds the chosen folder with a trailing "/"; on cancel the field is left
    // alone.
    if (SelectFolder(Start, true, u"Lokalen Ordner auswählen"_s, false, nullptr))
        EdtLocalRoot->setText(Start);
}

TSshLogin TFrmProfile::SelectedLogin() const
{
    // Any security other than SFTP counts as password login, whatever the SSH combo shows.
    const bool Sftp = CmbFtpSecurity->currentData().toInt() == fsSFTP;
    return Sftp ? TSshLogin(CmbSshLogin->currentData().toInt()) : slPassword;
}

void TFrmProfile::UpdateLoginControls()
{
    const bool Sftp = CmbFtpSecurity->currentData().toInt() == fsSFTP;
    const TSshLogin Login = SelectedLogin();
    // The SSH combo is usable only under SFTP, while the key file widgets follow the effective
    // login.
    CmbSshLogin->setEnabled(Sftp);
    EdtKeyFile->setEnabled(Login == slKeyFile);
    BtnSelKeyFile->setEnabled(Login == slKeyFile);
    // The key's passphrase is kept and asked for as a password is.
    const bool Passphrase = Login == slKeyFile;
    LblPassword->setText(Passphrase ? u"Passphrase"_s : u"Passwort"_s);
    ChkSavePassword->setText(Passphrase ? u"Passphrase speichern"_s : u"Passwort speichern"_s);
    // Agent login uses no password, so the field and its save option are disabled.
    EdtPassword->setEnabled(Login != slAgent);
    ChkSavePassword->setEnabled(Login != slAgent);
}

void TFrmProfile::BtnSelKeyFileClick()
{
    QString Start = EdtKeyFile->text();
    // Without a key file, the chooser opens in the .ssh folder of the home directory.
    if (Start.isEmpty())
        Start = QDir::homePath() + u"/.ssh"_s;
    const QString File = QFileDialog::getOpenFileName(this, u"Schlüsseldatei auswählen"_s, Start);
    // An empty result means the chooser was cancelled and the field keeps its text.
    if (!File.isEmpty())
        EdtKeyFile->setText(File);
}

// Cancel is wired to this override, so a running probe is stopped before the dialog can close.
void TFrmProfile::reject()
{
    // Closing while a probe runs cancels it; the dialog closes once it ended.
    if (FProbe) {
        FProbe->Cancel();
        return;
    }
    QDialog::reject();
}
