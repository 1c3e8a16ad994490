#pragma once

#include <QDialog>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;
class QAction;

// Lets the user pick a folder. True when a folder was confirmed; Path then holds it
// with a trailing "/". Otherwise Path is unchanged.
bool SelectFolder(QString &Path, bool AllowMakeDir, const QString &Caption, bool ShowHidden, QWidget *Owner);

// The folder dialog: folder tree left, the selected folder's files right, a path
// field, up one level and a new-folder command. Placement and tree width persist.
class TFrmDirectorySelect : public QDialog {
    Q_OBJECT
public:
    TFrmDirectorySelect(QWidget *Owner, bool ShowHidden);

    QTreeView *Tree() const { return TrvDir; }
    QTreeView *FileList() const { return LvwFiles; }

    // The selected folder of the tree (no trailing "/"), empty without selection.
    QString TreePath() const;
    void SelectPath(const QString &Path);
    void ActOK();
    void ActMakeDir();
    void ActUpOneLevel();

protected:
    void showEvent(QShowEvent *Event) override;
    void hideEvent(QHideEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    friend bool SelectFolder(QString &, bool, const QString &, bool, QWidget *);
    void TreeChanged();
    void TreeDoubleClick();
    void Refresh();
    void DirectoryLoaded(const QString &Folder);
    void ScrollToSelection();

    bool FPathTyped = false;
    // The tree is still to bring the selected folder into view: its parents
    // are read in the background, and each one read moves the rows. Ends
    // with the user's first click, key or wheel in the tree.
    bool FScrollPending = false;
    bool FShowHidden = false;
    QFileSystemModel *FDirModel;
    QFileSystemModel *FFileModel;
    QLabel *LblCaption;
    QLineEdit *EdtPath;
    QToolButton *BtnUpOneLevel;
    QSplitter *Splitter;
    QTreeView *TrvDir;
    QTreeView *LvwFiles;
    QPushButton *BtnNewFolder;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
    QAction *ActMakeDirAction;
};
