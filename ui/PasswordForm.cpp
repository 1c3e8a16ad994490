/*
 * Builds a modal password prompt whose parent is the active modal dialog, or else the main window,
 * and returns the typed text through the static Execute. OK is refused while the field is empty,
 * so an accepted dialog always yields a non-empty password and the empty text stands only for
 * cancel.
 */
#include "PasswordForm.h"

#include "KtxMisc.h"
#include "KtxVCL.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TFrmPassword::TFrmPassword() : QDialog(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : MainForm())
{
    setObjectName(u"FrmPassword"_s);
    setWindowTitle(u"Passwort-Eingabe"_s);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Margins, spacing and the edit's minimum width are all multiples of u, so they scale
    // together.
    const int u = ScaledUnit(this);

    auto *Label1 = new QLabel(u"Profil"_s, this);
    LblProfile = new QLabel(u"----"_s, this);
    LblProfile->setObjectName(u"LblProfile"_s);
    // Plain text keeps a profile name that contains markup characters from being rendered as rich
    // text.
    LblProfile->setTextFormat(Qt::PlainText);
    auto *Label2 = new QLabel(u"Passwort"_s, this);
    EdtPassword = new QLineEdit(this);
    EdtPassword->setObjectName(u"EdtPassword"_s);
    EdtPassword->setEchoMode(QLineEdit::Password);
    EdtPassword->setStyleSheet(u"QLineEdit { lineedit-password-character: 111; }"_s); // "o"
    Label2->setBuddy(EdtPassword);
    BtnOK = new QPushButton(u"&OK"_s, this);
    BtnOK->setObjectName(u"BtnOK"_s);
    // OK is the default button, so Enter submits; Cancel loses auto-default so that focusing it
    // does not take Enter over.
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(u"Abbrechen"_s, this);
    BtnCancel->setObjectName(u"BtnCancel"_s);
    BtnCancel->setAutoDefault(false);
    connect(BtnOK, &QPushButton::clicked, this, &TFrmPassword::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *Lay = new QVBoxLayout(this);
    Lay->setContentsMargins(2 * u, 2 * u, 2 * u, 2 * u);
    Lay->setSpacing(u);
    Lay->addWidget(Label1);
    Lay->addWidget(LblProfile);
    Lay->addWidget(Label2);
    Lay->addWidget(EdtPassword);
    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    Buttons->addWidget(BtnOK);
    Buttons->addWidget(BtnCancel);
    Lay->addLayout(Buttons);
    // The dialog follows its content (a long profile name widens it) and is never
    // smaller than its design size.
    EdtPassword->setMinimumWidth(209 * u / 4 - 4 * u);
    // Example of the minimum edit width: u = 4 gives 209 * 4 / 4 - 16 = 193 pixels, and u = 8
    // gives 418 - 32 = 386.
    Lay->setSizeConstraint(QLayout::SetFixedSize);
}

void TFrmPassword::BtnOKClick()
{
    if (EdtPassword->text().isEmpty()) {
        // Without this check, accept() could return the empty text, which callers of Execute read
        // as cancel; focus goes back to the field for retyping.
        MsgBox(u"Bitte geben Sie ein Passwort an"_s, mbIconStop, this);
        EdtPassword->setFocus();
        return;
    }
    accept();
}

QString TFrmPassword::Execute(const QString &Profilename)
{
    TFrmPassword Form;
    Form.LblProfile->setText(Profilename);
    Form.EdtPassword->clear();
    Form.EdtPassword->setFocus();
    // Any result other than Accepted, including the close box (reject), gives the empty text.
    if (Form.exec() != QDialog::Accepted)
        return {};
    return Form.EdtPassword->text();
}
