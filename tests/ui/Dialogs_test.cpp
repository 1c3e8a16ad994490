/*
 * Drives the small dialogs and window helpers offscreen: the value query, the status popup, the
 * language table, saving and restoring window and control placement, the file and folder
 * utilities, and the folder dialog. Each modal dialog is handled by registering a WhenModal
 * callback before the call that opens it; the callback acts once the dialog's loop runs and must
 * end the dialog so the call returns. Message boxes are captured by TMessageRecorder, so their
 * headlines, texts and flags can be compared. Placement tests use a settings store backed by an
 * ini file in a temporary directory and measure positions from the primary screen.
 */
#include "DialogTestUtil.h"
#include "DirectorySelect.h"
#include "KtxSettingsStores.h"
#include "KtxVCL.h"
#include "Language.h"
#include "PopupMsg.h"
#include "QueryValue.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// ---- value query ----

TEST(QueryText, EscapeKeepsValueEvenAfterTyping)
{
    // Escape after editing must return false and leave Value at its old text, not at the edited
    // one.
    WhenModal<TFrmQueryValue>([](TFrmQueryValue *Form) {
        auto *Edit = Child<QLineEdit>(Form, u"EdtText"_s);
        Edit->setText(u"geändert"_s);
        PressKey(Form, Qt::Key_Escape);
    });
    QString Value = u"alt"_s;
    EXPECT_FALSE(TFrmQueryValue::QueryText(u"Name:"_s, 259, Value));
    EXPECT_EQ(Value, u"alt"_s);
}

TEST(QueryText, EnterConfirmsAlsoAnEmptyText)
{
    // The field starts with the caller's value; after it is cleared, Enter still accepts, so the
    // result is true and Value becomes the empty string.
    WhenModal<TFrmQueryValue>([](TFrmQueryValue *Form) {
        auto *Edit = Child<QLineEdit>(Form, u"EdtText"_s);
        EXPECT_EQ(Edit->text(), u"vorher"_s);
        Edit->clear();
        PressKey(Edit, Qt::Key_Return);
    });
    QString Value = u"vorher"_s;
    EXPECT_TRUE(TFrmQueryValue::QueryText(u"Name:"_s, 259, Value));
    EXPECT_EQ(Value, QString());
}

TEST(QueryText, LengthLimitAndWrappedCaptionPushEditDown)
{
    int ShortEditTop = 0;
    WhenModal<TFrmQueryValue>([&](TFrmQueryValue *Form) {
        // A first run with a short caption records where the edit sits, as a baseline for the long
        // caption below.
        ShortEditTop = Child<QLineEdit>(Form, u"EdtText"_s)->y();
        PressKey(Form, Qt::Key_Escape);
    });
    QString Value;
    TFrmQueryValue::QueryText(u"Kurz:"_s, 259, Value);

    WhenModal<TFrmQueryValue>([&](TFrmQueryValue *Form) {
        auto *Edit = Child<QLineEdit>(Form, u"EdtText"_s);
        auto *Label = Child<QLabel>(Form, u"LblCaption"_s);
        EXPECT_GT(Edit->y(), ShortEditTop);
        // QRect::bottom() is the last row inside the label, so +1 means the edit starts directly
        // under it.
        EXPECT_EQ(Edit->y(), Label->geometry().bottom() + 1);
        EXPECT_LE(Edit->geometry().bottom(), Form->height());
        // Typing 300 characters into a query limited to 259 must leave exactly 259.
        TypeText(Edit, QString(300, u'x'));
        PressKey(Edit, Qt::Key_Return);
    });
    const QString Long = u"Ein sehr langer Text, der in der schmalen Abfrage über mehrere Zeilen umbrochen "
                         u"werden muss, damit er ganz zu lesen ist:"_s;
    EXPECT_TRUE(TFrmQueryValue::QueryText(Long, 259, Value));
    EXPECT_EQ(Value.size(), 259);
}

// ---- popup ----

