#pragma once

#include "SyncEngine.h"
#include "SyncView.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QWidget;
class TClickLabel;
class TDateFormatter;
class TVrcGridTableView;
class TVrcProgress;

// Grid columns in display order.
enum TGridColumn { ColStatus, ColFilename, ColDateLocal, ColSizeLocal, ColDateRemote, ColSizeRemote,
                   ColAction, ColResult, ColNode, GridColumnCount };

// The main window: profile strip, file grid, action buttons, statistics,
// progress and log pane. It owns the engine and is its view; every engine
// operation runs in the engine, the window only shows and commands.
//
// While Engine().TransferRunning() is set the window refuses to close and
// EnableControls keeps every command disabled that would start another
// operation or change the profile; the header does not re-sort.
class TFrmMain : public QMainWindow, public TSyncView {
    Q_OBJECT
public:
    explicit TFrmMain(QWidget *Parent = nullptr);
    ~TFrmMain() override;

    TSyncEngine &Engine() { return FEngine; }
    const TFileList &FileList() const { return FEngine.FileList(); }

    // The profile dialog and the password prompt; replaceable so that tests
    // and the start-up can choose the implementation.
    std::function<bool(THomeProfile &Profile)> ProfileDialog;
    std::function<QString(const QString &ProfileName)> PasswordPrompt;

    void FormShow();
    void FormHide();
    void EnableControls() override;
    void DisplayProfile();
    void DisplayFileList(bool OptimizeColumnWidths) override;
    void SetFileActions(TFileAction Action);
    void ViewColumnHeaderClick(int Column);
    int SortColIndex() const { return FSortColIndex; }
    // The node shown in Row, or none.
    const TFileNode *RowNode(int Row) const;
    void ApplicationEventsException(const QString &Message);

    // Profile commands (the exact flows of the window's profile commands).
    void ProfileNew();
    void ProfileCopy();
    void ProfileEdit();
    void ProfileDelete();
    void ProfileForgetRecord();
    void SelectProfile(const QString &Name);

    // Selection commands.
    void SelectAll();
    void DeselectAll();
    void SelectAllWithAction(TFileAction Action, bool Select);
    void SelectAllEqualSized();
    int SelectedRowCount() const;

    // Controls, named as in the design, for the start-up code and tests.
    QListWidget *LstProfiles = nullptr;
    TVrcGridTableView *View = nullptr;
    QPlainTextEdit *MmoLog = nullptr;
    QWidget *PnlTop = nullptr;
    QWidget *PnlBottom = nullptr;
    QSplitter *SplTop = nullptr;
    TClickLabel *ImgLogo = nullptr;
    QPushButton *BtnNewProfile = nullptr, *BtnEditProfile = nullptr, *BtnGetDir = nullptr;
    QPushButton *BtnGo = nullptr, *BtnPumpOnly = nullptr, *BtnSuckOnly = nullptr, *BtnCancelTransfer = nullptr;
    TClickLabel *LblLocalRoot = nullptr;
    QLabel *LblRemoteRoot = nullptr, *LblFtp = nullptr, *LblFtpType = nullptr, *LblTimeSlip = nullptr;
    QLabel *LblCurFilename = nullptr, *LblBytesXferred = nullptr, *LblTimeElapsed = nullptr, *LblSpeed = nullptr;
    QLabel *LblFileCount = nullptr, *LblTimeLeft = nullptr; // "Datei 12 von 2001", time left
    TVrcProgress *PrgCurrent = nullptr, *PrgAll = nullptr;
    // Statistics labels: per action count and bytes, then the totals.
    std::array<QLabel *, FileActionCount> LblFilesAction{};
    std::array<QLabel *, FileActionCount> LblFilesActionBytes{};
    QLabel *LblFilesLocal = nullptr, *LblBytesLocal = nullptr, *LblFilesRemote = nullptr,
           *LblBytesRemote = nullptr, *LblFiles = nullptr, *LblConflicts = nullptr;

