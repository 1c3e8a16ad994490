/*
 * Tests TVrcProgress. It covers the pure helpers FilledWidth and Percent, and the clamping of the
 * progress and of the Min/Max range. It also covers the repaint throttle that leaves a second
 * change within 100 ms to the event loop, and the colours painted in the 3D and flat looks.
 */
#include "VrcProgress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QThread>

namespace {

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
public:
    // Number of paint events seen since the filter was installed.
    int Count = 0;
    bool eventFilter(QObject *, QEvent *E) override
    {
        if (E->type() == QEvent::Paint)
            ++Count;
        // Returning false lets every event, including paint events, reach the widget.
        return false;
    }
};

} // namespace

TEST(VrcProgress, FilledWidthKeepsStartedAndUnfinishedBarsVisible)
{
    struct Case { double Progress; int Expected; const char *Why; };
    // A width of 277 minus two frame pixels leaves 275 inner pixels. 50 % gives 137.5, truncated
    // to 137. 0.3 % gives 0.825, raised to 1. 99.9 % gives 274.725, kept at 274 below the full
    // 275.
    const Case Cases[] = {
        {0, 0, "empty bar"},
        {0.3, 1, "a started bar shows at least one pixel"},
        {50, 137, "half of 275 inner pixels, truncated"},
        {99.9, 274, "an unfinished bar never fills all inner pixels"},
        {100, 275, "a full bar fills them all"},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(TVrcProgress::FilledWidth(277, C.Progress, 0, 100), C.Expected) << C.Why;
}

TEST(VrcProgress, PercentTextNeverShowsHundredBeforeTheEnd)
{
    // 99.7 would round to 100, but only the exact maximum shows 100.
    EXPECT_EQ(TVrcProgress::Percent(99.7, 0, 100), 99);
    EXPECT_EQ(TVrcProgress::Percent(100, 0, 100), 100);
    EXPECT_EQ(TVrcProgress::Percent(42.5, 0, 100), 42) << "halves round to even";
    EXPECT_EQ(TVrcProgress::Percent(43.5, 0, 100), 44) << "halves round to even";
    EXPECT_EQ(TVrcProgress::Percent(5, 0, 10), 50) << "range other than 0..100";
}

TEST(VrcProgress, ValuesAreClampedAndRangeStaysOrdered)
{
    TVrcProgress Bar;
    Bar.SetProgress(150);
    EXPECT_EQ(Bar.Progress(), 100);
    Bar.SetProgress(-5);
    EXPECT_EQ(Bar.Progress(), 0);

    // SetMin and SetMax ignore a value that would cross the other bound, so the old value stays.
    Bar.SetMin(200); // above Max: refused
    EXPECT_EQ(Bar.Min(), 0);
    Bar.SetMax(-1); // below Min: refused
    EXPECT_EQ(Bar.Max(), 100);
    Bar.SetMax(1000);
    Bar.SetMin(200);
    EXPECT_EQ(Bar.Min(), 200);
    EXPECT_EQ(Bar.Progress(), 200) << "a raised Min pulls the progress along";
}

TEST(VrcProgress, SecondChangeWithinIntervalOnlyInvalidates)
{
    TVrcProgress Bar;
    Bar.resize(277, 21);
    Bar.show();
    // Handles the pending paint from show before the counter is installed, so Count starts at 0.
    QApplication::processEvents();
    TPaintCounter Counter;
    Bar.installEventFilter(&Counter);

    QThread::msleep(120); // past the throttle of the first show
    Bar.SetProgress(10);
    EXPECT_EQ(Counter.Count, 1) << "first change repaints at once";
    Bar.SetProgress(20);
    EXPECT_EQ(Counter.Count, 1) << "second change within 100 ms waits for the event loop";
    QApplication::processEvents();
    EXPECT_EQ(Counter.Count, 2);
}

TEST(VrcProgress, PaintsFilledPartAndFrameIn3DLook)
{
    TVrcProgress Bar;
    Bar.resize(101, 21);
    Bar.SetBgColor(Qt::yellow);
    Bar.SetProgress(50);
    // grab renders the widget even though it was never shown.
    const QImage Img = Bar.grab().toImage();
    // At a width of 101 and 50 %, x = 10 lies in the filled half, x = 90 in the empty half, and x
    // = 0 on the frame.
    EXPECT_EQ(Img.pixel(10, 10), QColor(11, 100, 153).rgb()) << "inside the filled part";
    EXPECT_EQ(Img.pixel(90, 10), QColor(Qt::yellow).rgb()) << "inside the unfilled part";
    EXPECT_EQ(Img.pixel(0, 10), Bar.palette().color(QPalette::Dark).rgb()) << "left frame in shadow";

    Bar.SetBarLook(blFlat);
    const QImage Flat = Bar.grab().toImage();
    EXPECT_EQ(Flat.pixel(0, 10), QColor(0x80, 0x80, 0x80).rgb()) << "grey frame";
    EXPECT_EQ(Flat.pixel(90, 10), QColor(Qt::yellow).rgb());
}
