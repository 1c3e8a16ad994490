#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Small modal dialog that asks for one value under a caption text.
class TFrmQueryValue : public QDialog {
    Q_OBJECT
public:
    // Asks for one line of text, pre-filled with Value. True and the edited text in
    // Value on OK; false and Value unchanged otherwise.
    static bool QueryText(const QString &ACaption, int MaxLength, QString &Value);

protected:
    void keyPressEvent(QKeyEvent *Event) override;

private:
    TFrmQueryValue();
    void BtnOKClick();
    bool Validate();

    int FPad = 8;
    QLabel *LblCaption;
    QLineEdit *EdtText;
    QWidget *PnlBottom;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
};
