/*
 * Drives TFrmMsgBox::Execute from inside its own modal loop. RunBox queues a zero-delay timer that
 * hands the active modal box to a test lambda; the lambda reads captions, fonts, colours and
 * geometry or sends keys and clicks. If the lambda leaves the box open, RunBox closes it with the
 * first button. The parameterised suite maps each flag value to its captions, the code each button
 * returns and the Escape result. The plain tests cover '|'-separated custom button lists, the
 * close box, headline styling, scrolling, copying, button sizing and the in/out check-box flag.
 */
#include "KtxMisc.h"
#include "MsgBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Sends the press and its release straight to Target with sendEvent, so the key reaches the named
// widget whatever has focus.
void PressKey(QWidget *Target, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier)
{
    QKeyEvent Press(QEvent::KeyPress, Key, Mods);
    QApplication::sendEvent(Target, &Press);
    QKeyEvent Release(QEvent::KeyRelease, Key, Mods);
    QApplication::sendEvent(Target, &Release);
}

// Finds buttons by object name Button1 to Button3; n is the same 1-based position that the
// expected texts and results index.
QPushButton *Button(QWidget *Box, int n)
{
    return Box->findChild<QPushButton *>(u"Button"_s + QString::number(n));
}

// Runs one box; Act sees it once it is modal and must end it (or leave it to the
// safety net, which closes it with the first button).
int RunBox(const std::function<void(TFrmMsgBox *)> &Act, const QString &Headline, const QString &Message,
           quint32 Flags, const QString &Buttons = QString())
{
    // The timer only fires once Execute has entered its modal loop, so activeModalWidget is the
    // new box by then; ASSERT_NE returns only from this lambda, not from the test.
    QTimer::singleShot(0, [Act] {
        auto *Box = qobject_cast<TFrmMsgBox *>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        Act(Box);
        // Safety net: an open box would keep Execute blocked, so button 1 ends it. The Escape
        // cases that expect the box to stay open depend on this.
        if (Box->isVisible())
            Button(Box, 1)->click();
    });
    return TFrmMsgBox::Execute(Headline, Message, Buttons, Flags, nullptr);
}

// Collects the captions of buttons not explicitly hidden, in position order; isHidden ignores
// whether ancestors are shown.
QStringList VisibleTexts(TFrmMsgBox *Box)
{
    QStringList Texts;
    for (int i = 1; i <= 3; ++i)
        if (!Button(Box, i)->isHidden())
            Texts << Button(Box, i)->text();
    return Texts;
}

// One flag value with its captions in button order and, at the same index, the result each button
// returns.
struct TSetCase {
    quint32 Flags;
    QStringList Texts;
    QList<int> Results;
    int EscapeResult; // 0: Escape does nothing
};

class MsgBoxButtonSets : public ::testing::TestWithParam<TSetCase> {};

TEST_P(MsgBoxButtonSets, TextsResultsAndEscape)
{
    const TSetCase &c = GetParam();
    // Opens one box per button so each caption's result is checked; for flag 2, clicking button 1
    // gives 3.
    for (int i = 0; i < c.Texts.size(); ++i) {
        QStringList Seen;
        const int r = RunBox([&](TFrmMsgBox *Box) {
            Seen = VisibleTexts(Box);
            Button(Box, i + 1)->click();
        }, u"Frage"_s, QString(), c.Flags);
        EXPECT_EQ(Seen, c.Texts);
        EXPECT_EQ(r, c.Results[i]) << "button " << i + 1;
    }
    bool StillOpen = false;
    // A last box tests Escape. When Escape should do nothing, the box is still visible afterwards
    // and the safety net closes it, so r is not compared.
    const int r = RunBox([&](TFrmMsgBox *Box) {
        PressKey(Box, Qt::Key_Escape);
        StillOpen = Box->isVisible();
    }, u"Frage"_s, QString(), c.Flags);
    if (c.EscapeResult == 0) {
        EXPECT_TRUE(StillOpen);
    } else {
        EXPECT_FALSE(StillOpen);
        EXPECT_EQ(r, c.EscapeResult);
    }
}

