/*
 * Connects the main window's actions, buttons and lists to its own handlers and to the sync
 * engine, and keeps the window in step with the engine. Every command that starts an operation
 * goes through StartCommand, which refuses while a transfer runs or no profile is loaded, then
 * re-enables the controls and posts a run summary. FormShow and FormHide run once for each
 * non-spontaneous show and hide, and FormHide also runs from the destructor if the window is still
 * shown. They load the profile list, the last profile and the log toggles from IniSettings, and
 * write the window state and current profile back. EnableControls derives the enabled state of
 * every command from the running flag, the current profile, the selected rows and FStats.
 */
#include "Main.h"

#include "About.h"
#include "FtpProfile.h"
#include "HelpViewer.h"
#include "KtxFiles.h"
#include "KtxMisc.h"
#include "KtxSettings.h"
#include "KtxSettingsStores.h"
#include "KtxVCL.h"
#include "MemoLogger.h"
#include "PasswordForm.h"
#include "VrcGrid.h"
#include "VrcProgress.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Keys passed to IniSettings; EntryLastProfile holds the name of the profile that was current at
// the last FormHide.
const QString EntryLastProfile = u"*Global*\rLast Profile"_s;
const QString EntryFileLog = u"*Global*\rFile Log\r0"_s;
const QString EntryLogLocalDirs = u"*Global*\rLog Local Dirs\r1"_s;

} // namespace

// ConnectCommands must come after the create calls because it dereferences the actions and
// controls they set, including View's selection model.
TFrmMain::TFrmMain(QWidget *Parent) : QMainWindow(Parent), FEngine(*this)
{
    CreateActions();
    CreateControls();
    CreateMenus();
    ConnectCommands();
    // Default dialog and prompt; tests or start-up code may assign other callables to these public
    // members after construction.
    ProfileDialog = [](THomeProfile &Profile) { return TFrmProfile::Execute(Profile); };
    PasswordPrompt = [](const QString &ProfileName) { return TFrmPassword::Execute(ProfileName); };
}

TFrmMain::~TFrmMain()
{
    // A window destroyed while shown gets no hide event; its state is saved all the same.
    if (FShown) {
        // Clearing FShown first means a hide event arriving later finds it false and does not run
        // FormHide a second time.
        FShown = false;
        FormHide();
    }
}

