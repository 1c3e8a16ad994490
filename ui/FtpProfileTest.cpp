// The profile dialog's connection test and "Ermitteln": both log in the way
// the profile will, with its password, its key file or the agent.
#include "FtpProfile.h"

#include "CertificateQuestion.h"
#include "KtxFtpClient.h"
#include "KtxMisc.h"
#include "KtxVCL.h"
#include "PasswordForm.h"
#include "ProfileProbe.h"
#include "SshKeyFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Ends the wait cursor and removes status texts also when a client raises.
struct TWaitGuard {
    TWaitGuard() { BeginWait(); }
    ~TWaitGuard() { EndWait(); }
};

// Pushes a centred status text for Form when built; Close pops it only once, so calling Close
// before a message box and letting the destructor run later removes a single entry.
struct TStatusGuard {
    TStatusGuard(const QString &Text, QObject *Form) { PushStatus(Text, Form, taCenter); }
    ~TStatusGuard() { Close(); }
    void Close()
    {
        if (Open)
            PopStatus();
        Open = false;
    }
    bool Open = true;
};

} // namespace

// Clamps Kind into the client table, so an out-of-range value picks the first or last kind. The
// caller owns the returned client. Both question callbacks capture this dialog, so the client must
// be destroyed before the dialog is.
TCustomFtpClient *TFrmProfile::MakeTestClient(int Kind)
{
    TCustomFtpClient *Client = FtpClientClasses[qBound(0, Kind, FtpSecurityCount - 1)](nullptr);
    Client->SetCertificateQuestion([this](const TCertificateInfo &Info) { return AskAcceptCertificate(Info, this); });
    Client->SetHostKeyQuestion([this](const THostKeyInfo &Info) { return AskAcceptHostKey(Info, this); });
    return Client;
}

// An agent login returns an empty but present secret, so the test goes on without a prompt. A
// password login prompts only when the field is empty, and an empty answer yields none, which
// makes every caller stop.
std::optional<QString> TFrmProfile::SecretForTest()
{
    const QString Password = EdtPassword->text();
    switch (SelectedLogin()) {
    case slAgent:
        return QString();
    case slKeyFile:
        return PassphraseForTest();
    case slPassword:
        break;
    }
    const QString Secret = Password.isEmpty() ? TFrmPassword::Execute(EdtProfile->text()) : Password;
    return Secret.isEmpty() ? std::nullopt : std::optional<QString>(Secret);
}

// Checks the key file first, using the password field's text as the passphrase. Only when the file
// reports that it needs one is the user asked, and the file is then checked again with the answer.
// Any result other than usable ends in a warning that names the file, and returns none.
std::optional<QString> TFrmProfile::PassphraseForTest()
{
    const QString File = EdtKeyFile->text();
    QString Passphrase = EdtPassword->text();
    TKeyFileState State = CheckSshKeyFile(File, Passphrase);
    if (State == kfNeedsPassphrase) {
        Passphrase = TFrmPassword::Execute(EdtProfile->text());
        if (Passphrase.isEmpty())
            return std::nullopt;
        State = CheckSshKeyFile(File, Passphrase);
    }
    if (State == kfUsable)
        return Passphrase;
    MsgBox2(u"Schlüsseldatei"_s,
            State == kfWrongPassphrase
                ? u"Die Passphrase öffnet die Schlüsseldatei \u201E"_s + File + u"\u201C nicht."_s
                : u"Die Schlüsseldatei \u201E"_s + File + u"\u201C lässt sich nicht lesen oder ist kein privater "
                                                          u"SSH-Schlüssel."_s,
            mbIconWarning, this);
    PageControl->setCurrentIndex(0);
    EdtKeyFile->setFocus();
    return std::nullopt;
}

// Splits the server field before asking for a secret, so a malformed server aborts without a
// password prompt.
void TFrmProfile::BtnTestFtpClick()
{
    if (!SplitServerField())
        return;
    const std::optional<QString> Secret = SecretForTest();
    if (!Secret)
        return;
    TWaitGuard Wait;
    bool Ok = false;
    QString Msg;
    const int Kind = qBound(0, ComboBoxSelectedObject(CmbFtpSecurity), FtpSecurityCount - 1);
    {
        // The client lives only in this inner scope. Its message is copied out and the client is
        // destroyed, which ends the connection, before any message box appears.
        std::unique_ptr<TCustomFtpClient> Client(MakeTestClient(Kind));
        // A key-file login passes the secret as the key's passphrase together with the file. Every
        // other login passes it as the password, which is empty for the agent.
        Ok = SelectedLogin() == slKeyFile
                 ? Client->ConnectKeyFile(EdtServer->text(), EdtUser->text(), *Secret, EdtKeyFile->text())
                 : Client->Connect(EdtServer->text(), EdtUser->text(), *Secret);
        if (!Ok)
            Msg = Client->ConnectMsg();
    }
    if (!Ok)
        MsgBox2(u"Keine Verbindung"_s, Msg, mbIconWarning, this);
    else
        // Named after the kind that was used: FTPS and SFTP are not "FTP".
        MsgBox(QString::fromUtf16(FtpSecurityCaptions[Kind]) + u"-Verbindung OK"_s, mbIconInformation, this);
}