    // Commands.
    std::array<QAction *, FileActionCount> ActSetAction{};      // ActNoAction, ActPump, ... by TFileAction
    std::array<QAction *, FileActionCount> ActSelectAll{};      // ActSelectAllNoAction, ActSelectAllPump, ...
    std::array<QAction *, FileActionCount> ActDeselectAll{};
    QAction *ActSelectAllEqualSized = nullptr;
    QAction *ActProfileNew = nullptr, *ActProfileEdit = nullptr, *ActProfileDelete = nullptr,
            *ActProfileCopy = nullptr, *ActProfileForgetRecord = nullptr;
    QAction *ActCopyLocalFilename = nullptr, *ActCopyRemoteFilename = nullptr, *ActExploreLocalFile = nullptr;
    QAction *ActFileLog = nullptr, *ActClearLog = nullptr, *ActLogLocalDirs = nullptr;
    QAction *ActCompare = nullptr, *ActAutomagic = nullptr, *ActStart = nullptr, *ActStartPumpOnly = nullptr,
            *ActStartSuckOnly = nullptr;
    QAction *MnuSelectAllRows = nullptr, *MnuDeselectAllRows = nullptr, *MnuExit = nullptr, *MnuHelp = nullptr,
            *MnuAbout = nullptr;
    QMenu *MnuEdit = nullptr, *MnuPumping = nullptr, *MnuList = nullptr, *MnuProfiles = nullptr;

    QString HelpFile;
    QString ProcessTitle() const { return FProcessTitle; }

    // TSyncView
    bool LogLocalDirs() const override;
    std::unique_ptr<TOperationLogger> MakeLogger() override;
    void Notify(TNoticeKind Kind, const QString &Headline, const QString &Text) override;
    bool ConfirmMassDeletion(const QString &Counts) override;
    bool ConfirmEmptiedSide(const QString &Why) override;
    QString AskPassword(const QString &ProfileName) override;
    bool AcceptCertificate(const TCertificateInfo &Info) override;
    bool AcceptHostKey(const THostKeyInfo &Info) override;
    void ProcessEvents() override;
    void ClearLog() override;
    void ShowCurrentFilename(const QString &Text) override;
    void ShowTimeSlip(const QString &Text) override;
    void ShowProgress(const TProgressFigures &Figures) override;
    void ClearProgress() override;
    void ShowEmptyFileList() override;
    void ClearTransferResults() override;
    void ShowTransferResult(int Row, const QString &Result) override;
    void FitResultColumn() override;
    void ShowStatistics(const TSyncStatistics &Stats) override;
    void ClearStats() override;
    void EditProfile() override { ProfileEdit(); }
    void SetTitle(const QString &Title) override;
    void Beep() override;

protected:
    void showEvent(QShowEvent *Event) override;
    void hideEvent(QHideEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateControls();
    QWidget *CreateTopPanel();
    QWidget *CreateBottomPanel();
    QWidget *CreateStatsGroup();
    QWidget *CreateProgressGroup();
    void CreateGrid();
    void CreateActions();
    void CreateMenus();
    void ConnectCommands();

    bool GridKeyPress(QKeyEvent *Event);
    bool ProfileListKeyPress(QKeyEvent *Event);
    void FillRow(int Row, const TFileNode *Node, TDateFormatter &Dates);
    void FillGrid(bool OptimizeColumnWidths);
    void ShowSortIndicator();
    void ProfileListChanged();
    void AddProfileEntry(const QString &Name);
    void RemoveProfileEntry(const QString &Name);
    bool RunProfileDialog(THomeProfile &Profile);
    void AddNewProfile(std::unique_ptr<THomeProfile> Profile);
    void CopyFilename(bool Remote);
    void ExploreLocalFile();
    void OpenFocusedFile();
    void StartCommand(const std::function<void()> &Command, bool Automatic = false);
    void CancelTransfer();
    void ToggleFileLog(bool On);
    void ToggleLogLocalDirs(bool On);
    void UpdateCaption();
    void FitFirstStartToScreen();
    // After F9, Start and its halves: done, errors and conflicts left, in the
    // progress group, where it stays until the next command.
    void ShowRunSummary(bool Automatic);

    TSyncEngine FEngine;
    int FSortColIndex = ColFilename;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder; // what the header shows
    bool FFilling = false;   // the profile list is being filled by code
    bool FShown = false;
    bool FWasRunning = false;  // at the last EnableControls
    TSyncStatistics FStats;    // what the statistics group shows
    QString FNoDataDefault;    // the grid's own empty text
    QString FCaption;       // AppNameVersion, with the profile's name
    QString FProcessTitle;  // AppNameVersion, or "42 % Veldrun" during a run
};
