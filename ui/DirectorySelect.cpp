/*
 * A modal folder picker with a directory tree, a file list beside it and a path field above them;
 * SelectFolder runs it and hands back the chosen folder with a trailing slash. Each change of the
 * current tree item copies its path into EdtPath and roots the file list there. OK acts on a typed
 * path only while FPathTyped is set. Selecting a folder in code sets FScrollPending, so folder
 * loads and the first show keep centring it until the user clicks, types or scrolls in the tree.
 * OK ends the dialog with 1 and Cancel with 2.
 */
#include "DirectorySelect.h"

#include "KtxMisc.h"
#include "KtxStrings.h"
#include "KtxVCL.h"
#include "Language.h"
#include "QueryValue.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Looks up the text stored under "FrmDirectorySelect." followed by Key.
QString Txt(const char16_t *Key)
{
    return LangText(u"FrmDirectorySelect."_s + QString::fromUtf16(Key));
}

// Appends "/" unless it is already there, so "a" becomes "a/" and "/" stays "/".
QString WithSlash(const QString &Path)
{
    return Path.endsWith(u'/') ? Path : Path + u'/';
}

// Creates a named child widget. A Height of 0 or less leaves the height to the layout.
QWidget *Panel(QWidget *Parent, const char16_t *Name, int Height)
{
    auto *p = new QWidget(Parent);
    p->setObjectName(QString::fromUtf16(Name));
    if (Height > 0)
        p->setFixedHeight(Height);
    return p;
}

// The file list's column headers in the program's language (Qt's own are
// English unless its translations are installed).
class TFileListModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override
    {
        // The four keys follow QFileSystemModel's column order: name, size, type, date modified.
        static const char16_t *const Keys[] = {u"ColName", u"ColSize", u"ColType", u"ColModified"};
        // Other sections, vertical headers and other roles go to the base class.
        if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < 4)
            return Txt(Keys[Section]);
        return QFileSystemModel::headerData(Section, Orientation, Role);
    }
};

// A new folder's name must name one folder inside the selected one.
bool IsSingleName(const QString &Name)
{
    // Rejects empty names, any "/" and the two dot entries, so the new folder can only be a direct
    // child. Any other character is left to mkdir to accept or refuse.
    return !Name.isEmpty() && !Name.contains(u'/') && Name != u"."_s && Name != u".."_s;
}

} // namespace