// Flags 0, 48 and 7 all give a single OK that answers 1, so 48 does not change the button set;
// flag 2 is the only set that Escape leaves open.
INSTANTIATE_TEST_SUITE_P(
    Flags, MsgBoxButtonSets,
    ::testing::Values(TSetCase{0, {u"&OK"_s}, {1}, 1},
                      TSetCase{48, {u"&OK"_s}, {1}, 1},
                      TSetCase{1, {u"&OK"_s, u"&Abbrechen"_s}, {1, 2}, 2},
                      TSetCase{2, {u"&Abbrechen"_s, u"&Wiederholen"_s, u"&Ignorieren"_s}, {3, 4, 5}, 0},
                      TSetCase{3, {u"&Ja"_s, u"&Nein"_s, u"&Abbrechen"_s}, {6, 7, 2}, 2},
                      TSetCase{4, {u"&Ja"_s, u"&Nein"_s}, {6, 7}, 7},
                      TSetCase{5, {u"&Wiederholen"_s, u"&Abbrechen"_s}, {4, 2}, 2},
                      TSetCase{7, {u"&OK"_s}, {1}, 1}));

TEST(MsgBox, CustomListFocusesByDefaultBitsAndAnswersNegative)
{
    // Two custom captions: these flags show a warning icon and focus button 2, and custom buttons
    // answer with their negated position, so Return on the focused button gives -2.
    const QString List = u"&Löschen|&Abbrechen"_s;
    bool Warning = false;
    QWidget *Focused = nullptr;
    int r = RunBox([&](TFrmMsgBox *Box) {
        Warning = !Box->findChild<QLabel *>(u"ImgIcon"_s)->pixmap().isNull();
        Focused = Box->focusWidget();
        EXPECT_EQ(Focused, Button(Box, 2));
        EXPECT_TRUE(Button(Box, 3)->isHidden());
        PressKey(Box->focusWidget(), Qt::Key_Return);
    }, u"Profil löschen?"_s, QString(), 0x130, List);
    EXPECT_TRUE(Warning);
    EXPECT_EQ(r, -2);

    // On a two-caption list, Escape answers -2, the same as the second button.
    r = RunBox([](TFrmMsgBox *Box) { PressKey(Box, Qt::Key_Escape); }, u"Profil löschen?"_s, QString(), 0x130, List);
    EXPECT_EQ(r, -2);
    r = RunBox([](TFrmMsgBox *Box) { Button(Box, 1)->click(); }, u"Profil löschen?"_s, QString(), 0x130, List);
    EXPECT_EQ(r, -1);
    // More than three texts: only three buttons, and Escape presses none.
    bool StillOpen = false;
    // With four captions only three buttons exist and 'd' is dropped; Escape leaves the box open,
    // and button 3 answers -3.
    r = RunBox([&](TFrmMsgBox *Box) {
        PressKey(Box, Qt::Key_Escape);
        StillOpen = Box->isVisible();
        EXPECT_EQ(VisibleTexts(Box), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        Button(Box, 3)->click();
    }, u"?"_s, QString(), 0, u"a|b|c|d"_s);
    EXPECT_TRUE(StillOpen);
    EXPECT_EQ(r, -3);
}

TEST(MsgBox, CloseBoxAnswersTwoExceptForAbortRetryIgnore)
{
    // Closing a custom-list box by its window answers 2, not a negative position.
    int r = RunBox([](TFrmMsgBox *Box) { Box->close(); }, u"x"_s, QString(), 0, u"&Löschen|&Abbrechen"_s);
    EXPECT_EQ(r, 2);
    bool HasCloseBox = true, StillOpen = false;
    // Flag 2 shows no close box and ignores close(); its second button, Wiederholen, then answers
    // 4, as in the table above.
    r = RunBox([&](TFrmMsgBox *Box) {
        HasCloseBox = Box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        Box->close();
        StillOpen = Box->isVisible();
        Button(Box, 2)->click();
    }, u"x"_s, QString(), 2);
    EXPECT_FALSE(HasCloseBox);
    EXPECT_TRUE(StillOpen);
    EXPECT_EQ(r, 4);
}

TEST(MsgBox, SingleTextIsHeadlineInNormalFontAndColour)
{
    // With an empty headline the message moves into the headline slot, keeps the box's own font
    // and text colour, and has no gap below it.
    RunBox([](TFrmMsgBox *Box) {
        EXPECT_EQ(Box->HeadlineText(), u"Es gibt nichts zu tun."_s);
        EXPECT_TRUE(Box->MessageText().isEmpty());
        EXPECT_EQ(Box->HeadlineFont(), Box->font());
        EXPECT_EQ(Box->HeadlineColor(), Box->palette().color(QPalette::WindowText));
        EXPECT_EQ(Box->Gap(), 0);
    }, QString(), u"Es gibt nichts zu tun."_s, 48);
}

TEST(MsgBox, HeadlineAndMessage)
{
    RunBox([](TFrmMsgBox *Box) {
        const QFont f = Box->font();
        // Compares in whichever unit the font is set in. The headline is 1.5 times the base size
        // with integer division, so 9 points become 13.
        const int Size = f.pointSize() > 0 ? f.pointSize() : f.pixelSize();
        const QFont h = Box->HeadlineFont();
        EXPECT_EQ(f.pointSize() > 0 ? h.pointSize() : h.pixelSize(), Size * 15 / 10);
        EXPECT_EQ(Box->HeadlineColor(), QColor(9, 83, 128));
        EXPECT_EQ(Box->Gap(), 8);
        EXPECT_EQ(Box->MessageText(), u"Zweite Zeile"_s);
    }, u"Keine Verbindung"_s, u"Zweite Zeile"_s, 48);
}

TEST(MsgBox, LongTextScrollsAndWrapsNarrower)
{
    QStringList Lines;
    // 400 long lines are more than a screen can hold, so the paint box grows taller than the
    // scroll area while the box stays within the available screen height.
    for (int i = 0; i < 400; ++i)
        Lines << u"Zeile %1 mit etwas Text, damit sie lang genug wird"_s.arg(i);
    RunBox([](TFrmMsgBox *Box) {
        auto *Scroll = Box->findChild<QScrollArea *>(u"ScrollBox"_s);
        QWidget *Paint = Scroll->widget();
        EXPECT_GT(Paint->height(), Scroll->height());
        EXPECT_TRUE(Scroll->verticalScrollBar()->isVisible());
        const int Before = Scroll->verticalScrollBar()->value();
        // One wheel notch down (delta -120) sent to the viewport must move the vertical bar by
        // exactly 120 pixels.
        QWheelEvent Wheel(QPointF(5, 5), Scroll->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Scroll->viewport(), &Wheel);
        EXPECT_EQ(Scroll->verticalScrollBar()->value(), Before + 120);
        EXPECT_LE(Box->height(), Box->screen()->availableGeometry().height());
        // Every wrapped line fits the paint box beside the scroll bar.
        for (const QString &Line : Box->MessageText().split(u"\r\n"_s))
            EXPECT_LE(TextPixelWidth(Box->font(), Line), Paint->width());
    }, u"Viel Text"_s, Lines.join(u'\n'), 0);
}

TEST(MsgBox, CopyGivesUnwrappedTextWithControlCharsEscaped)
{
    // Ctrl+C copies the headline, a blank line and the message, each line ending in CRLF.
    RunBox([](TFrmMsgBox *Box) { PressKey(Box, Qt::Key_C, Qt::ControlModifier); }, u"A"_s, u"B"_s, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"A\r\n\r\nB\r\n"_s);
    RunBox([](TFrmMsgBox *Box) { Box->CopyText(); }, QString(), u"x\ty  \n"_s, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"x^Iy\r\n"_s);
}

TEST(MsgBox, ButtonsWidenForLongTextsAndNeverOverlap)
{
    RunBox([](TFrmMsgBox *Box) {
        QPushButton *b1 = Button(Box, 1), *b2 = Button(Box, 2);
        // Both buttons share the width needed by the widest caption plus at least 16 pixels; the
        // second starts right of the first and ends inside the box.
        EXPECT_EQ(b1->width(), b2->width());
        EXPECT_GE(b1->width(), Box->fontMetrics().horizontalAdvance(u"&Einen sehr langen Knopftext"_s) + 16);
        EXPECT_GT(b2->x(), b1->geometry().right());
        EXPECT_LE(b2->geometry().right(), Box->width());
    }, u"?"_s, QString(), 0, u"&Einen sehr langen Knopftext|&Nein"_s);
}

TEST(MsgBox, DontShowAgainFlagIsInAndOut)
{
    // Uses the overload with a check-box caption and an in/out flag: the PnlDsa panel must be
    // shown, and Dsa, passed in as true, must still be true after button 1 closes the box.
    QTimer::singleShot(0, [] {
        auto *Box = qobject_cast<TFrmMsgBox *>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        auto *Chk = Box->findChild<QWidget *>(u"PnlDsa"_s);
        EXPECT_TRUE(Chk->isVisibleTo(Box));
        Button(Box, 1)->click();
    });
    bool Dsa = true;
    EXPECT_EQ(TFrmMsgBox::Execute(u"H"_s, QString(), QString(), QString(), 0, u"Nicht wieder anzeigen"_s, Dsa,
                                  nullptr, moColored),
              1);
    EXPECT_TRUE(Dsa);
}

} // namespace