void TFrmMain::ConnectCommands()
{
    // One set of three connections per file action; the lambdas capture the converted action by
    // value, so each action keeps its own.
    for (int I = 0; I < FileActionCount; ++I) {
        const auto A = static_cast<TFileAction>(I);
        connect(ActSetAction[I], &QAction::triggered, this, [this, A] { SetFileActions(A); });
        connect(ActSelectAll[I], &QAction::triggered, this, [this, A] { SelectAllWithAction(A, true); });
        connect(ActDeselectAll[I], &QAction::triggered, this, [this, A] { SelectAllWithAction(A, false); });
    }
    connect(ActSelectAllEqualSized, &QAction::triggered, this, &TFrmMain::SelectAllEqualSized);
    connect(MnuSelectAllRows, &QAction::triggered, this, &TFrmMain::SelectAll);
    connect(MnuDeselectAllRows, &QAction::triggered, this, &TFrmMain::DeselectAll);

    connect(ActProfileNew, &QAction::triggered, this, &TFrmMain::ProfileNew);
    connect(ActProfileCopy, &QAction::triggered, this, &TFrmMain::ProfileCopy);
    connect(ActProfileEdit, &QAction::triggered, this, &TFrmMain::ProfileEdit);
    connect(ActProfileDelete, &QAction::triggered, this, &TFrmMain::ProfileDelete);
    connect(ActProfileForgetRecord, &QAction::triggered, this, &TFrmMain::ProfileForgetRecord);
    // The buttons trigger the actions rather than calling the handlers, so a disabled action makes
    // its button click do nothing as well.
    connect(BtnNewProfile, &QPushButton::clicked, ActProfileNew, &QAction::trigger);
    connect(BtnEditProfile, &QPushButton::clicked, ActProfileEdit, &QAction::trigger);
    connect(LstProfiles, &QListWidget::currentRowChanged, this, &TFrmMain::ProfileListChanged);
    connect(LstProfiles, &QListWidget::itemDoubleClicked, ActProfileEdit, &QAction::trigger);
    // The context menu position arrives in viewport coordinates and is mapped to screen
    // coordinates for popup.
    connect(LstProfiles, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &P) { MnuProfiles->popup(LstProfiles->viewport()->mapToGlobal(P)); });

    connect(ActCopyLocalFilename, &QAction::triggered, this, [this] { CopyFilename(false); });
    connect(ActCopyRemoteFilename, &QAction::triggered, this, [this] { CopyFilename(true); });
    connect(ActExploreLocalFile, &QAction::triggered, this, &TFrmMain::ExploreLocalFile);
    connect(View, &QAbstractItemView::doubleClicked, this, &TFrmMain::OpenFocusedFile);
    connect(View, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &P) { MnuList->popup(View->viewport()->mapToGlobal(P)); });
    // Any change of selection or focus recomputes the enabled state, because the set-action and
    // copy-filename commands depend on the selected row count.
    connect(View->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFrmMain::EnableControls);
    connect(View->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFrmMain::EnableControls);
    // The model is reset on every refill, which replaces nothing but the rows;
    // the selection model stays the same object.
    connect(View->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFrmMain::ViewColumnHeaderClick);
    // Does nothing until a profile is loaded.
    connect(LblLocalRoot, &TClickLabel::clicked, this, [this] {
        if (const THomeProfile *P = FEngine.CurProfile())
            ExploreFolder(P->LocalRoot);
    });
    connect(ImgLogo, &TClickLabel::clicked, this, [this] { TFrmAbout::Execute(this); });

    connect(ActClearLog, &QAction::triggered, this, &TFrmMain::ClearLog);
    connect(ActFileLog, &QAction::toggled, this, &TFrmMain::ToggleFileLog);
    connect(ActLogLocalDirs, &QAction::toggled, this, &TFrmMain::ToggleLogLocalDirs);

    connect(ActCompare, &QAction::triggered, this, [this] { StartCommand([this] { FEngine.DoComparison(false); }); });
    // Only the automatic comparison passes true, which lets ShowRunSummary report even when no run
    // started.
    connect(ActAutomagic, &QAction::triggered, this,
            [this] { StartCommand([this] { FEngine.DoComparison(true); }, true); });
    connect(ActStart, &QAction::triggered, this, [this] { StartCommand([this] { FEngine.DoIt(acNone, true); }); });
    connect(ActStartPumpOnly, &QAction::triggered, this,
            [this] { StartCommand([this] { FEngine.DoIt(acPump, true); }); });
    connect(ActStartSuckOnly, &QAction::triggered, this,
            [this] { StartCommand([this] { FEngine.DoIt(acSuck, true); }); });
    connect(BtnGetDir, &QPushButton::clicked, ActCompare, &QAction::trigger);
    connect(BtnGo, &QPushButton::clicked, ActStart, &QAction::trigger);
    connect(BtnPumpOnly, &QPushButton::clicked, ActStartPumpOnly, &QAction::trigger);
    connect(BtnSuckOnly, &QPushButton::clicked, ActStartSuckOnly, &QAction::trigger);
    connect(BtnCancelTransfer, &QPushButton::clicked, this, &TFrmMain::CancelTransfer);

    // Exit goes through close so that closeEvent can refuse it during a transfer.
    connect(MnuExit, &QAction::triggered, this, &QWidget::close);
    connect(MnuHelp, &QAction::triggered, this, [this] { ShowHelpWindow(HelpFile, this); });
    connect(MnuAbout, &QAction::triggered, this, [this] { TFrmAbout::Execute(this); });
}

// A command pumped in from the event loop during an operation must not start
// another one: the actions are disabled then, and this check holds even when a
// key arrives before the disabled state has reached the action.
void TFrmMain::StartCommand(const std::function<void()> &Command, bool Automatic)
{
    if (FEngine.TransferRunning() || !FEngine.CurProfile())
        return;
    // The command returns when its operation is over. EnableControls then sees the running flag
    // drop and can refresh the statistics before the summary reads FStats.
    Command();
    EnableControls();
    ShowRunSummary(Automatic);
}