TFrmDirectorySelect::TFrmDirectorySelect(QWidget *Owner, bool ShowHidden)
    : QDialog(Owner), FShowHidden(ShowHidden)
{
    setObjectName(u"FrmDirectorySelect"_s);
    setWindowTitle(Txt(u"Caption"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    AdoptMainFormFont(this);
    // S scales a design size by ScaledUnit divided by 4. With a unit of 8, S(32) is 32 * 8 / 4 =
    // 64 pixels.
    const int u = ScaledUnit(this);
    auto S = [u](int v) { return v * u / 4; };
    resize(S(633), S(336));

    auto *Main = new QVBoxLayout(this);
    Main->setContentsMargins(0, 0, 0, 0);
    Main->setSpacing(0);

    QWidget *PnlTop = Panel(this, u"PnlTop", S(32));
    LblCaption = new QLabel(Txt(u"LblCaption"), PnlTop);
    LblCaption->setObjectName(u"LblCaption"_s);
    QFont Bold = LblCaption->font();
    Bold.setBold(true);
    LblCaption->setFont(Bold);
    auto *TopLay = new QHBoxLayout(PnlTop);
    TopLay->setContentsMargins(S(12), 0, S(12), 0);
    TopLay->addWidget(LblCaption);
    Main->addWidget(PnlTop);

    QWidget *PnlPath = Panel(this, u"PnlPath", S(32));
    auto *PathLay = new QHBoxLayout(PnlPath);
    PathLay->setContentsMargins(S(12), 0, 0, 0);
    PathLay->setSpacing(0);
    auto *LblPath = new QLabel(Txt(u"LblPath"), PnlPath);
    LblPath->setObjectName(u"LblPath"_s);
    // Together with the panel's 12-unit left margin, the label takes 53 units.
    LblPath->setMinimumWidth(S(53) - S(12));
    PathLay->addWidget(LblPath);
    BtnUpOneLevel = new QToolButton(PnlPath);
    BtnUpOneLevel->setObjectName(u"BtnUpOneLevel"_s);
    BtnUpOneLevel->setAutoRaise(true);
    BtnUpOneLevel->setFixedSize(S(22), S(22));
    auto *ActUp = new QAction(style()->standardIcon(QStyle::SP_FileDialogToParent), QString(), this);
    ActUp->setObjectName(u"ActUpOneLevel"_s);
    ActUp->setToolTip(Txt(u"ActUpOneLevel.Hint"));
    connect(ActUp, &QAction::triggered, this, &TFrmDirectorySelect::ActUpOneLevel);
    BtnUpOneLevel->setDefaultAction(ActUp);
    PathLay->addSpacing(S(1));
    PathLay->addWidget(BtnUpOneLevel);
    PathLay->addSpacing(S(1));
    EdtPath = new QLineEdit(PnlPath);
    EdtPath->setObjectName(u"EdtPath"_s);
    LblPath->setBuddy(EdtPath);
    auto *EdtBox = new QVBoxLayout;
    EdtBox->setContentsMargins(S(4), 0, S(12), 0);
    EdtBox->addWidget(EdtPath);
    PathLay->addLayout(EdtBox, 1);
    Main->addWidget(PnlPath);

    // Both models list hidden entries only when ShowHidden is set; QDir::Filters() adds no flag.
    const QDir::Filters Hidden = ShowHidden ? QDir::Hidden : QDir::Filters();
    FDirModel = new QFileSystemModel(this);
    // The tree lists only folders and drives, without "." and "..".
    FDirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives | Hidden);
    FDirModel->setRootPath(QString());
    FFileModel = new TFileListModel(this);
    // The file list shows files, including system files, but no folders.
    FFileModel->setFilter(QDir::Files | QDir::System | Hidden);

    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->setHandleWidth(S(4));
    Splitter->setChildrenCollapsible(false);
    Splitter->setOpaqueResize(true);
    Splitter->setStyleSheet(u"QSplitter::handle { background: #E0E0E0; }"_s);
    TrvDir = new QTreeView(Splitter);
    TrvDir->setObjectName(u"TrvDir"_s);
    TrvDir->setModel(FDirModel);
    // Column 0 holds the name; every other column is hidden in the tree.
    for (int c = 1; c < FDirModel->columnCount(); ++c)
        TrvDir->hideColumn(c);
    TrvDir->setHeaderHidden(true);
    TrvDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TrvDir->setSelectionMode(QAbstractItemView::SingleSelection);
    TrvDir->setExpandsOnDoubleClick(true);
    LvwFiles = new QTreeView(Splitter);
    LvwFiles->setObjectName(u"LvwFiles"_s);
    LvwFiles->setModel(FFileModel);
    LvwFiles->setRootIsDecorated(false);
    LvwFiles->setItemsExpandable(false);
    LvwFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LvwFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvwFiles->setSortingEnabled(false);
    // Sorting is off and the headers cannot be clicked, so the list offers no sorting.
    LvwFiles->header()->setSectionsClickable(false);
    LvwFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    LvwFiles->header()->setStretchLastSection(false);
    // Tree and list never get narrower than eight times the caption's indent.
    TrvDir->setMinimumWidth(8 * S(12));
    LvwFiles->setMinimumWidth(8 * S(12));
    auto *MidLay = new QHBoxLayout;
    MidLay->setContentsMargins(S(12), 0, S(12), 0);
    MidLay->addWidget(Splitter);
    Main->addLayout(MidLay, 1);

    QWidget *PnlBottom = Panel(this, u"PnlBottom", S(43));
    auto *BottomLay = new QHBoxLayout(PnlBottom);
    BottomLay->setContentsMargins(S(12), S(9), S(12), S(9));
    BottomLay->setSpacing(S(7));
    ActMakeDirAction = new QAction(Txt(u"ActMakeDir"), this);
    ActMakeDirAction->setObjectName(u"ActMakeDir"_s);
    connect(ActMakeDirAction, &QAction::triggered, this, &TFrmDirectorySelect::ActMakeDir);
    BtnNewFolder = new QPushButton(ActMakeDirAction->text(), PnlBottom);
    BtnNewFolder->setObjectName(u"BtnNewFolder"_s);
    BtnNewFolder->setAutoDefault(false);
    BtnNewFolder->setMinimumWidth(S(113));
    connect(BtnNewFolder, &QPushButton::clicked, ActMakeDirAction, &QAction::trigger);
    BtnOK = new QPushButton(Txt(u"ActOK"), PnlBottom);
    BtnOK->setObjectName(u"BtnOK"_s);
    BtnOK->setDefault(true);
    BtnOK->setMinimumWidth(S(85));
    connect(BtnOK, &QPushButton::clicked, this, &TFrmDirectorySelect::ActOK);
    BtnCancel = new QPushButton(Txt(u"BtnCancel"), PnlBottom);
    BtnCancel->setObjectName(u"BtnCancel"_s);
    BtnCancel->setAutoDefault(false);
    BtnCancel->setMinimumWidth(S(85));
    // Cancel ends with 2 rather than calling reject; SelectFolder treats every result other than 1
    // as a cancel.
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });
    BottomLay->addWidget(BtnNewFolder);
    BottomLay->addStretch(1);
    BottomLay->addWidget(BtnOK);
    BottomLay->addWidget(BtnCancel);
    Main->addWidget(PnlBottom);

    // Every change of the current tree item, whether by mouse, key or SelectPath, updates the path
    // field and the file list.
    connect(TrvDir->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFrmDirectorySelect::TreeChanged);
    connect(TrvDir, &QTreeView::doubleClicked, this, &TFrmDirectorySelect::TreeDoubleClick);
    // The model reads folders in the background. DirectoryLoaded uses each load to re-centre a
    // selection whose rows were still missing.
    connect(FDirModel, &QFileSystemModel::directoryLoaded, this, &TFrmDirectorySelect::DirectoryLoaded);
    // The tree, its viewport and the path field are filtered for user input; see eventFilter.
    TrvDir->installEventFilter(this);
    TrvDir->viewport()->installEventFilter(this);
    EdtPath->installEventFilter(this);
    // textEdited fires only for user edits, not for the setText in TreeChanged, so FPathTyped
    // marks a path the user typed.
    connect(EdtPath, &QLineEdit::textEdited, this, [this] { FPathTyped = true; });

    auto *F5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(F5, &QShortcut::activated, this, &TFrmDirectorySelect::Refresh);
    // F6, F8 and Alt+E each move the focus to the path field.
    for (const QKeySequence &Key : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::Key_F8), QKeySequence(Qt::ALT | Qt::Key_E)}) {
        auto *Sc = new QShortcut(Key, this);
        connect(Sc, &QShortcut::activated, this, [this] { EdtPath->setFocus(); });
    }
}

