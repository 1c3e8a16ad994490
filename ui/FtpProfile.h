#pragma once

#include "Bib.h"

#include <QDialog>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class TCustomFtpClient;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QLabel;
class TProfileProbe;
struct TProbeResult;

// Edits every field of a profile on four tabs, tests the connection and finds out
// which kind of connection the server accepts.
class TFrmProfile : public QDialog {
    Q_OBJECT
public:
    // True when the user closed with OK; TheProfile then holds the edited values
    // (the caller saves them). Cancel leaves it untouched.
    static bool Execute(THomeProfile &TheProfile);

    void BtnOKClick();
    void BtnSelLocalDirClick();
    void BtnTestFtpClick();
    void BtnTestFtpSecurityClick();
    void reject() override;

private:
    TFrmProfile();
    void FillControls();
    void StoreControls();
    // What the login of the fields needs: the password (asked for when the
    // field is empty), the key file's passphrase (asked for when the key is
    // encrypted), or nothing (agent). None when the user gave none or the
    // key file cannot be used.
    std::optional<QString> SecretForTest();
    std::optional<QString> PassphraseForTest();
    // The login the fields choose: the SSH choice for SFTP, else password.
    TSshLogin SelectedLogin() const;
    // Enables and names the login controls for the kind and login chosen.
    void UpdateLoginControls();
    void BtnSelKeyFileClick();
    // Splits a "host:port" or ftp://, ftps://, sftp:// URL in the server field
    // into the dialog's fields; false (after a message) when it is malformed.
    bool SplitServerField();
    // A client of Kind that asks this dialog about unknown certificates and host keys.
    TCustomFtpClient *MakeTestClient(int Kind);

    void ShowProbeResult(const TProbeResult &Result);

    THomeProfile *HomeProfile = nullptr;
    TProfileProbe *FProbe = nullptr; // the running "Ermitteln", if any

    QLineEdit *EdtProfile;
    QTabWidget *PageControl;
    QLineEdit *EdtServer;
    QPushButton *BtnTestFtp;
    QLineEdit *EdtUser;
    QLabel *LblPassword;
    QLineEdit *EdtPassword;
    QCheckBox *ChkSavePassword;
    QComboBox *CmbSshLogin;
    QLineEdit *EdtKeyFile;
    QPushButton *BtnSelKeyFile;
    QComboBox *CmbFtpSecurity;
    QPushButton *BtnTestFtpSecurity;
    QLineEdit *EdtLocalRoot;
    QPushButton *BtnSelLocalDir;
    QLineEdit *EdtRemoteRoot;
    QLineEdit *EdtTestFilename;
    QGroupBox *RdgListTestFile;
    QRadioButton *RdbListTestFileOnly;
    QRadioButton *RdbListWholeDir;
    QPlainTextEdit *MmoIgnoreDirs;
    QPlainTextEdit *MmoIgnoreExtensions;
    QCheckBox *ChkIgnoreHiddenDirs;
    QLineEdit *EdtIgnoreDirStart;
    QCheckBox *ChkDeleteRemote;
    QCheckBox *ChkSyncDeletions;
    QCheckBox *ChkLowercase;
    QComboBox *CmbServerTimeZone;
    QComboBox *CmbServerZoneOffsets;
    QSpinBox *SpnConnections;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
};