void TFrmMain::ShowRunSummary(bool Automatic)
{
    // F9 with nothing to run says so too: it may have left conflicts.
    const TSyncEngine::TRunOutcome &Run = FEngine.LastRun();
    // If nothing started, this reports only after a successful automatic comparison. In that case
    // the label shows "nichts zu tun" followed by any open conflicts.
    if (!Run.Started && !(Automatic && FEngine.LastCompareOk()))
        return;
    // Counts every node in the list whose TransferResult reads OK.
    qint64 Done = 0;
    for (const TFileNode *Node : FileList().Nodes<TFileNode>())
        if (Node->TransferResult == u"OK"_s)
            ++Done;
    const QLocale Locale;
    QStringList Parts;
    // For example, 12 done, 1 error, 2 conflicts and a cancel read "Fertig: 12 erledigt, 1 Fehler,
    // 2 Konflikte offen, abgebrochen".
    Parts << (Run.Started ? Locale.toString(Done) + u" erledigt"_s : u"nichts zu tun"_s);
    if (Run.Errors > 0)
        Parts << Locale.toString(Run.Errors) + u" Fehler"_s;
    if (FStats.Conflicts > 0)
        Parts << Locale.toString(FStats.Conflicts) + (FStats.Conflicts == 1 ? u" Konflikt offen"_s
                                                                             : u" Konflikte offen"_s);
    if (Run.Cancelled)
        Parts << u"abgebrochen"_s;
    // A lost connection adds no text but still turns the label red. Green requires no errors, no
    // conflicts, no cancel and no lost connection.
    const bool Clean = Run.Errors == 0 && FStats.Conflicts == 0 && !Run.Cancelled && !Run.ConnectionLost;
    LblCurFilename->setText(u"Fertig: "_s + Parts.join(u", "_s));
    // The tooltip repeats the text so that it can be read in full when the label is narrower than
    // the text.
    LblCurFilename->setToolTip(LblCurFilename->text());
    LblCurFilename->setStyleSheet(Clean ? u"color: darkgreen;"_s : u"color: #b00020;"_s);
}

void TFrmMain::CancelTransfer()
{
    // The request is logged first and then handed to the engine, which decides when the operation
    // stops.
    MmoLog->appendPlainText(u"ABBRUCH ANGEFORDERT"_s);
    FEngine.RequestCancel();
}

void TFrmMain::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only programmatic shows reach FormShow, and FShown limits each show and hide pair
    // to one call.
    if (!Event->spontaneous() && !FShown) {
        FShown = true;
        FormShow();
    }
}

void TFrmMain::hideEvent(QHideEvent *Event)
{
    // FormHide runs before the base handler, while the window still has its shown geometry.
    if (!Event->spontaneous() && FShown) {
        FShown = false;
        FormHide();
    }
    QMainWindow::hideEvent(Event);
}

void TFrmMain::closeEvent(QCloseEvent *Event)
{
    // Closing in the middle of an operation would free what it works on; the
    // user presses "Abbruch" first.
    if (FEngine.TransferRunning())
        Event->ignore();
    else
        QMainWindow::closeEvent(Event);
}