TEST(PopupMsg, GrowsButNeverShrinksAndCannotBeClosed)
{
    // Hiding with no popup is a no-op and leaves no instance behind.
    TFrmPopupMsg::Hide(); // no popup: nothing happens
    EXPECT_EQ(TFrmPopupMsg::Instance(), nullptr);
    TFrmPopupMsg::ShowMsg(u"Ein recht langer Statustext, der das Fenster verbreitert, weil er lang ist"_s, nullptr,
                          taCenter);
    TFrmPopupMsg *Popup = TFrmPopupMsg::Instance();
    ASSERT_NE(Popup, nullptr);
    const QSize Big = Popup->size();
    EXPECT_GE(Big.width(), QFontMetrics(Popup->font()).horizontalAdvance(Popup->Text()));
    // A second message reuses the same instance: the surrounding spaces and newline are trimmed,
    // the alignment is replaced, and the size stays at the larger one. close() is refused, so the
    // popup stays visible until Hide.
    TFrmPopupMsg::ShowMsg(u"  ✔\n"_s, nullptr, taLeftJustify);
    EXPECT_EQ(TFrmPopupMsg::Instance(), Popup);
    EXPECT_EQ(Popup->Text(), u"✔"_s);
    EXPECT_EQ(Popup->Align(), taLeftJustify);
    EXPECT_EQ(Popup->size(), Big);
    EXPECT_FALSE(Popup->close());
    EXPECT_TRUE(Popup->isVisible());
    EXPECT_NE(Popup->BgColor(), QColor(Qt::white));
    TFrmPopupMsg::Hide();
    EXPECT_EQ(TFrmPopupMsg::Instance(), nullptr);
}

// ---- language table ----

TEST(Language, IndexByTagAndTexts)
{
    struct {
        const char16_t *Tag;
        int Index;
    } const Cases[] = {{u"de-DE", 1}, {u"DE-de", 1}, {u"de-AT", 1}, {u" de ", 1}, {u"en-US", 2}, {u"en-GB", 2},
                       {u"fr-FR", 2}, {u"", 2}};
    for (const auto &c : Cases)
        EXPECT_EQ(TDmLangKtx::LanguageIndex(QString::fromUtf16(c.Tag)), c.Index) << QString::fromUtf16(c.Tag).toStdString();
    EXPECT_EQ(TDmLangKtx::CurLanguageTag(), u"de-DE"_s);
    EXPECT_EQ(LangText(u"IDS_39"_s), u"< Keine Daten vorhanden >"_s);
    // The explicit index reads another language without changing the active one; an unknown key
    // gives an empty string.
    EXPECT_EQ(LangText(u"IDS_39"_s, 2), u"< No data available >"_s);
    EXPECT_EQ(LangText(u"no such key"_s), QString());
    TDmLangKtx::SetActiveLanguage(2);
    EXPECT_EQ(StrFileMissing, u"File missing"_s);
    // Switches back to German, so later tests see the default language again.
    TDmLangKtx::SetActiveLanguage(1);
    EXPECT_EQ(StrFileMissing, u"Datei fehlt"_s);
}

// ---- window state ----

class WindowState : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // A separate store in a temporary ini file for each test, so no placement leaks between tests.
    std::unique_ptr<TRegistrySettings> Store{
        new TRegistrySettings(u"Software/Test"_s, hkCurrentUser, rr6432, Dir.filePath(u"registry.ini"_s))};
    // Positions are checked relative to the primary screen, so the tests hold whatever its origin
    // is.
    QRect Monitor = QGuiApplication::primaryScreen()->geometry();

    // Plants a raw placement string for Name, so a test can restore values that SaveFormState
    // would never write.
    void Stored(const QString &Name, const QString &Text) { Store->WrString(u"Forms\r"_s + Name + u"\r"_s, Text); }
};

TEST_F(WindowState, SaveAndRestoreRoundTrip)
{
    QWidget Form;
    Form.setObjectName(u"FrmTest"_s);
    Form.move(Monitor.left() + 30, Monitor.top() + 40);
    Form.resize(300, 200);
    SaveFormState(&Form, Store.get());
    // The form was placed at the monitor's origin plus 30 and 40, but the stored text holds 30 and
    // 40, so positions are saved relative to the monitor.
    EXPECT_EQ(Store->RdString(u"Forms\rFrmTest"_s), u"30,40,300,200,0,"_s);

    QWidget Again;
    Again.setObjectName(u"FrmTest"_s);
    ASSERT_TRUE(RestoreFormState(&Again, Store.get()));
    EXPECT_EQ(Again.pos(), QPoint(Monitor.left() + 30, Monitor.top() + 40));
    EXPECT_EQ(Again.size(), QSize(300, 200));

    QWidget Unknown;
    Unknown.setObjectName(u"FrmNeverSaved"_s);
    // A name that was never saved makes the restore return false.
    EXPECT_FALSE(RestoreFormState(&Unknown, Store.get()));
}

