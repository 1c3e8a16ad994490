#pragma once

#include <QDialog>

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
class THomeProfile;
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
    // The password of the fields, else asked for; empty when the user gave none.
    QString PasswordForTest();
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
    QLineEdit *EdtPassword;
    QCheckBox *ChkSavePassword;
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
    QSpinBox *SpnConnections;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
};
