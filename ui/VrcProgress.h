#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

class QPainter;

enum TBarLook { bl3D, blFlat };
enum TTextAlign { abNone, abLeft, abRight };

// Owner-drawn progress bar with a percentage text. Progress changes repaint at
// once at most every UpdateMsec milliseconds; in between they only invalidate, so
// a fast stream of chunk reports merges into one later repaint.
class TVrcProgress : public QWidget {
    Q_OBJECT
public:
    explicit TVrcProgress(QWidget *Owner = nullptr);

    TBarLook BarLook() const { return FBarLook; }
    void SetBarLook(TBarLook Value);
    double Min() const { return FMin; }
    void SetMin(double Value);
    double Max() const { return FMax; }
    void SetMax(double Value);
    double Progress() const { return FProgress; }
    void SetProgress(double Value);
    TTextAlign TextAlign() const { return FTextAlign; }
    void SetTextAlign(TTextAlign Value);
    QColor ForeColor() const { return FForeColor; }
    void SetForeColor(const QColor &Value);
    QColor BgColor() const { return FBgColor; }
    void SetBgColor(const QColor &Value);
    // Qt fonts carry no colour; the percentage text colour lives here.
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &Value);
    int UpdateMsec() const { return FUpdateMsec; }
    void SetUpdateMsec(int Value) { FUpdateMsec = Value; }

    // Filled width of the 3D look for a control W pixels wide.
    static int FilledWidth(int W, double Progress, double Min, double Max);
    // Whole percentage shown; never 100 while the bar is not full.
    static int Percent(double Progress, double Min, double Max);

    QSize sizeHint() const override { return {101, 21}; }

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    void Paint3D(QPainter &P);
    void PaintFlat(QPainter &P);
    void RepaintNow();

    TBarLook FBarLook = bl3D;
    double FMin = 0;
    double FMax = 100;
    double FProgress = 0;
    TTextAlign FTextAlign = abRight;
    QColor FForeColor = QColor(11, 100, 153);
    QColor FBgColor;
    QColor FFontColor = QColor(0xBB, 0xBB, 0xBB);
    int FUpdateMsec = 100;
    std::int64_t FNextUpdate = 0; // steady-clock milliseconds
};

// Flat percentage bar; an invalid colour stands for "no colour" (no frame, no text).
void DrawPercentBar(QPainter &Canvas, const QRect &Rect, const QColor &BgColor, double Percent,
                    const QColor &BarColor, const QColor &FrameColor, const QColor &TextColor,
                    const QString &Text);
