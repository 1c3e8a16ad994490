/*
 * Implements the owner-drawn progress bar. Setters keep Min below Max, clamp the progress into
 * that range and repaint when a value changes. SetProgress repaints synchronously only once the
 * time stored by the last paint (now plus UpdateMsec) has passed and otherwise just schedules an
 * update. paintEvent draws either the 3D look with pixel-exact line and box helpers, or the flat
 * look through the free DrawPercentBar. FilledWidth and Percent are static, so sizes and texts can
 * be computed without a widget.
 */
#include "VrcProgress.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

std::int64_t NowMsec()
{
    using namespace std::chrono;
    // A steady clock keeps the throttle unaffected by changes of the wall clock.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Horizontal or vertical line whose end point is left out, as the classic
// line-drawing primitives do.
void LineTo(QPainter &P, int X1, int Y1, int X2, int Y2)
{
    if (X1 == X2 && Y1 == Y2)
        return;
    // Dx and Dy are the direction signs -1, 0 or 1; stepping one pixel back excludes the end, so
    // (0,0) to (5,0) draws pixels 0 through 4.
    const int Dx = (X2 > X1) - (X2 < X1);
    const int Dy = (Y2 > Y1) - (Y2 < Y1);
    P.drawLine(X1, Y1, X2 - Dx, Y2 - Dy);
}

// Fills [L, R) x [T, B).
void FillBox(QPainter &P, int L, int T, int R, int B, const QColor &C)
{
    if (R > L && B > T)
        P.fillRect(QRect(L, T, R - L, B - T), C);
}

} // namespace

TVrcProgress::TVrcProgress(QWidget *Owner) : QWidget(Owner)
{
    // Qt does not clear the background before paintEvent; the paint routines draw the frame and
    // both parts themselves.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FBgColor = palette().color(QPalette::Button);
    if (Owner)
        setFont(Owner->font());
    resize(101, 21);
}

int TVrcProgress::FilledWidth(int W, double Progress, double Min, double Max)
{
    if (Max <= Min)
        return 0;
    // Scales the progress over the W-2 pixels inside the frame, truncating; an empty or inverted
    // range gives 0.
    int B = static_cast<int>(std::trunc((W - 2) * (Progress - Min) / (Max - Min)));
    // Any progress above Min shows at least one pixel: W=101, range 0..100, progress 0.5 gives
    // trunc(0.495)=0, raised to 1.
    if (Progress > Min && B == 0)
        B = 1;
    if (Progress < Max && B == W - 2)
        B = W - 3;
    return B;
}

int TVrcProgress::Percent(double Progress, double Min, double Max)
{
    if (Max <= Min)
        return 0;
    // nearbyint rounds halves to even under the default rounding mode.
    int P = static_cast<int>(std::nearbyint((Progress - Min) * 100 / (Max - Min)));
    // Prevents "100 %" before the end: 99.6 of 0..100 rounds to 100 and is lowered to 99.
    if (P == 100 && Max > Progress)
        P = 99;
    return P;
}

void TVrcProgress::RepaintNow()
{
    // A visible bar repaints synchronously; a hidden one is only marked for a later paint.
    if (isVisible())
        repaint();
    else
        update();
}

void TVrcProgress::SetMin(double Value)
{
    // Unchanged values and values that would reach or pass Max are ignored; the progress is pulled
    // up into the new range.
    if (Value == FMin || Value >= FMax)
        return;
    FMin = Value;
    if (FProgress < FMin)
        FProgress = FMin;
    RepaintNow();
}

void TVrcProgress::SetMax(double Value)
{
    // Mirrors SetMin: a Max at or below Min is ignored and the progress is pulled down.
    if (Value == FMax || Value <= FMin)
        return;
    FMax = Value;
    if (FProgress > FMax)
        FProgress = FMax;
    RepaintNow();
}

void TVrcProgress::SetProgress(double Value)
{
    if (Value == FProgress)
        return;
    if (Value > FMax)
        Value = FMax;
    if (Value < FMin)
        Value = FMin;
    FProgress = Value;
    // Throttle: a paint at 1000 ms with UpdateMsec 100 lets calls before 1100 ms only call
    // update(), which Qt merges.
    if (NowMsec() >= FNextUpdate)
        RepaintNow();
    else
        update();
}

void TVrcProgress::SetTextAlign(TTextAlign Value)
{
    if (Value == FTextAlign)
        return;
    FTextAlign = Value;
    RepaintNow();
}

void TVrcProgress::SetForeColor(const QColor &Value)
{
    if (Value == FForeColor)
        return;
    FForeColor = Value;
    RepaintNow();
}

void TVrcProgress::SetBgColor(const QColor &Value)
{
    if (Value == FBgColor)
        return;
    FBgColor = Value;
    RepaintNow();
}

void TVrcProgress::SetFontColor(const QColor &Value)
{
    if (Value == FFontColor)
        return;
    FFontColor = Value;
    RepaintNow();
}

