/*
 * Builds a modal single-line text query with a bold, wrapped caption, an edit and OK/Cancel
 * buttons, laid out by hand in QueryText with absolute geometry scaled from design sizes. The
 * dialog ends with 1 for OK and 2 for Cancel or Escape; QueryText writes back Value only on 1 and
 * otherwise leaves it as it was passed.
 */
#include "QueryValue.h"

#include "KtxVCL.h"
#include "Language.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
// Design width of the client area; S in QueryText turns design sizes into pixels.
constexpr int DesignClientWidth = 309;
}

// Owned by the active modal dialog (or the main window), so the query appears centred
// over the window the user is working in.
TFrmQueryValue::TFrmQueryValue()
    : QDialog(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : MainForm())
{
    setObjectName(u"FrmQueryValue"_s);
    setWindowTitle(LangText(u"FrmQueryValue.Caption"_s));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    AdoptMainFormFont(this);

    LblCaption = new QLabel(this);
    LblCaption->setObjectName(u"LblCaption"_s);
    QFont Bold = LblCaption->font();
    Bold.setBold(true);
    LblCaption->setFont(Bold);
    LblCaption->setWordWrap(true);
    LblCaption->setTextFormat(Qt::PlainText);
    LblCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    EdtText = new QLineEdit(this);
    EdtText->setObjectName(u"EdtText"_s);
    EdtText->hide();

    PnlBottom = new QWidget(this);
    PnlBottom->setObjectName(u"PnlBottom"_s);
    BtnOK = new QPushButton(LangText(u"FrmQueryValue.BtnOK"_s), PnlBottom);
    BtnOK->setObjectName(u"BtnOK"_s);
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(LangText(u"FrmQueryValue.BtnCancel"_s), PnlBottom);
    BtnCancel->setObjectName(u"BtnCancel"_s);
    BtnCancel->setAutoDefault(false);
    connect(BtnOK, &QPushButton::clicked, this, &TFrmQueryValue::BtnOKClick);
    // Cancel ends with result 2, so QueryText, which tests for 1, treats it as a refusal.
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

// The text query accepts every text; other kinds of query would refuse here.
bool TFrmQueryValue::Validate()
{
    return true;
}

void TFrmQueryValue::BtnOKClick()
{
    if (Validate())
        done(1);
}

void TFrmQueryValue::keyPressEvent(QKeyEvent *Event)
{
    // Escape ends with 2, the same code as Cancel, instead of QDialog's own reject handling.
    if (Event->key() == Qt::Key_Escape) {
        Event->accept();
        done(2);
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TFrmQueryValue::QueryText(const QString &ACaption, int MaxLength, QString &Value)
{
    TFrmQueryValue Form;
    const int u = ScaledUnit(&Form);
    // S scales a design size: with u = 4 it returns v unchanged, and with u = 6, S(8) is 12.
    auto S = [u](int v) { return v * u / 4; };
    const int ClientW = S(DesignClientWidth);
    Form.FPad = S(8);
    const int Pad = Form.FPad;

    Form.LblCaption->setText(ACaption);
    // The wrap width keeps one pixel spare inside the padding; a width of zero or less falls back
    // to measuring the caption unwrapped.
    const int WrapW = ClientW - 2 * Pad - 1;
    const QFontMetrics Fm(Form.LblCaption->font());
    const int h = WrapW > 0 ? Fm.boundingRect(QRect(0, 0, WrapW, 1 << 20), Qt::TextWordWrap, ACaption).height()
                            : Fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, ACaption).height();
    // The label gets an extra Pad of height below its text, which is the gap above the edit.
    Form.LblCaption->setGeometry(Pad, Pad, ClientW - 2 * Pad, h + Pad);

    const int EdtTop = Form.LblCaption->geometry().bottom() + 1;
    // The edit is at least S(23) high, but never lower than the style's size hint.
    Form.EdtText->setGeometry(Pad, EdtTop, S(293), qMax(S(23), Form.EdtText->sizeHint().height()));
    Form.EdtText->show();
    // A MaxLength of zero or less means a limit of 32767 characters.
    Form.EdtText->setMaxLength(MaxLength > 0 ? MaxLength : 32767);
    Form.EdtText->setText(Value);
    // The preset value is fully selected, so typing replaces it.
    Form.EdtText->selectAll();
    Form.EdtText->setFocus();

    const int BottomH = S(50);
    const int ClientH = EdtTop + Form.EdtText->height() + BottomH;
    Form.PnlBottom->setGeometry(0, ClientH - BottomH, ClientW, BottomH);
    // Example: u = 4 gives ClientW 309 and RightLeft 116, so OK starts at 124 and Cancel at 216.
    const int RightLeft = ClientW - S(193);
    // Both buttons share one width: at least S(85), wider when either caption needs it.
    const int BtnW = qMax(S(85), qMax(Form.BtnOK->sizeHint().width(), Form.BtnCancel->sizeHint().width()));
    Form.BtnOK->setGeometry(RightLeft + S(8), S(12), BtnW, S(25));
    Form.BtnCancel->setGeometry(RightLeft + S(100), S(12), BtnW, S(25));
    Form.setFixedSize(ClientW, ClientH);

    // Any result but 1, including the close box, returns false and leaves Value unchanged.
    if (Form.exec() != 1)
        return false;
    Value = Form.EdtText->text();
    return true;
}