TEST_F(WindowState, RestoreClampsToTheMonitor)
{
    QWidget Form;
    Form.setObjectName(u"FrmClamp"_s);
    // At x = -300 with width 400, three quarters of the form lie off the left edge, so it is
    // pulled to the monitor's left edge.
    Stored(u"FrmClamp"_s, u"-300,10,400,300,0,"_s); // more than half off the left edge
    ASSERT_TRUE(RestoreFormState(&Form, Store.get()));
    EXPECT_EQ(Form.x(), Monitor.left());

    Stored(u"FrmClamp"_s, u"%1,10,%2,300,0,7"_s.arg(Monitor.width()).arg(Monitor.width() + 500)); // monitor 7 gone
    ASSERT_TRUE(RestoreFormState(&Form, Store.get()));
    // For a monitor 1920 wide, the stored width 2420 becomes 1900, and x, stored as 1920 on an
    // unknown monitor, becomes left + 960.
    EXPECT_EQ(Form.width(), Monitor.width() - 20);
    EXPECT_EQ(Form.x(), Monitor.left() + Monitor.width() / 2);

    QWidget Fixed;
    Fixed.setObjectName(u"FrmClamp"_s);
    Fixed.setFixedSize(120, 80);
    Stored(u"FrmClamp"_s, u"5,6,400,300,0,"_s);
    ASSERT_TRUE(RestoreFormState(&Fixed, Store.get()));
    // A fixed-size form keeps its own 120 by 80 and takes only the stored position.
    EXPECT_EQ(Fixed.size(), QSize(120, 80));
    EXPECT_EQ(Fixed.pos(), QPoint(Monitor.left() + 5, Monitor.top() + 6));
}

TEST_F(WindowState, MaximisedKeepsItsNormalPlacementUnderneath)
{
    QWidget Form;
    Form.setObjectName(u"FrmMax"_s);
    // The form is moved elsewhere first, so the check below proves that the normal geometry comes
    // from the stored 200, 150, 400 by 300.
    Form.move(Monitor.left() + 11, Monitor.top() + 12);
    Stored(u"FrmMax"_s, u"200,150,400,300,2,"_s);
    ASSERT_TRUE(RestoreFormState(&Form, Store.get()));
    EXPECT_TRUE(Form.windowState() & Qt::WindowMaximized);
    // What un-maximising returns to.
    EXPECT_EQ(Form.geometry(), QRect(Monitor.left() + 200, Monitor.top() + 150, 400, 300));
}

TEST_F(WindowState, ControlSizesUnderTheirPathAndWithinTheParent)
{
    QMainWindow Window;
    Window.setObjectName(u"FrmMain"_s);
    // The central widget and the splitter have no names, so the path skips them and gives
    // FrmMain.PnlTop; a null widget gives an empty path.
    auto *Central = new QWidget; // unnamed containers do not appear in the path
    Window.setCentralWidget(Central);
    auto *Splitter = new QSplitter(Qt::Vertical, Central);
    auto *PnlTop = new QWidget;
    PnlTop->setObjectName(u"PnlTop"_s);
    Splitter->addWidget(PnlTop);
    Splitter->addWidget(new QWidget);
    Splitter->setGeometry(0, 0, 400, 300);
    Splitter->setSizes({100, 196});
    EXPECT_EQ(ControlPath(PnlTop), u"FrmMain.PnlTop"_s);
    EXPECT_EQ(ControlPath(nullptr), QString());

    EXPECT_FALSE(RestoreControlHeight(PnlTop, 0, Store.get())); // nothing stored: writes -1 back
    // The trailing 0 is the read default, so getting -1 proves the restore wrote -1 back.
    EXPECT_EQ(Store->RdInteger(u"Forms\rFrmMain.PnlTop.Height\r0"_s), -1);

    // 300 equals the splitter's height, so it is rejected and the first size stays 100.
    Store->WrInteger(u"Forms\rFrmMain.PnlTop.Height"_s, 300); // not below the parent's height
    EXPECT_FALSE(RestoreControlHeight(PnlTop, 0, Store.get()));
    EXPECT_EQ(Splitter->sizes().value(0), 100);
    Store->WrInteger(u"Forms\rFrmMain.PnlTop.Height"_s, 150);
    EXPECT_FALSE(RestoreControlHeight(PnlTop, 120, Store.get())); // above the caller's maximum
    // With 0 as the maximum, the same 150 is accepted and applied to the splitter's first pane.
    EXPECT_TRUE(RestoreControlHeight(PnlTop, 0, Store.get()));
    EXPECT_EQ(Splitter->sizes().value(0), 150);
}