void TFrmMain::FormShow()
{
    // Resets progress, statistics and log so that a window shown again starts blank.
    PrgCurrent->SetProgress(0);
    PrgAll->SetProgress(0);
    FEngine.ClearProgress();
    ClearProgress();
    ClearStats();
    MmoLog->clear();
    SetTitle(AppNameVersion());

    HelpFile = HelpFilePath();
    // Help is enabled only if the help file exists at the moment the window is shown.
    MnuHelp->setEnabled(QFileInfo::exists(HelpFile));

    QStringList Names;
    // Without IniSettings the list stays empty and no profile is loaded.
    if (IniSettings)
        ReadProfileNames(Names);
    // While FFilling is set, the list's row-change signals come from this code rather than from
    // the user.
    FFilling = true;
    LstProfiles->clear();
    for (const QString &Name : Names)
        AddProfileEntry(Name);
    // The engine's profile is dropped first, so it never keeps a profile that may be absent from
    // the new list.
    FEngine.SetProfile(nullptr);
    if (LstProfiles->count() > 0) {
        const QString Last = IniSettings ? IniSettings->RdString(EntryLastProfile) : QString();
        // Row 0 is the default when the saved name is empty or not found; with duplicate names the
        // last match wins.
        int Row = 0;
        for (int I = 0; I < LstProfiles->count(); ++I)
            if (LstProfiles->item(I)->text() == Last)
                Row = I;
        LstProfiles->setCurrentRow(Row);
        // A new THomeProfile is built from the chosen row's name and ownership passes to the
        // engine.
        FEngine.SetProfile(std::make_unique<THomeProfile>(LstProfiles->item(Row)->text()));
    }
    FFilling = false;
    DisplayProfile();

    // With no saved state to restore, the window is fitted to the screen instead.
    if (!RestoreFormState(this))
        FitFirstStartToScreen();
    RestoreControlHeight(PnlTop);

    {
        // Signals are blocked so that restoring the check states does not write them straight back
        // through the toggle handlers. Without settings the file log is off and local-dir logging
        // is on.
        const QSignalBlocker B1(ActFileLog), B2(ActLogLocalDirs);
        ActFileLog->setChecked(IniSettings && IniSettings->RdBoolean(EntryFileLog));
        ActLogLocalDirs->setChecked(!IniSettings || IniSettings->RdBoolean(EntryLogLocalDirs));
    }
    // The grid starts empty; rows appear only after the engine displays a file list.
    View->SetRows(0);
    EnableControls();
}

void TFrmMain::FitFirstStartToScreen()
{
    // The design's first size is taller than a netbook's screen.
    const QScreen *Screen = screen();
    if (!Screen)
        return;
    const QRect Area = Screen->availableGeometry();
    // Leaves a 40 px horizontal and 60 px vertical margin. For example, a 1366×728 available area
    // gives 1326×668, so a 1400×900 window becomes 1326×668 unless the minimum size hint is
    // larger. It then moves to 20,20 relative to the area: centred horizontally and a third of the
    // leftover height from the top.
    const QSize Room(Area.width() - 40, Area.height() - 60);
    if (width() <= Room.width() && height() <= Room.height())
        return;
    resize(std::max(minimumSizeHint().width(), std::min(width(), Room.width())),
           std::max(minimumSizeHint().height(), std::min(height(), Room.height())));
    move(Area.left() + (Area.width() - width()) / 2, Area.top() + (Area.height() - height()) / 3);
}

void TFrmMain::FormHide()
{
    SaveFormState(this);
    SaveControlHeight(PnlTop);
    // Without a profile an empty name is stored, so the next FormShow falls back to row 0.
    if (IniSettings)
        IniSettings->WrString(EntryLastProfile, FEngine.CurProfile() ? FEngine.CurProfile()->Name : QString());
}

void TFrmMain::EnableControls()
{
    const bool Running = FEngine.TransferRunning();
    const bool HasProfile = FEngine.CurProfile() != nullptr;
    const int Rows = SelectedRowCount();

    // A run or comparison has just ended: the counts show what is left.
    if (FWasRunning && !Running)
        ShowStatistics(FEngine.Statistics());
    // Stored after the check, so the statistics are refreshed once for each change from running to
    // not running.
    FWasRunning = Running;

    // Profile commands are locked during a run; copy, edit, delete and forget also need a current
    // profile.
    ActProfileNew->setEnabled(!Running);
    BtnNewProfile->setEnabled(!Running);
    for (QAction *A : {ActProfileCopy, ActProfileEdit, ActProfileDelete, ActProfileForgetRecord})
        A->setEnabled(!Running && HasProfile);
    BtnEditProfile->setEnabled(!Running && HasProfile);
    LstProfiles->setEnabled(!Running);

    const bool CanCompare = !Running && HasProfile;
    for (QAction *A : {ActCompare, ActAutomagic})
        A->setEnabled(CanCompare);
    BtnGetDir->setEnabled(CanCompare);
    // Start and its halves only when the proposal holds work of their kind.
    const bool CanStart = CanCompare && FStats.Active() > 0;
    const bool CanPump = CanCompare && FStats.Count[acPump] > 0;
    const bool CanSuck = CanCompare && FStats.Count[acSuck] > 0;
    ActStart->setEnabled(CanStart);
    BtnGo->setEnabled(CanStart);
    ActStartPumpOnly->setEnabled(CanPump);
    BtnPumpOnly->setEnabled(CanPump);
    ActStartSuckOnly->setEnabled(CanSuck);
    BtnSuckOnly->setEnabled(CanSuck);
    // Setting actions requires at least one selected row as well as the comparison preconditions.
    for (QAction *A : ActSetAction)
        A->setEnabled(CanCompare && Rows > 0);
    MnuEdit->menuAction()->setEnabled(CanCompare);
    MnuPumping->menuAction()->setEnabled(CanCompare);
    // The empty grid says what to do next until the first comparison.
    if (FNoDataDefault.isNull())
        FNoDataDefault = View->NoDataText();
    View->SetNoDataText(!HasProfile ? u"Noch kein Profil. Legen Sie eines an mit \u201EProfil \u203A Neu\u2026\u201C."_s
                        : FEngine.LastCompareOk()
                            ? FNoDataDefault
                            : u"\u201EVergleich\u201C (F5) liest beide Seiten und schl\u00E4gt je Datei eine Aktion vor."_s);
    // Copying a filename acts on the focused row, so it is offered only when exactly one row is
    // selected.
    ActCopyLocalFilename->setEnabled(Rows == 1);
    ActCopyRemoteFilename->setEnabled(Rows == 1);

    BtnCancelTransfer->setEnabled(Running);
    // During a run focus moves to the cancel button, the only enabled command that stops the run.
    if (Running)
        BtnCancelTransfer->setFocus();
}

