// The main window and its boxes as a desktop user meets them: placement that
// survives restarts, a log pane and grid that behave during a run, the help
// page with and without a browser, and the small texts.

#include "About.h"
#include "DialogTestUtil.h"
#include "DirectorySelect.h"
#include "HelpViewer.h"
#include "KtxMisc.h"
#include "KtxSettingsStores.h"
#include "KtxVCL.h"
#include "Language.h"
#include "Main.h"
#include "MemoLogger.h"
#include "MsgBox.h"
#include "SyncTestView.h"
#include "PopupMsg.h"
#include "VrcGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// Fixture that points the config home and the program's home variable at a fresh temporary
// directory and builds settings backed by an ini file there, so each test starts with no stored
// placement and leaves none behind.
class DesktopWindow : public ::testing::Test {
protected:
    QTemporaryDir Dir;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(u"config"_s)));
        qputenv("VELDRUN_HOME", QFile::encodeName(Dir.path()));
        // Application info is set before the settings are created; the captions checked later
        // ("Veldrun 2.0.2") are built from the name and version given here.
        SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, u"2.0.2"_s, QString());
        CreateSettings(u"Software/Orvelle/Veldrun"_s, true, Dir.filePath(u"Veldrun.ini"_s));
    }
    void TearDown() override
    {
        // Runs even after a failed assertion, so the settings are freed and the services reset
        // before the next test's SetUp creates them again.
        FreeSettings();
        ResetServices();
    }
};

// Builds a node with a fixed local size of 10 and local date 45000 and hands it to the engine
// through AddFile; the test keeps the raw pointer to set result fields on it later, as the
// run-result test does.
TFileNode *AddNode(TSyncEngine &Engine, const QString &Name, TFileAction Action)
{
    auto *N = new TFileNode;
    N->Filename = Name;
    N->LocalSize = 10;
    N->LocalDate = 45000;
    N->Action = Action;
    AddFile(Engine, N);
    return N;
}

// The first window's placement is written when it is destroyed at the end of the inner block, so
// the stored string is read only after that block. Each of the three later windows must open at
// exactly that geometry and write back the identical string, so a restore-then-save cycle cannot
// drift. The text after the last \r is the default returned when a key is absent, so reading -7
// shows that no height was stored under a path that includes the splitter.
TEST_F(DesktopWindow, PlacementAndPanelHeightRoundTripUnderTheirNames)
{
    QRect Placed;
    {
        TFrmMain Frm;
        Frm.show();
        Frm.setGeometry(120, 90, 900, 700);
        Placed = Frm.geometry();
        Frm.hide();
    }
    const QString Stored = RegistrySettings->RdString(u"Forms\rFrmMain"_s);
    EXPECT_FALSE(Stored.isEmpty());
    EXPECT_GT(RegistrySettings->RdInteger(u"Forms\rFrmMain.PnlTop.Height\r-1"_s), 0);
    EXPECT_EQ(RegistrySettings->RdInteger(u"Forms\rFrmMain.SplTop.PnlTop.Height\r-7"_s), -7);

    for (int Start = 0; Start < 3; ++Start) {
        TFrmMain Frm;
        Frm.show();
        EXPECT_EQ(Frm.geometry(), Placed) << "start " << Start;
        Frm.hide();
        EXPECT_EQ(RegistrySettings->RdString(u"Forms\rFrmMain"_s), Stored) << "start " << Start;
    }
}