QString TFrmDirectorySelect::TreePath() const
{
    // Empty while no tree item is current.
    const QModelIndex Index = TrvDir->currentIndex();
    return Index.isValid() ? FDirModel->filePath(Index) : QString();
}

void TFrmDirectorySelect::SelectPath(const QString &Path)
{
    // If the model cannot resolve the path, the index is invalid and the current item stays as it
    // was.
    const QModelIndex Index = FDirModel->index(QDir::cleanPath(Path));
    if (!Index.isValid())
        return;
    TrvDir->setCurrentIndex(Index);
    // The rows above the selection may not exist yet, so it is marked to be centred again as
    // folders load and when the dialog is shown.
    FScrollPending = true;
    ScrollToSelection();
}

void TFrmDirectorySelect::ScrollToSelection()
{
    const QModelIndex Index = TrvDir->currentIndex();
    if (Index.isValid())
        TrvDir->scrollTo(Index, QAbstractItemView::PositionAtCenter);
}

void TFrmDirectorySelect::DirectoryLoaded(const QString &Folder)
{
    // Once the user has clicked, typed or scrolled in the tree, folder loads no longer move the
    // view.
    if (!FScrollPending)
        return;
    const QString Selected = TreePath();
    // Re-centres when the loaded folder is the selected one, one of its ancestors, or the file
    // system root. WithSlash keeps "/home/a" from counting as an ancestor of "/home/ab".
    if (Selected == Folder || Selected.startsWith(WithSlash(Folder)) || Folder == QDir::rootPath())
        ScrollToSelection();
}

