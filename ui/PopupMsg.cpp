/*
 * Shows one borderless, always-on-top status popup, held in a file-level QPointer. ShowMsg creates
 * and centres the popup on first use, then sets the text, grows the window to fit it and paints at
 * once; Hide deletes it. SetText measures the normalised text, FitSize enlarges the window from
 * those measures, and TextRect and paintEvent both place the text from the same width, height and
 * alignment.
 */
#include "PopupMsg.h"

#include "KtxVCL.h"
#include "MsgBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {
// QPointer clears itself when the popup is destroyed, so after any deletion Instance returns null
// and the next ShowMsg builds a new popup.
QPointer<TFrmPopupMsg> Popup;
}

TFrmPopupMsg::TFrmPopupMsg(QWidget *Owner)
    : QWidget(Owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FOwner(Owner)
{
    setObjectName(u"FrmPopupMsg"_s);
    // Showing without activating leaves keyboard focus in the window the user was working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    QFont Design(u"Tahoma"_s);
    Design.setPixelSize(11);
    setFont(Design);
    // The 11-pixel Tahoma font stays only when no main window exists; otherwise the main window's
    // font replaces it.
    if (QWidget *Main = MainForm())
        setFont(Main->font());
    // Initial design size; FitSize only ever enlarges it.
    resize(392, 70);
}

TFrmPopupMsg *TFrmPopupMsg::Instance()
{
    return Popup.data();
}

void TFrmPopupMsg::ShowMsg(const QString &Text, QWidget *OwnerForm, TAlignment Align)
{
    if (!Popup) {
        QWidget *Owner = OwnerForm ? OwnerForm->window() : MainForm();
        Popup = new TFrmPopupMsg(Owner);
        const QScreen *Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
        QRect Area = Owner ? Owner->frameGeometry() : Screen->availableGeometry();
        // Centres the initial size over the owner's frame, or over the available screen area when
        // there is no owner.
        Popup->move(Area.center() - QPoint(Popup->width() / 2, Popup->height() / 2));
        QColor Bg = QApplication::palette().color(QPalette::Button);
        if (Bg.rgb() == qRgb(255, 255, 255))
            Bg = QColor(0xF0, 0xF0, 0xF0);
        QColor Border = QApplication::palette().color(QPalette::Dark);
        // The packed RGB is compared as a single number, so for example 0xF8F8F8, and also
        // 0xF10000, count as too light and get the grey border instead.
        if ((Border.rgb() & 0xFFFFFF) >= 0xF0F0F0)
            Border = QColor(0xA0, 0xA0, 0xA0);
        Popup->FBgColor = Bg;
        Popup->FBorderColor = Border;
        Popup->show();
        // FEmQuad is the font's line height, at least 1, and is the margin unit: two of it on each
        // side of the text.
        Popup->FEmQuad = qMax(1, Popup->fontMetrics().height());
    }
    // Text, size and paint run on every call, also when the popup already exists, so a later
    // message reuses the window and its position.
    Popup->SetText(Text, Align);
    Popup->FitSize();
    Popup->raise();
    Popup->PaintNow();
}

void TFrmPopupMsg::PaintNow()
{
    // The caller usually blocks right after this (a connection probe), so the
    // event loop will not run for a while. A window that is mapped but not yet
    // exposed by the X server drops a paint; wait for the exposure here,
    // without taking user input, then paint and flush at once.
    QWindow *Window = windowHandle();
    QElapsedTimer Waited;
    Waited.start();
    // Waits at most one second, in slices of up to 20 ms; if exposure never comes, the paint is
    // still attempted.
    while (Window && !Window->isExposed() && Waited.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    repaint();
    // This second pass lets pending non-input events run, so the window system receives the fresh
    // paint before the caller blocks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFrmPopupMsg::Hide()
{
    // Deleting a null pointer does nothing, so Hide is harmless when no popup exists.
    delete Popup.data();
}

void TFrmPopupMsg::SetText(const QString &Text, TAlignment Align)
{
    // The old text area is invalidated before the measures change and the new one after, so both
    // regions get repainted.
    update(TextRect().adjusted(-1, 0, 1, 0));
    // Line breaks are unified and control characters at both ends are trimmed before measuring, so
    // the stored width and height belong to the text that is painted.
    FText = TrimCtl(NormalizeLineBreaks(Text));
    FAlign = Align;
    FTextWidth = TextPixelWidth(font(), FText);
    FTextHeight = TextPixelHeight(font(), FText);
    update(TextRect().adjusted(-1, 0, 1, 0));
}

void TFrmPopupMsg::FitSize()
{
    const QScreen *Screen = FOwner ? FOwner->screen() : this->screen();
    const QRect Monitor = Screen ? Screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Example: an area 1920 by 1080 gives MaxH 810; a text 300 pixels wide with FEmQuad 13 wants
    // max(480, 352) = 480 pixels of width.
    const int MaxH = Monitor.height() * 3 / 4;
    FTextHeight = qMin(FTextHeight, MaxH);
    int WantedW = qMin(qMax(Monitor.width() / 4, FTextWidth + 4 * FEmQuad), Monitor.width());
    int WantedH = qMin(MaxH, FTextHeight + 4 * FEmQuad);
    // Each axis only grows: a smaller wanted size keeps the current one, so a shorter message
    // keeps the bigger window.
    if (width() < WantedW) {
        if (FOwner) {
            const QRect o = FOwner->frameGeometry();
            // Re-centres horizontally over the owner's frame for the new width; WantedW is
            // shortened when the left edge plus the current width passes the monitor's right edge.
            const int Left = o.left() + o.width() / 2 - WantedW / 2;
            if (Left + width() > Monitor.right() + 1)
                WantedW = Monitor.right() + 1 - Left;
            move(Left, y());
        }
        resize(WantedW, height());
        update();
    }
    if (height() < WantedH) {
        if (FOwner) {
            const QRect o = FOwner->frameGeometry();
            // Top is clamped at 0 so the popup never starts above the top of the coordinate space.
            const int Top = qMax(0, o.top() + o.height() / 2 - WantedH / 2);
            if (Top + height() > Monitor.bottom() + 1)
                WantedH = Monitor.bottom() + 1 - Top;
            move(x(), Top);
        }
        resize(width(), WantedH);
        update();
    }
}

QRect TFrmPopupMsg::TextRect() const
{
    // Centred by default; left and right alignment keep a margin of two FEmQuad from that side.
    int x = width() / 2 - FTextWidth / 2;
    if (FAlign == taLeftJustify)
        x = 2 * FEmQuad;
    else if (FAlign == taRightJustify)
        x = width() - 2 * FEmQuad - FTextWidth;
    // Example: height 70 and text height 30 give Top 35 - 15 - 1 = 19 and Bottom 35 + 15 + 2 = 52.
    const int Top = height() / 2 - FTextHeight / 2 - 1;
    const int Bottom = height() / 2 + FTextHeight / 2 + 2;
    return QRect(QPoint(x, Top), QPoint(x + FTextWidth + 1, Bottom));
}

void TFrmPopupMsg::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), FBgColor);
    // The pen is an eighth of FEmQuad, at least 1, and the rectangle is inset by half a pen so the
    // whole stroke stays inside the widget.
    const int Pen = qMax(1, FEmQuad / 8);
    p.setPen(QPen(FBorderColor, Pen));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(Pen / 2.0, Pen / 2.0, -Pen / 2.0, -Pen / 2.0));
    p.setPen(palette().color(QPalette::WindowText));
    int Flags = Qt::TextWordWrap | Qt::TextDontClip | Qt::AlignVCenter;
    Flags |= FAlign == taLeftJustify ? Qt::AlignLeft : FAlign == taRightJustify ? Qt::AlignRight : Qt::AlignHCenter;
    QString Shown = FText;
    // Stored lines end in CR LF; drawText gets LF only, which it treats as the line break.
    Shown.replace(u"\r\n"_s, u"\n"_s);
    p.drawText(TextRect(), Flags, Shown);
}

void TFrmPopupMsg::closeEvent(QCloseEvent *Event)
{
    // Every close request is ignored, so neither the user nor the window manager can close the
    // popup; Hide removes it.
    Event->ignore();
}