void TVrcProgress::SetBarLook(TBarLook Value)
{
    if (Value == FBarLook)
        return;
    FBarLook = Value;
    RepaintNow();
}

void TVrcProgress::paintEvent(QPaintEvent *)
{
    QPainter P(this);
    if (FBarLook == bl3D)
        Paint3D(P);
    else
        PaintFlat(P);
    FNextUpdate = NowMsec() + FUpdateMsec;
}

void TVrcProgress::Paint3D(QPainter &P)
{
    const int W = width();
    const int H = height();
    const QColor Shadow = palette().color(QPalette::Dark);
    const QColor Highlight = palette().color(QPalette::Light);
    const int B = FilledWidth(W, FProgress, FMin, FMax);

    // The unfilled part runs from B+1 to the inside of the right frame line.
    FillBox(P, B + 1, 1, W - 1, H - 1, FBgColor);

    P.setPen(Shadow);
    // Dark top and left lines with light bottom and right lines give a sunken frame.
    LineTo(P, 0, H, 0, 0);
    LineTo(P, 0, 0, W, 0);
    P.setPen(Highlight);
    LineTo(P, 0, H - 1, W - 1, H - 1);
    LineTo(P, W - 1, H - 1, W - 1, 0);

    // At Min nothing is filled and no text is drawn.
    if (!(FProgress > FMin && B > 0))
        return;
    // Outline in the highlight colour, filled inside, then a shadow on the
    // bottom and right so the filled part looks raised.
    FillBox(P, 1, 1, B + 1, H - 1, Highlight);
    FillBox(P, 2, 2, B, H - 2, FForeColor);
    P.setPen(Shadow);
    // Two shadow lines along the bottom and one at the right end of the filled part.
    LineTo(P, 1, H - 2, B, H - 2);
    LineTo(P, B, H - 2, B, 1);
    LineTo(P, 1, H - 3, B, H - 3);

    if (FTextAlign == abNone)
        return;
    const QString Text = QString::number(Percent(FProgress, FMin, FMax)) + QStringLiteral(" %");
    const int S = P.fontMetrics().horizontalAdvance(QLatin1Char(' '));
    QRect R;
    int Flags = Qt::AlignVCenter | Qt::TextSingleLine;
    // The text sits inside the filled part, indented by a space's width from its left or right
    // end.
    if (FTextAlign == abLeft) {
        R = QRect(QPoint(S + 1, 2), QPoint(B - 2, H - 4));
        Flags |= Qt::AlignLeft;
    } else {
        R = QRect(QPoint(2, 2), QPoint(B - 4 - S, H - 4));
        Flags |= Qt::AlignRight;
    }
    // A filled part too narrow for the text gives an invalid rectangle, and no text is drawn.
    if (!R.isValid())
        return;
    P.save();
    // Clipping keeps long text from spilling onto the unfilled part.
    P.setClipRect(R);
    P.setPen(FFontColor);
    P.drawText(R, Flags, Text);
    P.restore();
}

void TVrcProgress::PaintFlat(QPainter &P)
{
    // The flat look gets the percentage unrounded, as a double; equal bounds give 0.
    const double A = FMax == FMin ? 0 : (FProgress - FMin) * 100 / (FMax - FMin);
    QString Text;
    if (FTextAlign != abNone)
        Text = QString::number(Percent(FProgress, FMin, FMax)) + QStringLiteral(" %");
    DrawPercentBar(P, rect(), FBgColor, A, FForeColor, QColor(0x80, 0x80, 0x80), FFontColor, Text);
}

void DrawPercentBar(QPainter &Canvas, const QRect &Rect, const QColor &BgColor, double Percent,
                    const QColor &BarColor, const QColor &FrameColor, const QColor &TextColor,
                    const QString &Text)
{
    QRect Inner = Rect;
    // With a valid frame colour a one-pixel frame is drawn and the bar fills only the inside.
    if (FrameColor.isValid()) {
        Canvas.setPen(FrameColor);
        Canvas.setBrush(Qt::NoBrush);
        Canvas.drawRect(Rect.adjusted(0, 0, -1, -1));
        Inner = Rect.adjusted(1, 1, -1, -1);
    }
    Percent = std::clamp(Percent, 0.0, 100.0);
    // Out-of-range percentages are clamped before scaling; an inner width of 99 at 50 % gives
    // nearbyint(49.5) = 50 pixels.
    const int W = static_cast<int>(std::nearbyint(Inner.width() * Percent / 100));
    Canvas.fillRect(QRect(Inner.left(), Inner.top(), W, Inner.height()), BarColor);
    Canvas.fillRect(QRect(Inner.left() + W, Inner.top(), Inner.width() - W, Inner.height()), BgColor);
    if (!Text.isEmpty() && TextColor.isValid()) {
        Canvas.setPen(TextColor);
        // The text is centred over the whole rectangle, frame included, regardless of the bar's
        // width.
        Canvas.drawText(Rect, Qt::AlignCenter | Qt::TextSingleLine, Text);
    }
}