void TFrmMain::DisplayProfile()
{
    if (const THomeProfile *P = FEngine.CurProfile()) {
        LblLocalRoot->setText(P->LocalRoot);
        LblRemoteRoot->setText(P->RemoteRoot);
        LblFtp->setText(P->User + u" @ "_s + P->Server);
        // An FtpSecurity value at or beyond FtpSecurityCount shows the plain FTP caption instead
        // of indexing past the table.
        LblFtpType->setText(QString::fromUtf16(FtpSecurityCaptions[P->FtpSecurity < FtpSecurityCount ? P->FtpSecurity : fsFTP]));
        FCaption = AppNameVersion() + u" \u2013 "_s + P->Name;
    } else {
        LblLocalRoot->clear();
        LblRemoteRoot->clear();
        LblFtp->clear();
        LblFtpType->setText(u"FTP"_s);
        FCaption = AppNameVersion();
    }
    // UpdateCaption reads the FCaption just set.
    UpdateCaption();
    LblLocalRoot->setToolTip(LblLocalRoot->text());
    LblRemoteRoot->setToolTip(LblRemoteRoot->text());
    EnableControls();
}

bool TFrmMain::LogLocalDirs() const
{
    return ActLogLocalDirs->isChecked();
}

std::unique_ptr<TOperationLogger> TFrmMain::MakeLogger()
{
    // Each new operation starts with an empty log pane; the file-log toggle is passed to
    // BuildOperationLogger along with the pane logger.
    auto Pane = std::make_unique<TMemoLogger>(MmoLog, true, 50000);
    MmoLog->clear();
    return TSyncEngine::BuildOperationLogger(std::move(Pane), ActFileLog->isChecked());
}

void TFrmMain::ToggleFileLog(bool On)
{
    // Written at once; without settings the toggle lasts only for this session.
    if (IniSettings)
        IniSettings->WrBoolean(EntryFileLog, On);
}

void TFrmMain::ToggleLogLocalDirs(bool On)
{
    if (IniSettings)
        IniSettings->WrBoolean(EntryLogLocalDirs, On);
}

void TFrmMain::ApplicationEventsException(const QString &Message)
{
    MsgBox2(u"Fehler"_s, u"Es ist eine unbekannte Ausnahme-Situation aufgetreten:\r\n\r\n"_s + Message, mbIconWarning, this);
}

void TFrmMain::UpdateCaption()
{
    // Linux has no separate process title: during a run the percentage goes in
    // front of the window caption, where the task bar shows it.
    if (FProcessTitle.isEmpty() || FProcessTitle == AppNameVersion() || !FEngine.CurProfile())
        setWindowTitle(FCaption);
    else
        setWindowTitle(FProcessTitle + u" \u2013 "_s + FEngine.CurProfile()->Name);
}