void TFrmDirectorySelect::TreeChanged()
{
    const QString Path = TreePath();
    EdtPath->setText(Path);
    // setRootPath returns the index of Path in the file model, and that index becomes the root of
    // the list.
    LvwFiles->setRootIndex(FFileModel->setRootPath(Path));
}

void TFrmDirectorySelect::TreeDoubleClick()
{
    const QString Path = TreePath();
    if (Path.isEmpty())
        return;
    // Lists subfolders using the same hidden-entry setting as the tree.
    QDirIterator Sub(Path, QDir::AllDirs | QDir::NoDotAndDotDot | (FShowHidden ? QDir::Hidden : QDir::Filters()));
    // A double click on a folder with no subfolders goes on to ActOK; otherwise the double click
    // only expands or collapses the folder.
    if (!Sub.hasNext())
        ActOK();
}

void TFrmDirectorySelect::Refresh()
{
    const QString Path = TreePath();
    // The file model is pointed at the empty root first and then at Path again, while the tree
    // re-selects Path with a pending scroll.
    FFileModel->setRootPath(QString());
    SelectPath(Path);
    LvwFiles->setRootIndex(FFileModel->setRootPath(Path));
}

void TFrmDirectorySelect::ActOK()
{
    // A path typed since the field last gained or lost focus is handled first, and OK then moves
    // the tree there instead of closing.
    if (FPathTyped) {
        FPathTyped = false;
        const QString Typed = EdtPath->text().trimmed();
        // A relative name is taken inside the folder selected in the tree.
        const QString Full = QDir(TreePath().isEmpty() ? QDir::rootPath() : TreePath()).absoluteFilePath(Typed);
        if (!Typed.isEmpty() && QFileInfo(Full).isDir()) {
            SelectPath(Full);
            // Expands the folder just reached so that its subfolders show.
            TrvDir->expand(TrvDir->currentIndex());
            TrvDir->setFocus();
        } else {
            // The typed text is put into the IDS_7 message, and the dialog stays open.
            MsgBox2(Txt(u"IDS_6"), FillPlaceholder(Txt(u"IDS_7"), Typed) + u"\r\n\r\n"_s + Txt(u"IDS_8"),
                    mbIconWarning, this);
        }
        return;
    }
    // Closes with 1 only when the current tree item is an existing folder; otherwise it warns and
    // gives the focus back to the tree.
    if (!TreePath().isEmpty() && QFileInfo(TreePath()).isDir()) {
        done(1);
        return;
    }
    MsgBox2(Txt(u"IDS_0"), Txt(u"IDS_10"), mbIconWarning, this);
    TrvDir->setFocus();
}