TEST(WindowUtilities, MissingFileIsReported)
{
    TMessageRecorder Messages;
    // The message shows the path without the surrounding spaces; a blank name fails with no
    // message, so only two messages arrive in all.
    EXPECT_FALSE(ShowFileInExplorer(u"  /no/such/file.txt "_s));
    EXPECT_FALSE(ShowFileInExplorer(u"   "_s));
    ExploreFolder(u"/no/such/folder"_s);
    ASSERT_EQ(Messages.Messages.size(), 2);
    EXPECT_EQ(Messages.Messages[0].Headline, u"Datei fehlt"_s);
    EXPECT_EQ(Messages.Messages[0].Text, u"Die Datei \"/no/such/file.txt\" existiert nicht."_s);
    EXPECT_EQ(Messages.Messages[0].Flags, 48);
    EXPECT_EQ(Messages.Messages[1].Headline, u"Ordner fehlt"_s);
}

TEST(WindowUtilities, SelectedComboBoxObjectAndScaledUnit)
{
    QComboBox Box;
    Box.addItem(u"FTP"_s, 0);
    Box.addItem(u"X"_s, 7);
    Box.setCurrentIndex(1);
    EXPECT_EQ(ComboBoxSelectedObject(&Box), 7);
    Box.setCurrentIndex(-1);
    // With no current item the selected object is 0, not the data of any item.
    EXPECT_EQ(ComboBoxSelectedObject(&Box), 0);
    EXPECT_EQ(ScaledUnit(&Box), 4);
}

// ---- folder dialog ----

class FolderDialog : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // The canonical path is used because the dialog's paths are compared with Root, and a
    // temporary path may lead through a symbolic link.
    QString Root = QDir(Dir.path()).canonicalPath();
    void SetUp() override
    {
        QDir(Root).mkpath(u"a/deep"_s);
        QDir(Root).mkpath(u"b"_s);
        // The folder dialog stores its placement in the global store, so each test gets a
        // file-backed one; TearDown deletes it and sets the global to null so no later code sees a
        // freed pointer.
        RegistrySettings = new TRegistrySettings(u"Software/Test"_s, hkCurrentUser, rr6432,
                                                 Dir.filePath(u"registry.ini"_s));
    }
    void TearDown() override
    {
        delete RegistrySettings;
        RegistrySettings = nullptr;
    }
};

TEST_F(FolderDialog, TypedPathNeedsEnterAndSecondEnterCloses)
{
    TMessageRecorder Messages;
    WhenModal<TFrmDirectorySelect>([this](TFrmDirectorySelect *Form) {
        // Activating the form first lets focus and key handling behave as in a window the user has
        // in front.
        QApplication::setActiveWindow(Form);
        EXPECT_EQ(Form->TreePath(), Root + u"/a"_s);
        auto *Edit = Child<QLineEdit>(Form, u"EdtPath"_s);
        EXPECT_EQ(Edit->text(), Root + u"/a"_s);
        Edit->setFocus();
        Edit->clear();
        TypeText(Edit, Root + u"/b"_s);
        // Enter in the path field only moves the tree to the typed folder and keeps the dialog
        // open; the second Enter, sent to the form, accepts. The result gets a trailing slash.
        PressKey(Edit, Qt::Key_Return);
        EXPECT_TRUE(Form->isVisible());
        EXPECT_EQ(Form->TreePath(), Root + u"/b"_s);
        PressKey(Form, Qt::Key_Return);
    });
    QString Path = Root + u"/a"_s;
    ASSERT_TRUE(SelectFolder(Path, true, u"Lokalen Ordner auswählen"_s, false, nullptr));
    EXPECT_EQ(Path, Root + u"/b/"_s);
    EXPECT_TRUE(Messages.Messages.isEmpty());
    // Placement and tree width were stored.
    EXPECT_FALSE(RegistrySettings->RdString(u"Forms\rFrmDirectorySelect"_s).isEmpty());
    EXPECT_GT(RegistrySettings->RdInteger(u"Forms\rFrmDirectorySelect.TrvDir.Width\r-1"_s), 0);
}

