/*
 * Checks that, once InstallUiHooks has run, message calls open a TFrmMsgBox and the wait and
 * status calls drive the override cursor and the TFrmPopupMsg singleton. Each test installs the
 * hooks in SetUp, and ResetServices removes them in TearDown, so no test sees the hooks of
 * another.
 */
#include "DialogTestUtil.h"
#include "MsgBox.h"
#include "PopupMsg.h"
#include "UiHooks.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

class UiHooks : public ::testing::Test {
protected:
    void SetUp() override { InstallUiHooks(); }
    void TearDown() override { ResetServices(); }
};

TEST_F(UiHooks, MessagesReachTheMessageBox)
{
    QString Headline, Message;
    // WhenModal is set up before the blocking call that opens the box. The handler reads both
    // texts and then clicks the second button, which MsgBox3 reports as -2.
    WhenModal<TFrmMsgBox>([&](TFrmMsgBox *Box) {
        Headline = Box->HeadlineText();
        Message = Box->MessageText();
        Box->findChild<QPushButton *>(u"Button2"_s)->click();
    });
    EXPECT_EQ(MsgBox3(u"Profil löschen?"_s, u"Web"_s, u"&Löschen|&Abbrechen"_s, 0x130), -2);
    EXPECT_EQ(Headline, u"Profil löschen?"_s);
    EXPECT_EQ(Message, u"Web"_s);

    WhenModal<TFrmMsgBox>([&](TFrmMsgBox *Box) {
        Headline = Box->HeadlineText();
        // Escape closes the box, and for this plain MsgBox call the result is 1.
        PressKey(Box, Qt::Key_Escape);
    });
    EXPECT_EQ(MsgBox(u"Es gibt nichts zu tun."_s, 48), 1);
    EXPECT_EQ(Headline, u"Es gibt nichts zu tun."_s);
}

TEST_F(UiHooks, NestedWaitShowsOneCursorAndStatusUsesThePopup)
{
    BeginWait();
    BeginWait();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Two BeginWait calls need two EndWait calls, so the cursor is still set after the first one.
    EndWait();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    PushStatus(u"FTP-Sicherheit ermitteln"_s);
    ASSERT_NE(TFrmPopupMsg::Instance(), nullptr);
    UpdateStatus(u"Ausprobieren: SFTP"_s);
    EXPECT_EQ(TFrmPopupMsg::Instance()->Text(), u"Ausprobieren: SFTP"_s);
    // PopStatus after a single PushStatus removes the popup, so Instance is null again.
    PopStatus();
    EXPECT_EQ(TFrmPopupMsg::Instance(), nullptr);
}

} // namespace