void TFrmProfile::BtnTestFtpSecurityClick()
{
    // While a probe runs, the button cancels it.
    if (FProbe) {
        // BtnTestFtpSecurity is not in Frozen, so a click during Probe.Run reaches this branch and
        // cancels the running probe instead of starting a second one.
        FProbe->Cancel();
        return;
    }
    // Trims the login fields in place before they are read. Unlike the connection test, the server
    // field is not split here.
    for (QLineEdit *e : {EdtServer, EdtUser, EdtPassword})
        TrimEditText(e);
    const std::optional<QString> Secret = SecretForTest();
    if (!Secret)
        return;
    TStatusGuard Status(u"FTP-Sicherheit ermitteln"_s, this);
    TProfileProbe Probe(this);
    // FProbe points at an object on this stack frame, so it is reset below before the function
    // returns.
    FProbe = &Probe;
    // The tab bar is frozen rather than the whole page control, so tabs cannot be switched during
    // the probe. The probe button stays out of the list because it serves as the cancel button.
    QList<QWidget *> Frozen = {EdtProfile, PageControl->tabBar(), EdtServer, BtnTestFtp, EdtUser, EdtPassword,
                               ChkSavePassword, CmbFtpSecurity, EdtLocalRoot, BtnSelLocalDir, EdtRemoteRoot,
                               BtnOK, CmbSshLogin, EdtKeyFile, BtnSelKeyFile};
    // Restored as they were: the login controls depend on the kind.
    QList<bool> WasEnabled;
    for (QWidget *W : std::as_const(Frozen))
        WasEnabled << W->isEnabled();
    for (QWidget *W : Frozen)
        W->setEnabled(false);
    BtnTestFtpSecurity->setText(u"Abbrechen"_s);
    // Any login other than key file passes an empty key-file path.
    const QString KeyFile = SelectedLogin() == slKeyFile ? EdtKeyFile->text() : QString();
    const TProbeResult Result = Probe.Run(EdtServer->text(), EdtUser->text(), *Secret, KeyFile);
    BtnTestFtpSecurity->setText(u"Ermitteln"_s);
    for (qsizetype I = 0; I < Frozen.size(); ++I)
        Frozen[I]->setEnabled(WasEnabled[I]);
    FProbe = nullptr;
    // Closes the status text before the result box; the guard's destructor then pops nothing more.
    Status.Close();
    ShowProbeResult(Result);
}

// Only a connected or refused outcome changes the kind combo, selecting the item whose data equals
// Result.Kind. A declined plain FTP, a cancel or no connection leaves the selection as it was, and
// a cancel shows no message.
void TFrmProfile::ShowProbeResult(const TProbeResult &Result)
{
    const QString Caption = QString::fromUtf16(FtpSecurityCaptions[Result.Kind]);
    if (Result.Outcome == poConnected || Result.Outcome == poRefused)
        CmbFtpSecurity->setCurrentIndex(CmbFtpSecurity->findData(int(Result.Kind)));
    switch (Result.Outcome) {
    case poConnected: {
        QString Text = u"Verbindung mit "_s + Caption + u" hergestellt; \u201E"_s + Caption + u"\u201C ist ausgewählt."_s;
        if (Result.Kind == fsFTP)
            Text += u"\nDie Verbindung ist unverschlüsselt: Passwort und Dateien gehen im Klartext über das Netz."_s;
        MsgBox2(u"FTP-Sicherheit ermittelt"_s, Text, Result.Kind == fsFTP ? mbIconWarning : mbIconInformation, this);
        break;
    }
    case poRefused:
        // For SFTP a refused identity means a host key, and for any other kind a certificate. Any
        // other failure names the kind the server speaks; for FTPS it adds that plain FTP was not
        // tried.
        if (Result.Failure == cfIdentity && Result.Kind == fsSFTP)
            MsgBox2(u"Host-Schlüssel nicht angenommen"_s,
                    u"Der Server spricht SFTP, sein Host-Schlüssel wurde aber nicht angenommen. \u201ESFTP\u201C ist "
                    u"ausgewählt.\n\n"_s + Result.Message,
                    mbIconWarning, this);
        else if (Result.Failure == cfIdentity)
            MsgBox2(u"Zertifikat nicht angenommen"_s,
                    u"Der Server bietet FTPS an, sein Zertifikat wurde aber nicht angenommen. \u201EFTPS\u201C ist "
                    u"ausgewählt; unverschlüsseltes FTP wurde nicht versucht.\n\n"_s + Result.Message,
                    mbIconWarning, this);
        else
            MsgBox2(u"Keine Verbindung"_s,
                    u"Der Server spricht "_s + Caption + u", die Verbindung kam aber nicht zustande. \u201E"_s + Caption
                        + u"\u201C ist ausgewählt"_s
                        + (Result.Kind == fsFTPS ? u"; unverschlüsseltes FTP wurde nicht versucht"_s : QString())
                        + u".\n\n"_s + Result.Message,
                    mbIconWarning, this);
        break;
    case poPlainDeclined:
        MsgBox2(u"Keine Verbindung"_s,
                u"Der Server bietet keine verschlüsselte Verbindung an, und unverschlüsseltes FTP wurde nicht "
                u"versucht. Die Auswahl bleibt unverändert."_s,
                mbIconWarning, this);
        break;
    case poCancelled:
        break;
    case poNoConnection:
        MsgBox2(u"Keine Verbindung"_s,
                u"Es konnte mit keiner der Methoden eine Verbindung zum Server aufgebaut werden."_s
                    + (Result.Message.isEmpty() ? QString() : u"\n\n"_s + Result.Message),
                mbIconWarning, this);
        break;
    }
}
