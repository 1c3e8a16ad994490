#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the password of a profile whose password is not stored.
class TFrmPassword : public QDialog {
    Q_OBJECT
public:
    // The password typed, or the empty text when the prompt was cancelled.
    static QString Execute(const QString &Profilename);

private:
    TFrmPassword();
    void BtnOKClick();

    QLabel *LblProfile;
    QLineEdit *EdtPassword;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
};