void TFrmDirectorySelect::ActMakeDir()
{
    const QString Parent = TreePath();
    // A new folder needs a selected parent that exists as a folder.
    if (Parent.isEmpty() || !QFileInfo(Parent).isDir()) {
        MsgBox2(Txt(u"IDS_0"), Txt(u"IDS_1") + u' ' + Txt(u"IDS_2"), mbIconWarning, this);
        TrvDir->setFocus();
        return;
    }
    QString Name;
    // Name is passed back into each round, and the loop ends only on success or when QueryText
    // returns false. The 259 is passed on as it stands.
    while (TFrmQueryValue::QueryText(Txt(u"IDS_3") + u':', 259, Name)) {
        const QString NewDir = WithSlash(Parent) + Name;
        // mkdir also fails when the folder already exists, so a duplicate gets the same warning as
        // an invalid name.
        if (IsSingleName(Name) && QDir().mkdir(NewDir)) {
            TrvDir->update();
            // Lets pending events run before SelectPath asks the model for the new folder's index.
            QCoreApplication::processEvents();
            SelectPath(NewDir);
            TrvDir->setFocus();
            return;
        }
        MsgBox(Txt(u"IDS_4") + u' ' + Txt(u"IDS_5"), mbIconWarning, this);
    }
}

void TFrmDirectorySelect::ActUpOneLevel()
{
    // At a top-level item the parent is invalid, and nothing changes.
    const QModelIndex Parent = TrvDir->currentIndex().parent();
    if (Parent.isValid())
        TrvDir->setCurrentIndex(Parent);
}

void TFrmDirectorySelect::showEvent(QShowEvent *Event)
{
    // Restores the saved geometry first. Activating the layout then sizes the splitter, so the
    // split below uses the final width.
    RestoreFormState(this);
    if (layout())
        layout()->activate();
    const int Half = Splitter->width() / 2;
    // Splits evenly: a 404-pixel splitter with a 4-pixel handle gives 202 and 404 - 202 - 4 = 198.
    Splitter->setSizes({Half, Splitter->width() - Half - Splitter->handleWidth()});
    // Runs after the even split, so the tree width it restores takes precedence.
    RestoreControlWidth(TrvDir);
    QDialog::showEvent(Event);
    // Only now has the tree its final height to centre the selection in.
    if (FScrollPending)
        QTimer::singleShot(0, this, &TFrmDirectorySelect::ScrollToSelection);
}

void TFrmDirectorySelect::hideEvent(QHideEvent *Event)
{
    // Saved on hide, as the counterpart of the restore in showEvent.
    SaveFormState(this);
    SaveControlWidth(TrvDir);
    QDialog::hideEvent(Event);
}

bool TFrmDirectorySelect::eventFilter(QObject *Watched, QEvent *Event)
{
    // Entering or leaving the path field drops a pending typed path, so OK then uses the tree's
    // selection.
    if (Watched == EdtPath && (Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut))
        FPathTyped = false;
    // Any click, key press or wheel turn in the tree ends the automatic re-centring.
    if ((Watched == TrvDir || Watched == TrvDir->viewport()) &&
        (Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::KeyPress ||
         Event->type() == QEvent::Wheel))
        FScrollPending = false;
    return QDialog::eventFilter(Watched, Event);
}

bool SelectFolder(QString &Path, bool AllowMakeDir, const QString &Caption, bool ShowHidden, QWidget *Owner)
{
    TFrmDirectorySelect Form(Owner, ShowHidden);
    // The up button shows only its icon.
    Form.BtnUpOneLevel->setText(QString());
    Form.ActMakeDirAction->setVisible(AllowMakeDir);
    Form.ActMakeDirAction->setEnabled(AllowMakeDir);
    Form.BtnNewFolder->setVisible(AllowMakeDir);
    // An existing start folder is selected by its absolute path; any other Path leaves the tree
    // without a selection.
    if (!Path.isEmpty() && QFileInfo(Path).isDir())
        Form.SelectPath(QFileInfo(Path).absoluteFilePath());
    if (Form.TreePath().isEmpty()) {
        // The computer's first node is the file system root; asking for it by path
        // creates it even before the model has read anything.
        Form.TrvDir->expand(Form.FDirModel->index(QDir::rootPath()));
    }
    if (!Caption.isEmpty())
        Form.LblCaption->setText(Caption);
    Form.TrvDir->setFocus();
    // Any result other than 1, whether from Cancel or from closing the window, leaves Path
    // unchanged.
    if (Form.exec() != 1)
        return false;
    // The returned path always ends in "/".
    Path = WithSlash(Form.TreePath());
    return true;
}