TEST_F(FolderDialog, TypedPathThenClickTakesTheTreeFolder)
{
    TMessageRecorder Messages;
    WhenModal<TFrmDirectorySelect>([this](TFrmDirectorySelect *Form) {
        QApplication::setActiveWindow(Form);
        EXPECT_EQ(Child<QLabel>(Form, u"LblCaption"_s)->text(), u"Bitte wählen Sie den Ordner aus:"_s);
        auto *Edit = Child<QLineEdit>(Form, u"EdtPath"_s);
        Edit->setFocus();
        // The typed text is appended to the prefilled folder, so the report names Root/a/nonsense.
        TypeText(Edit, u"/nonsense"_s);
        PressKey(Edit, Qt::Key_Return); // a missing folder is reported
        auto *Ok = Child<QPushButton>(Form, u"BtnOK"_s);
        // The field is changed again but not confirmed, so clicking OK returns the folder selected
        // in the tree, Root/a, not the text.
        TypeText(Edit, u"x"_s);
        Ok->setFocus(); // the mouse takes the focus from the field first
        Ok->click();
    });
    QString Path = Root + u"/a"_s;
    ASSERT_TRUE(SelectFolder(Path, false, QString(), false, nullptr));
    EXPECT_EQ(Path, Root + u"/a/"_s);
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Headline, u"Ordner nicht gefunden"_s);
    EXPECT_EQ(Messages.Messages[0].Text, u"Der Ordner \""_s + Root
                                             + u"/a/nonsense\" wurde nicht gefunden.\r\n\r\nBitte prüfen Sie Ihre "
                                               u"Angabe und wiederholen Sie den Vorgang."_s);
}

TEST_F(FolderDialog, NewFolderAsksAgainWithTheSameNameAfterFailure)
{
    TMessageRecorder Messages;
    QString SecondPrefill;
    WhenModal<TFrmDirectorySelect>([&](TFrmDirectorySelect *Form) {
        // Nested callbacks: each one registers the next before clicking the button that leads to
        // the next modal loop, so each timer fires inside the dialog it expects. The name deep
        // already exists, so the first attempt fails with one message and the second query is
        // prefilled with the failed name.
        WhenModal<TFrmQueryValue>([&](TFrmQueryValue *Query) {
            EXPECT_EQ(Child<QLabel>(Query, u"LblCaption"_s)->text(), u"Name des neuen Ordners:"_s);
            Child<QLineEdit>(Query, u"EdtText"_s)->setText(u"deep"_s); // exists already
            WhenModal<TFrmQueryValue>([&](TFrmQueryValue *Again) {
                auto *Edit = Child<QLineEdit>(Again, u"EdtText"_s);
                SecondPrefill = Edit->text();
                Edit->setText(u"neu"_s);
                Child<QPushButton>(Again, u"BtnOK"_s)->click();
            });
            Child<QPushButton>(Query, u"BtnOK"_s)->click();
        });
        // Opens the query modally and returns only after both queries have closed, so the tree
        // already shows the new folder.
        Form->ActMakeDir();
        EXPECT_EQ(Form->TreePath(), Root + u"/a/neu"_s);
        Child<QPushButton>(Form, u"BtnOK"_s)->click();
    });
    QString Path = Root + u"/a"_s;
    ASSERT_TRUE(SelectFolder(Path, true, QString(), false, nullptr));
    EXPECT_EQ(SecondPrefill, u"deep"_s);
    EXPECT_EQ(Path, Root + u"/a/neu/"_s);
    EXPECT_TRUE(QFileInfo(Root + u"/a/neu"_s).isDir());
    ASSERT_EQ(Messages.Messages.size(), 1);
    EXPECT_EQ(Messages.Messages[0].Text,
              u"Der neue Ordner kann nicht angelegt werden. Bitte prüfen Sie, ob Sie einen korrekten Namen "
              u"angegeben haben."_s);
}

TEST_F(FolderDialog, CancelAndMissingStartFolder)
{
    WhenModal<TFrmDirectorySelect>([](TFrmDirectorySelect *Form) {
        // Focus makes the root current; nothing deeper is selected.
        EXPECT_TRUE(Form->TreePath().isEmpty() || Form->TreePath() == QDir::rootPath());
        auto *Tree = Child<QTreeView>(Form, u"TrvDir"_s);
        EXPECT_TRUE(Tree->isExpanded(static_cast<QFileSystemModel *>(Tree->model())->index(QDir::rootPath())));
        Child<QPushButton>(Form, u"BtnCancel"_s)->click();
    });
    QString Path = u"/no/such/start"_s;
    // Cancel returns false and leaves the caller's path exactly as it was.
    EXPECT_FALSE(SelectFolder(Path, true, QString(), false, nullptr));
    EXPECT_EQ(Path, u"/no/such/start"_s);
}

} // namespace