// Forty lines of more than 300 characters with wrapping off: afterwards a horizontal range must
// exist but the view stays at its left edge, while the vertical bar sits at its maximum with a
// real range, so the pane followed new lines downwards without scrolling sideways.
TEST_F(DesktopWindow, LogPaneFollowsNewLinesDownwardsOnly)
{
    QPlainTextEdit Memo;
    Memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo.resize(200, 100);
    Memo.show();
    TMemoLogger Logger(&Memo, true, 50000);
    for (int I = 0; I < 40; ++I)
        Logger.WriteLine(u"line %1 "_s.arg(I) + QString(300, u'x'), ltInfo);
    EXPECT_EQ(Memo.horizontalScrollBar()->value(), 0);
    EXPECT_GT(Memo.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(Memo.verticalScrollBar()->value(), Memo.verticalScrollBar()->maximum());
    EXPECT_GT(Memo.verticalScrollBar()->maximum(), 0);
}

TEST_F(DesktopWindow, MessageBoxIsCaptionedWithTheApplicationTitle)
{
    QString Caption;
    // The zero-delay timer fires only once Execute's modal loop runs; it reads the active modal
    // box's title and ends it with done(1), which is what lets Execute return.
    QTimer::singleShot(0, [&Caption] {
        auto *Box = qobject_cast<TFrmMsgBox *>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        Caption = Box->windowTitle();
        Box->done(1);
    });
    TFrmMsgBox::Execute(u"Es gibt nichts zu tun."_s, QString(), QString(), 48, nullptr);
    EXPECT_EQ(Caption, u"Veldrun 2.0.2"_s);
}

TEST_F(DesktopWindow, AboutBoxLogoClickKeepsItOpenAndDoubleClickShowsTheMotto)
{
    TFrmAbout Frm;
    Frm.show();
    // A single click on the logo neither closes the box nor reveals the motto; only the double
    // click below reveals it.
    QTest::mouseClick(Frm.ImgLogo(), Qt::LeftButton);
    EXPECT_TRUE(Frm.isVisible());
    EXPECT_TRUE(Frm.LblMotto()->isHidden());
    QTest::mouseDClick(Frm.ImgLogo(), Qt::LeftButton);
    EXPECT_TRUE(Frm.isVisible());
    EXPECT_FALSE(Frm.LblMotto()->isHidden());
    // Elsewhere a click still closes it.
    QTest::mouseClick(&Frm, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(Frm.isVisible());
}

// Each table view takes its no-data text from the language active when it is constructed, so
// switching to German after building the English view leaves that view unchanged. The saved
// language is restored before the checks, so a failing check cannot leave another language active
// for later tests.
TEST_F(DesktopWindow, EmptyGridTextComesFromTheLanguageTable)
{
    const int Saved = TDmLangKtx::ActiveLanguage();
    TDmLangKtx::SetActiveLanguage(TDmLangKtx::LanguageIndex(u"en-US"_s));
    TVrcGridTableView English;
    TDmLangKtx::SetActiveLanguage(TDmLangKtx::LanguageIndex(u"de-DE"_s));
    TVrcGridTableView German;
    TDmLangKtx::SetActiveLanguage(Saved);
    EXPECT_EQ(English.NoDataText(), u"< No data available >"_s);
    EXPECT_EQ(German.NoDataText(), u"< Keine Daten vorhanden >"_s);
}

TEST_F(DesktopWindow, SortArrowShowsTheListsOrderAndStaysDuringARun)
{
    TFrmMain Frm;
    Frm.show();
    QHeaderView *Header = Frm.View->horizontalHeader();
    // A fresh window shows filename ascending before any click.
    EXPECT_EQ(Header->sortIndicatorSection(), int(ColFilename));
    EXPECT_EQ(Header->sortIndicatorOrder(), Qt::AscendingOrder);

    AddNode(Frm.Engine(), u"b.txt"_s, acPump);
    AddNode(Frm.Engine(), u"a.txt"_s, acNone);
    Frm.DisplayFileList(true);
    // X is the section's left edge in the viewport plus half its width, so the click lands inside
    // the section whatever the column widths are.
    auto Click = [&](int Column) {
        const int X = Header->sectionViewportPosition(Column) + Header->sectionSize(Column) / 2;
        QTest::mouseClick(Header->viewport(), Qt::LeftButton, {}, QPoint(X, Header->height() / 2));
    };
    Click(ColSizeLocal);
    EXPECT_EQ(Header->sortIndicatorSection(), int(ColSizeLocal));

    // While the operation object is alive, a click on another column must not move the indicator
    // and a click on the current column must not flip its order; End() finishes the operation
    // before the window goes away.
    TOperationInProgress Running(Frm.Engine());
    Click(ColAction);
    EXPECT_EQ(Header->sortIndicatorSection(), int(ColSizeLocal));
    EXPECT_EQ(Header->sortIndicatorOrder(), Qt::AscendingOrder);
    Click(ColSizeLocal);
    EXPECT_EQ(Header->sortIndicatorOrder(), Qt::AscendingOrder);
    Running.End();
}

TEST_F(DesktopWindow, GridColumnsFillTheWidthAndKeepDoingSoOnResize)
{
    TFrmMain Frm;
    Frm.show();
    AddNode(Frm.Engine(), u"a.txt"_s, acPump);
    Frm.DisplayFileList(true);
    auto Filled = [&] {
        int Sum = 0;
        for (int C = 0; C < GridColumnCount; ++C)
            if (!Frm.View->isColumnHidden(C))
                Sum += Frm.View->columnWidth(C);
        return Sum;
    };
    // The widths include a shrink from 1200 to 1000, so the visible columns must track the
    // viewport in both directions.
    for (int Width : {900, 1200, 1000}) {
        Frm.resize(Width, 700);
        // Lets the resize and the layout it triggers run before the widths are summed.
        QApplication::processEvents();
        EXPECT_EQ(Filled(), Frm.View->viewport()->width()) << Width;
        EXPECT_GT(Frm.View->columnWidth(ColFilename), Frm.View->columnWidth(ColDateLocal)) << Width;
    }
}

TEST_F(DesktopWindow, AMaximizedQuitKeepsTheNormalPlacement)
{
    // A stored entry with 2 in its fifth field makes the window open maximised, as the next check
    // expects; un-maximising must then return to the stored 500 pixel height rather than to the
    // maximised size.
    RegistrySettings->WrString(u"Forms\rFrmMain"_s, u"60,40,700,500,2,"_s);
    TFrmMain Frm;
    Frm.show();
    QApplication::processEvents();
    EXPECT_TRUE(Frm.isMaximized());
    Frm.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(Frm.height(), 500) << "un-maximising returns to the saved size";
}

TEST_F(DesktopWindow, FitsA1024By600Screen)
{
    TFrmMain Frm;
    Frm.show();
    QApplication::processEvents();
    // Room for a window manager's frame and a panel.
    EXPECT_LE(Frm.minimumSizeHint().width(), 1000);
    EXPECT_LE(Frm.minimumSizeHint().height(), 540);
}

TEST_F(DesktopWindow, LargeCountersDoNotGrowTheWindow)
{
    TFrmMain Frm;
    Frm.show();
    QApplication::processEvents();
    const QSize Size = Frm.size();
    const QSize Minimum = Frm.minimumSize();
    EXPECT_LE(Minimum.width(), Size.width());
    // Strings far longer than normal counters; neither the window size nor the width of its
    // minimum size hint may change because of them.
    Frm.LblBytesXferred->setText(u"9.999.999.999.999  /  9.999.999.999.999"_s);
    Frm.LblSpeed->setText(u"9.999.999 KByte/s"_s);
    for (QLabel *L : Frm.LblFilesActionBytes)
        L->setText(u"9.999.999.999.999"_s);
    QApplication::processEvents();
    EXPECT_EQ(Frm.size(), Size);
    EXPECT_EQ(Frm.minimumSizeHint().width(), Minimum.width());
    // At the minimum size nothing clips: the start buttons, the log pane and
    // every value label lie whole inside their parents, and each label is as
    // wide as its text.
    Frm.resize(1, 1);
    QApplication::processEvents();
    // A resize to 1 by 1 is clamped by the minimum size, so the window ends exactly at its
    // minimum.
    EXPECT_EQ(Frm.size(), Minimum);
    QList<QWidget *> Whole = {Frm.BtnGo, Frm.BtnPumpOnly, Frm.BtnSuckOnly, Frm.MmoLog, Frm.BtnCancelTransfer,
                              Frm.LblBytesXferred, Frm.LblSpeed, Frm.LblTimeElapsed, Frm.LblBytesLocal};
    for (QLabel *L : Frm.LblFilesActionBytes)
        Whole << L;
    for (QWidget *W : Whole) {
        // Walks from each widget up to the form, checking at every level that its geometry lies
        // inside its parent's rectangle, so a clip anywhere in the chain fails and names both
        // widgets.
        for (QWidget *P = W; P != &Frm; P = P->parentWidget()) {
            EXPECT_TRUE(P->parentWidget()->rect().contains(P->geometry()))
                << W->objectName().toStdString() << " in " << P->parentWidget()->objectName().toStdString();
        }
        // Only labels without word wrap are measured, since a wrapping label may be narrower than
        // its text on one line.
        if (auto *L = qobject_cast<QLabel *>(W); L && !L->wordWrap()) {
            EXPECT_GE(L->width(), L->fontMetrics().horizontalAdvance(L->text())) << W->objectName().toStdString();
        }
    }
}

TEST_F(DesktopWindow, AfterARunTheFilesThatWentWellHaveNoAction)
{
    TFrmMain Frm;
    TFileNode *Done = AddNode(Frm.Engine(), u"a.txt"_s, acPump);
    TFileNode *Failed = AddNode(Frm.Engine(), u"b.txt"_s, acPump);
    Frm.DisplayFileList(false);
    // As the run reports them: the node's result first, then the row.
    Done->TransferResult = u"OK"_s;
    Done->Outcome = TOutcomeKind::Ok;
    Failed->TransferResult = u"Fehler: Zugriff verweigert"_s;
    Failed->Outcome = TOutcomeKind::Failed;
    // Rows 0 and 1 are a.txt and b.txt, which is both the order they were added and ascending
    // filename order. The succeeded node loses its action and its cell shows a middle dot, while
    // the failed one keeps acPump and its action name.
    Frm.ShowTransferResult(0, Done->TransferResult);
    Frm.ShowTransferResult(1, Failed->TransferResult);
    EXPECT_EQ(Done->Action, acNone);
    EXPECT_EQ(Failed->Action, acPump);
    EXPECT_EQ(Frm.View->GetCell(0, ColAction).toString(), u"\u00B7"_s);
    EXPECT_EQ(Frm.View->GetCell(1, ColAction).toString(), FileActionNames[acPump]);
}

TEST_F(DesktopWindow, F1OpensHelpInItsOwnWindowWithABrowserButton)
{
    // A small HTML page with a known heading is written, so the help window's text can be checked
    // without a real help file.
    const QString Page = Dir.filePath(u"veldrun.htm"_s);
    {
        QFile F(Page);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("<html><body><h1>Veldrun-Hilfe</h1></body></html>");
    }
    TFrmMain Frm;
    Frm.show();
    Frm.HelpFile = Page;
    Frm.MnuHelp->setEnabled(true);
    // F1 is the action's shortcut; the shortcut map runs it.
    EXPECT_EQ(Frm.MnuHelp->shortcut(), QKeySequence(Qt::Key_F1));
    Frm.MnuHelp->trigger();
    QWidget *Help = nullptr;
    // The help window is found among the top-level widgets by object name and visibility, as it is
    // not a child of the main window.
    for (QWidget *W : QApplication::topLevelWidgets())
        if (W->objectName() == u"FrmHelp"_s && W->isVisible())
            Help = W;
    ASSERT_NE(Help, nullptr);
    auto *Text = Help->findChild<QTextBrowser *>();
    ASSERT_NE(Text, nullptr);
    EXPECT_TRUE(Text->toPlainText().contains(u"Veldrun-Hilfe"_s));
    EXPECT_TRUE(Help->windowTitle().startsWith(u"Veldrun 2.0.2"_s));
    auto *Browser = Help->findChild<QPushButton *>(u"BtnOpenInBrowser"_s);
    ASSERT_NE(Browser, nullptr);
    // The & in the expected text marks the button's mnemonic.
    EXPECT_EQ(Browser->text(), u"Im &Browser \u00F6ffnen"_s);
    Help->close();
}

TEST_F(DesktopWindow, PopupIsPaintedBeforeTheCallerBlocks)
{
    TFrmMain Frm;
    Frm.show();
    // No events are processed between ShowMsg and the exposure check, so ShowMsg itself must get
    // the popup drawn before it returns.
    TFrmPopupMsg::ShowMsg(u"FTP-Sicherheit ermitteln"_s, &Frm, taCenter);
    TFrmPopupMsg *Popup = TFrmPopupMsg::Instance();
    ASSERT_NE(Popup, nullptr);
    ASSERT_NE(Popup->windowHandle(), nullptr);
    EXPECT_TRUE(Popup->windowHandle()->isExposed());
    TFrmPopupMsg::Hide();
}

TEST_F(DesktopWindow, FolderDialogShowsThePreselectedFolderWithGermanHeaders)
{
    // Many folders above the wanted one, so it lies far below the first rows.
    for (int I = 0; I < 80; ++I)
        ASSERT_TRUE(QDir(Dir.path()).mkpath(u"d%1"_s.arg(I, 2, 10, QChar(u'0'))));
    // With 80 folders d00 to d79 beside it, the wanted folder under d77 lies far below the first
    // rows.
    const QString Wanted = Dir.filePath(u"d77/ziel"_s);
    ASSERT_TRUE(QDir().mkpath(Wanted));
    bool Visible = false;
    QStringList Headers;
    WhenModal<TFrmDirectorySelect>([&](TFrmDirectorySelect *Form) {
        QTreeView *Tree = Form->Tree();
        // Polls up to 100 times at 50 ms, about five seconds, because the tree fills in over time;
        // it stops once the selected path is the wanted one and its row lies inside the viewport.
        for (int I = 0; I < 100 && !Visible; ++I) {
            QTest::qWait(50);
            const QRect Row = Tree->visualRect(Tree->currentIndex());
            Visible = Form->TreePath() == Wanted && Row.isValid() && Tree->viewport()->rect().contains(Row);
        }
        QHeaderView *Header = Form->FileList()->header();
        for (int C = 0; C < Header->count(); ++C)
            Headers << Header->model()->headerData(C, Qt::Horizontal).toString();
        // The dialog is ended with done(2), so the test ignores SelectFolder's result and checks
        // only what the callback recorded.
        Form->done(2);
    });
    QString Path = Wanted;
    SelectFolder(Path, true, QString(), false, nullptr);
    EXPECT_TRUE(Visible);
    EXPECT_EQ(Headers, (QStringList{u"Name"_s, u"Größe"_s, u"Typ"_s, u"Geändert"_s}));
}

} // namespace
