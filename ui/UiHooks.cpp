#include "UiHooks.h"

#include "LogTexts.h"

#include "KtxMisc.h"
#include "Language.h"
#include "MsgBox.h"
#include "PopupMsg.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

namespace {

// BeginWait calls the on-hook at every nesting level but EndWait calls the
// off-hook once, so the override cursor is pushed only once.
bool WaitCursorShown = false;

void WaitOn()
{
    if (!WaitCursorShown) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        WaitCursorShown = true;
    }
}

void WaitOff()
{
    if (WaitCursorShown) {
        QGuiApplication::restoreOverrideCursor();
        WaitCursorShown = false;
    }
}

QWidget *AsWidget(QObject *Form)
{
    return qobject_cast<QWidget *>(Form);
}

} // namespace

void InstallUiHooks()
{
    TDmLangKtx::UpdateStrings();
    TFrmMsgBox::UpdateStrings();
    SetMsgBoxProcs(
        // A library's English error goes behind a German sentence.
        [](const QString &Text, int Flags, QObject *) {
            return std::abs(TFrmMsgBox::Execute(GermanErrorText(Text), QString(), QString(), quint32(Flags), nullptr));
        },
        [](const QString &Headline, const QString &Text, int Flags, QObject *) {
            return TFrmMsgBox::Execute(Headline, GermanErrorText(Text), QString(), quint32(Flags), nullptr);
        },
        [](const QString &Headline, const QString &Text, const QString &Buttons, int Flags, QObject *Form) {
            return TFrmMsgBox::Execute(Headline, Text, Buttons, quint32(Flags), AsWidget(Form));
        });
    SetWaitProcs(WaitOn, WaitOff);
    SetStatusProcs(
        [](const QString &Text, TAlignment Align, QObject *Form) { TFrmPopupMsg::ShowMsg(Text, AsWidget(Form), Align); },
        [] { TFrmPopupMsg::Hide(); });
    SetBeepProc([] { QApplication::beep(); });
}
