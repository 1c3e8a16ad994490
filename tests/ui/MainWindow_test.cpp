/*
 * Unit tests of the main window that need no server. The fixture points the settings at a
 * temporary ini file, and helpers add file nodes straight to the engine, select whole rows and
 * send key events. Each test then drives DisplayFileList, ShowStatistics, EnableControls, actions
 * and key presses, and reads back control state, grid text, sort order, selection, window title
 * and the ini file. A TOperationInProgress on the engine makes it count as busy, and each test
 * ends it with End() before the window goes away. TearDown frees the settings and resets the
 * services, so every test starts from an empty ini file.
 */
#include "Main.h"

#include "KtxMisc.h"
#include "KtxSettingsStores.h"
#include "SyncRecord.h"
#include "SyncTestView.h"
#include "VrcGrid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QKeyEvent>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The title when no profile is current. With a profile, an en dash and the profile name follow.
const QString Caption = u"Veldrun 2.0.2"_s;

// Gives every test a fresh temporary directory that holds the config, home and ini file.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(u"config"_s)));
        qputenv("VELDRUN_HOME", QFile::encodeName(Dir.path()));
        SetAppInfo(u"Veldrun"_s, u"Veldrun"_s, u"2.0.2"_s, QString());
        // The settings are created in the temporary ini file that IniPath names, and IniText and
        // Sections read it back.
        CreateSettings(u"Software/Orvelle/Veldrun"_s, true, IniPath());
    }
    void TearDown() override
    {
        FreeSettings();
        ResetServices();
    }

    QString IniPath() const { return Dir.filePath(u"Veldrun.ini"_s); }
    // Returns an empty string when the file cannot be opened, for example before anything has been
    // written.
    QString IniText() const
    {
        QFile F(IniPath());
        return F.open(QIODevice::ReadOnly) ? QString::fromUtf8(F.readAll()) : QString();
    }
    // Profile sections in the file whose name equals Name ignoring case.
    int Sections(const QString &Name) const
    {
        // Matches a line that starts with "[*Profile* Name]". Name is escaped, so its characters
        // match literally. MultilineOption anchors ^ at every line, and CaseInsensitiveOption
        // makes "web" and "Web" sections both count.
        const QRegularExpression Re(u"^\\[\\*Profile\\* "_s + QRegularExpression::escape(Name) + u"\\]"_s,
                                    QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
        return static_cast<int>(IniText().count(Re));
    }
    // Writes a profile with fixed user and roots. Only the server can be changed, which gives the
    // label "anna @ ftp.example" when the default is used.
    static void SaveProfile(const QString &Name, const QString &Server = u"ftp.example"_s)
    {
        THomeProfile P;
        P.Name = Name;
        P.Server = Server;
        P.User = u"anna"_s;
        P.LocalRoot = u"/tmp/lokal"_s;
        P.RemoteRoot = u"/www"_s;
        P.SaveToFile();
    }
};

TFileNode *AddNode(TSyncEngine &Engine, const QString &Name, qint64 LocalSize, TDateTime LocalDate, qint64 RemoteSize,
                   TDateTime RemoteDate, TFileAction Action = acNone)
{
    // The remote name is set only when RemoteDate is above 0, so a RemoteDate of 0 means there is
    // no remote file. HasRemoteTime starts true, and callers clear it on the returned node when
    // needed.
    auto *N = new TFileNode;
    N->Filename = Name;
    N->FilenameRemote = RemoteDate > 0 ? Name : QString();
    N->LocalSize = LocalSize;
    N->LocalDate = LocalDate;
    N->RemoteSize = RemoteSize;
    N->RemoteDate = RemoteDate;
    N->HasRemoteTime = true;
    N->Action = Action;
    // The node goes to the engine through AddFile. It is also returned, so tests can change its
    // fields or compare it with RowNode later.
    AddFile(Engine, N);
    return N;
}

// Collects one column's text for every row, from top to bottom.
QStringList ColumnTexts(TFrmMain &Frm, int Col)
{
    QStringList Out;
    for (int R = 0; R < Frm.View->Rows(); ++R)
        Out << Frm.View->GetCell(R, Col).toString();
    return Out;
}

// Qt's test module is not linked into the test programs; a sent event is enough.
void KeyClick(QWidget *W, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier)
{
    // A press followed by a release, both sent straight to W, is one full key click.
    QKeyEvent Press(QEvent::KeyPress, Key, Mods);
    QApplication::sendEvent(W, &Press);
    QKeyEvent Release(QEvent::KeyRelease, Key, Mods);
    QApplication::sendEvent(W, &Release);
}

void SelectRows(TFrmMain &Frm, std::initializer_list<int> Rows)
{
    // Clears the selection first, then selects each listed row across all its columns. An empty
    // list leaves nothing selected.
    Frm.View->clearSelection();
    for (int R : Rows)
        Frm.View->selectionModel()->select(Frm.View->model()->index(R, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST_F(MainWindowTest, FirstStartWithoutSettingsFile)
{
    {
        TFrmMain Frm;
        Frm.show();
        EXPECT_EQ(Frm.LstProfiles->count(), 0);
        EXPECT_EQ(Frm.Engine().CurProfile(), nullptr);
        EXPECT_EQ(Frm.windowTitle(), Caption);
        for (QAction *A : {Frm.ActCompare, Frm.ActAutomagic, Frm.ActSetAction[acPump], Frm.ActSetAction[acNone]})
            EXPECT_FALSE(A->isEnabled()) << A->objectName().toStdString();
        for (QPushButton *B : {Frm.BtnGo, Frm.BtnPumpOnly, Frm.BtnSuckOnly, Frm.BtnGetDir})
            EXPECT_FALSE(B->isEnabled()) << B->objectName().toStdString();
        EXPECT_TRUE(Frm.ActProfileNew->isEnabled());
        for (QAction *A : {Frm.ActProfileEdit, Frm.ActProfileCopy, Frm.ActProfileDelete, Frm.ActStart})
            EXPECT_FALSE(A->isEnabled()) << "nothing to act on: " << A->objectName().toStdString();
        EXPECT_FALSE(Frm.BtnEditProfile->isEnabled());
        EXPECT_TRUE(Frm.View->NoDataText().contains(u"\u201EProfil \u203A Neu\u2026\u201C"_s))
            << Frm.View->NoDataText().toStdString();
        EXPECT_EQ(Frm.View->Rows(), 0);
        EXPECT_FALSE(Frm.ActFileLog->isChecked());
        EXPECT_TRUE(Frm.ActLogLocalDirs->isChecked());
        EXPECT_EQ(Frm.LblSpeed->text(), QString(QChar(0x2014)));
    }
    // The window is destroyed by now, and closing it has written the Last Profile key even though
    // no profile existed.
    EXPECT_TRUE(IniText().contains(u"Last Profile="_s)) << "closing writes the empty last profile";
}

TEST_F(MainWindowTest, RestoresLastProfileOrFallsBackToFirst)
{
    SaveProfile(u"beta"_s);
    SaveProfile(u"Alpha"_s);
    SaveProfile(u"gamma"_s);
    // In this key string a carriage return joins the section and the key name.
    IniSettings->WrString(u"*Global*\rLast Profile"_s, u"gamma"_s);
    {
        TFrmMain Frm;
        Frm.show();
        ASSERT_EQ(Frm.LstProfiles->count(), 3);
        // beta, Alpha and gamma are listed as Alpha, beta, gamma.
        EXPECT_EQ(Frm.LstProfiles->item(0)->text(), u"Alpha"_s) << "sorted without regard to case";
        ASSERT_NE(Frm.Engine().CurProfile(), nullptr);
        EXPECT_EQ(Frm.Engine().CurProfile()->Name, u"gamma"_s);
        EXPECT_EQ(Frm.windowTitle(), Caption + u" \u2013 gamma"_s);
        EXPECT_EQ(Frm.LblFtp->text(), u"anna @ ftp.example"_s);
        Frm.SelectProfile(u"beta"_s);
        EXPECT_EQ(Frm.Engine().CurProfile()->Name, u"beta"_s);
    }
    // Closing stores the profile picked last, beta, not the one restored at start.
    EXPECT_EQ(IniSettings->RdString(u"*Global*\rLast Profile"_s), u"beta"_s);

    // A name with no matching profile falls back to the first entry in the list, Alpha at row 0.
    IniSettings->WrString(u"*Global*\rLast Profile"_s, u"gone"_s);
    TFrmMain Frm;
    Frm.show();
    ASSERT_NE(Frm.Engine().CurProfile(), nullptr);
    EXPECT_EQ(Frm.Engine().CurProfile()->Name, u"Alpha"_s);
    EXPECT_EQ(Frm.LstProfiles->currentRow(), 0);
}

TEST_F(MainWindowTest, EnableControlsFollowsRunningProfileAndSelection)
{
    SaveProfile(u"p"_s);
    TFrmMain Frm;
    Frm.show();
    // Two upload nodes with no remote side, so nothing can be downloaded.
    AddNode(Frm.Engine(), u"a"_s, 1, 40000, 0, 0, acPump);
    AddNode(Frm.Engine(), u"b"_s, 1, 40000, 0, 0, acPump);
    Frm.DisplayFileList(false);
    Frm.ShowStatistics(Frm.Engine().Statistics());

    // Each case gives a state and the expected enablement. Compare also covers Automagic, Go,
    // Pump-only and the Edit and Pumping menus, and ProfileCmds covers New, the profile list and,
    // with a profile, Edit.
    struct Case {
        bool Running;
        bool Profile;
        std::initializer_list<int> Rows;
        bool Compare, SetAction, CopyName, ProfileCmds, Cancel;
    };
    // For example, the running case turns Compare and the profile commands off and Cancel on, but
    // copying a name still works with one row selected. Only the last case runs.
    const Case Cases[] = {
        {false, true, {}, true, false, false, true, false},
        {false, true, {0}, true, true, true, true, false},
        {false, true, {0, 1}, true, true, false, true, false},
        {false, false, {0}, false, false, true, true, false},
        {true, true, {0}, false, false, true, false, true},
    };
    std::unique_ptr<THomeProfile> Saved;
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << "running " << C.Running << " profile " << C.Profile << " rows "
                                        << C.Rows.size());
        // Only the no-profile case clears the profile. A clone is kept in Saved, and the next case
        // that wants a profile hands it back.
        if (!C.Profile && Frm.Engine().CurProfile()) {
            Saved.reset(THomeProfile::Clone(*Frm.Engine().CurProfile(), Frm.Engine().CurProfile()->Name));
            Frm.Engine().SetProfile(nullptr);
        }
        if (C.Profile && Saved)
            Frm.Engine().SetProfile(std::move(Saved));
        // Running lives only until the end of this iteration.
        std::optional<TOperationInProgress> Running;
        if (C.Running)
            Running.emplace(Frm.Engine());
        SelectRows(Frm, C.Rows);
        Frm.EnableControls();
        EXPECT_EQ(Frm.ActCompare->isEnabled(), C.Compare);
        EXPECT_EQ(Frm.ActAutomagic->isEnabled(), C.Compare);
        EXPECT_EQ(Frm.BtnGo->isEnabled(), C.Compare);
        EXPECT_EQ(Frm.BtnPumpOnly->isEnabled(), C.Compare);
        EXPECT_FALSE(Frm.BtnSuckOnly->isEnabled()) << "nothing to download";
        EXPECT_EQ(Frm.ActProfileEdit->isEnabled(), C.ProfileCmds && C.Profile);
        EXPECT_EQ(Frm.MnuEdit->menuAction()->isEnabled(), C.Compare);
        EXPECT_EQ(Frm.MnuPumping->menuAction()->isEnabled(), C.Compare);
        EXPECT_EQ(Frm.ActSetAction[acTimeSync]->isEnabled(), C.SetAction);
        EXPECT_EQ(Frm.ActCopyLocalFilename->isEnabled(), C.CopyName);
        EXPECT_EQ(Frm.ActCopyRemoteFilename->isEnabled(), C.CopyName);
        EXPECT_EQ(Frm.ActProfileNew->isEnabled(), C.ProfileCmds);
        EXPECT_EQ(Frm.LstProfiles->isEnabled(), C.ProfileCmds);
        EXPECT_EQ(Frm.BtnCancelTransfer->isEnabled(), C.Cancel);
    }

    // Nothing left to do: Start has nothing to act on.
    for (const TFileNode *Node : Frm.Engine().FileList().Nodes<TFileNode>())
        Frm.Engine().SetFileActions(std::span<const TFileNode *const>(&Node, 1), acNone);
    Frm.ShowStatistics(Frm.Engine().Statistics());
    Frm.EnableControls();
    EXPECT_TRUE(Frm.ActCompare->isEnabled());
    EXPECT_FALSE(Frm.ActStart->isEnabled());
    EXPECT_FALSE(Frm.BtnPumpOnly->isEnabled());

    // A running operation refuses the close request, silently.
    TOperationInProgress Running(Frm.Engine());
    // The close request is refused while the operation is open. The operation is ended afterwards,
    // before the window is destroyed.
    EXPECT_FALSE(Frm.close());
    EXPECT_TRUE(Frm.isVisible());
    Running.End();
}

TEST_F(MainWindowTest, HeaderClicksSortThroughFileListAndNotWhileRunning)
{
    SaveProfile(u"p"_s);
    TFrmMain Frm;
    Frm.show();
    AddNode(Frm.Engine(), u"b"_s, 300, 40000, 0, 0);
    AddNode(Frm.Engine(), u"a"_s, 100, 40000, 0, 0);
    AddNode(Frm.Engine(), u"c"_s, 200, 40000, 0, 0);
    Frm.DisplayFileList(false);

    // The first click on a column sorts it ascending, so the names read a, b, c.
    Frm.ViewColumnHeaderClick(ColFilename);
    EXPECT_EQ(ColumnTexts(Frm, ColFilename), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    Frm.ViewColumnHeaderClick(ColFilename);
    EXPECT_EQ(ColumnTexts(Frm, ColFilename), (QStringList{u"c"_s, u"b"_s, u"a"_s})) << "same column reverses";
    // A negative column index marks descending order.
    EXPECT_EQ(Frm.SortColIndex(), -ColFilename);
    EXPECT_EQ(Frm.View->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    Frm.ViewColumnHeaderClick(ColSizeLocal);
    // The local sizes are a=100, c=200 and b=300, so ascending by size gives a, c, b.
    EXPECT_EQ(ColumnTexts(Frm, ColFilename), (QStringList{u"a"_s, u"c"_s, u"b"_s})) << "new column ascending";
    EXPECT_EQ(Frm.View->horizontalHeader()->sortIndicatorSection(), ColSizeLocal);

    TOperationInProgress Running(Frm.Engine());
    Frm.ViewColumnHeaderClick(ColFilename);
    EXPECT_EQ(ColumnTexts(Frm, ColFilename), (QStringList{u"a"_s, u"c"_s, u"b"_s})) << "ignored while running";
    // The engine itself also refuses to sort while the operation runs, not only the header
    // handler.
    EXPECT_FALSE(Frm.Engine().SortFileList(sbFilename, false)) << "the engine refuses as well";
    Running.End();
}

TEST_F(MainWindowTest, SelectAndDeselectByAction)
{
    SaveProfile(u"p"_s);
    TFrmMain Frm;
    Frm.show();
    AddNode(Frm.Engine(), u"pump1"_s, 1, 40000, 0, 0, acPump);
    AddNode(Frm.Engine(), u"none"_s, 1, 40000, 1, 40000, acNone);
    AddNode(Frm.Engine(), u"pump2"_s, 1, 40000, 0, 0, acPump);
    AddNode(Frm.Engine(), u"suck"_s, 0, 0, 5, 40000, acSuck);
    Frm.DisplayFileList(false);

    // Row 1 is selected first. Selecting all uploads adds rows 0 and 2, which makes 3 rows, and
    // deselecting the acNone rows takes row 1 away again, which leaves 2.
    SelectRows(Frm, {1});
    Frm.ActSelectAll[acPump]->trigger();
    EXPECT_EQ(Frm.SelectedRowCount(), 3) << "adds the upload rows and keeps the selected one";
    Frm.ActDeselectAll[acNone]->trigger();
    EXPECT_EQ(Frm.SelectedRowCount(), 2);
    EXPECT_FALSE(Frm.View->selectionModel()->isRowSelected(1));
    // Row 1 has size 1 on both sides. Row 3 has 0 locally and 5 remotely, so it stays unselected.
    Frm.ActSelectAllEqualSized->trigger();
    EXPECT_TRUE(Frm.View->selectionModel()->isRowSelected(1)) << "local size equals remote size";
    EXPECT_FALSE(Frm.View->selectionModel()->isRowSelected(3));
}

TEST_F(MainWindowTest, GridKeysChangeActionsByAcceptanceRule)
{
    SaveProfile(u"p"_s);
    TFrmMain Frm;
    Frm.show();
    TFileNode *Local = AddNode(Frm.Engine(), u"local"_s, 10, 40000, 0, 0, acPump);
    TFileNode *Remote = AddNode(Frm.Engine(), u"remote"_s, 0, 0, 10, 40000, acSuck);
    TFileNode *Both = AddNode(Frm.Engine(), u"both"_s, 10, 40000, 10, 40000, acNone);
    Frm.DisplayFileList(false);
    Frm.View->setFocus();
    Frm.View->selectAll();

    // Keypad minus sets a download wherever a remote file exists. Local has no remote side, so it
    // keeps acPump.
    KeyClick(Frm.View, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(Local->Action, acPump) << "no remote file to download";
    EXPECT_EQ(Remote->Action, acSuck);
    EXPECT_EQ(Both->Action, acSuck);
    EXPECT_EQ(ColumnTexts(Frm, ColAction), (QStringList{u"Pumpen"_s, u"Saugen"_s, u"Saugen"_s}));

    KeyClick(Frm.View, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(Remote->Action, acSuck) << "no local file to upload";
    EXPECT_EQ(Both->Action, acPump);
    EXPECT_EQ(Frm.LblFilesAction[acPump]->text(), u"2"_s) << "statistics follow";

    KeyClick(Frm.View, Qt::Key_Plus); // the main keyboard's + is no command
    EXPECT_EQ(Remote->Action, acSuck);

    // Keypad asterisk sets every selected row to acNone, whatever its sides.
    KeyClick(Frm.View, Qt::Key_Asterisk, Qt::KeypadModifier);
    EXPECT_EQ(Local->Action, acNone);
    EXPECT_EQ(Remote->Action, acNone);
    EXPECT_EQ(Both->Action, acNone);

    // During a comparison or a run no key changes an action: the run would
    // carry out the new one when it reaches the file.
    Both->Action = acSuck;
    TOperationInProgress Running(Frm.Engine());
    for (const auto &[Key, Mods] : {std::pair{int(Qt::Key_Plus), Qt::KeypadModifier},
                                    std::pair{int(Qt::Key_Minus), Qt::KeypadModifier},
                                    std::pair{int(Qt::Key_Asterisk), Qt::KeypadModifier},
                                    std::pair{int(Qt::Key_Space), Qt::NoModifier}}) {
        KeyClick(Frm.View, Key, Mods);
        EXPECT_EQ(Both->Action, acSuck) << Key;
    }
    Running.End();

    // Escape clears the selection; Ctrl+A brings all three rows back.
    KeyClick(Frm.View, Qt::Key_Escape);
    EXPECT_EQ(Frm.SelectedRowCount(), 0);
    KeyClick(Frm.View, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Frm.SelectedRowCount(), 3) << "Ctrl+A with another modifier still selects all";
}

TEST_F(MainWindowTest, ProfileRenameLeavesOneEntryAndOneSection)
{
    // One rename changes only the case of the name, and the other changes the whole name.
    struct Case { QString From, To; };
    for (const Case &C : {Case{u"web"_s, u"Web"_s}, Case{u"web"_s, u"site"_s}}) {
        SCOPED_TRACE(C.To.toStdString());
        // The ini file stays the same through both loop iterations, so names left by the earlier
        // iteration are deleted first.
        for (const QString &N : {u"web"_s, u"site"_s, u"Web"_s})
            DeleteProfile(N);
        SaveProfile(C.From, u"host.example"_s);
        SaveProfile(u"other"_s);
        TFrmMain Frm;
        // Stands for the profile dialog: it sets the new name and returns true, as if the user had
        // accepted.
        Frm.ProfileDialog = [&](THomeProfile &P) {
            P.Name = C.To;
            return true;
        };
        Frm.show();
        Frm.SelectProfile(C.From);
        Frm.ActProfileEdit->trigger();

        EXPECT_EQ(Frm.LstProfiles->count(), 2);
        EXPECT_EQ(Frm.LstProfiles->findItems(C.To, Qt::MatchExactly).size(), 1);
        EXPECT_EQ(Frm.LstProfiles->currentItem()->text(), C.To);
        EXPECT_EQ(Sections(C.To), 1);
        // The old section can only be checked when the names differ ignoring case. For web to Web,
        // Sections counts the one renamed section under both spellings.
        if (C.To.compare(C.From, Qt::CaseInsensitive) != 0) {
            EXPECT_EQ(Sections(C.From), 0);
        }
        EXPECT_TRUE(IniText().contains(u"[*Profile* "_s + C.To + u"]"_s)) << "stored under the new spelling";
        EXPECT_EQ(THomeProfile(C.To).Server, u"host.example"_s) << "settings kept";
        EXPECT_EQ(Frm.windowTitle(), Caption + u" \u2013 "_s + C.To);
    }
}

TEST_F(MainWindowTest, DeletingTheProfileAsksAndLeavesNoneCurrent)
{
    SaveProfile(u"p"_s);
    // The first answer must keep the profile; the test later uses -1, the answer that deletes it.
    int Answer = -2;
    QString Asked;
    SetMsgBoxProcs(nullptr, nullptr, [&](const QString &, const QString &Text, const QString &Buttons, int Flags,
                                         QObject *) {
        Asked = Text + u'|' + Buttons + u'|' + QString::number(Flags);
        return Answer;
    });
    TFrmMain Frm;
    Frm.show();
    Frm.ActProfileDelete->trigger();
    // Text, buttons and flags are joined with '|' in the order the hook received them.
    EXPECT_EQ(Asked, u"Möchten Sie das Profil \"p\" löschen?|&Löschen|&Abbrechen|304"_s);
    EXPECT_NE(Frm.Engine().CurProfile(), nullptr) << "only the first button deletes";

    Answer = -1;
    Frm.ActProfileDelete->trigger();
    EXPECT_EQ(Frm.Engine().CurProfile(), nullptr);
    EXPECT_EQ(Frm.LstProfiles->count(), 0);
    EXPECT_EQ(Frm.windowTitle(), Caption);
    EXPECT_EQ(Sections(u"p"_s), 0);
    EXPECT_FALSE(Frm.ActCompare->isEnabled());
}

// The sync record goes with its trees: forgotten on request, kept through a
// rename, deleted with the last profile that names them; new profiles carry
// deletions over.
TEST_F(MainWindowTest, SyncRecordGoesWithTheProfile)
{
    SaveProfile(u"p"_s);
    const QString Folder = TSyncRecord::RecordFolder();
    const TSyncRecordKey Trees = TSyncRecordKey::FromProfile(THomeProfile(u"p"_s));
    auto MakeRecord = [&] {
        TSyncRecord Record(Trees);
        Record.Open();
        // Stores one entry. Reopened reads the count back through a fresh TSyncRecord on the same
        // trees.
        Record.ReplaceAll({{u"a.txt"_s, {1, 45000.5, 1, 45000.5, true}}});
    };
    auto Reopened = [&] {
        TSyncRecord Record(Trees);
        Record.Open();
        return Record.Count();
    };
    // Record files are found in the folder by the "trees-" prefix.
    auto RecordFiles = [&] { return QDir(Folder).entryList({u"trees-*"_s}, QDir::Files); };
    MakeRecord();
    ASSERT_EQ(Reopened(), 1);

    int Answer = -2;
    QString Asked;
    SetMsgBoxProcs(nullptr, nullptr, [&](const QString &Headline, const QString &, const QString &Buttons, int,
                                         QObject *) {
        Asked = Headline + u'|' + Buttons;
        return Answer;
    });
    TFrmMain Frm;
    Frm.show();
    ASSERT_TRUE(Frm.ActProfileForgetRecord->isEnabled());
    Frm.ActProfileForgetRecord->trigger();
    EXPECT_EQ(Asked, u"Sync-Gedächtnis löschen?|&Löschen|&Abbrechen"_s);
    EXPECT_EQ(Reopened(), 1) << "kept when the question is cancelled";
    Answer = -1;
    Frm.ActProfileForgetRecord->trigger();
    EXPECT_EQ(Reopened(), 0);

    MakeRecord();
    // "P" changes only the case and "renamed" changes the whole name. The record must survive both
    // renames.
    for (const QString &Name : {u"P"_s, u"renamed"_s}) {
        Frm.ProfileDialog = [&](THomeProfile &P) {
            P.Name = Name;
            return true;
        };
        Frm.ActProfileEdit->trigger();
        EXPECT_EQ(Reopened(), 1) << "kept through a rename to " << Name.toStdString();
    }
    // Another profile on the same trees still needs it.
    SaveProfile(u"twin"_s);
    DeleteProfile(u"twin"_s);
    EXPECT_EQ(Reopened(), 1);
    // Answer is still -1, so the deletion goes ahead. It removes the last profile on these trees,
    // and the record files go with it.
    Frm.ActProfileDelete->trigger();
    EXPECT_EQ(Frm.Engine().CurProfile(), nullptr);
    EXPECT_TRUE(RecordFiles().isEmpty()) << RecordFiles().join(u' ').toStdString();
    EXPECT_FALSE(Frm.ActProfileForgetRecord->isEnabled());

    std::optional<bool> NewSyncsDeletions;
    // Returns false, so the new profile is discarded after its SyncDeletions default has been
    // read.
    Frm.ProfileDialog = [&](THomeProfile &P) {
        NewSyncsDeletions = P.SyncDeletions;
        return false;
    };
    Frm.ActProfileNew->trigger();
    EXPECT_EQ(NewSyncsDeletions, std::optional<bool>(true));
}

TEST_F(MainWindowTest, AnOpenConflictHasItsOwnWordColourAndPlace)
{
    TFrmMain Frm;
    Frm.show();
    AddNode(Frm.Engine(), u"a"_s, 1, 45000, 1, 45000, acPump);
    // A different remote size with acNone, marked as a conflict.
    TFileNode *Conflict = AddNode(Frm.Engine(), u"z"_s, 1, 45000, 2, 45000);
    Conflict->Conflict = true;
    // Sorting by action must put the conflict above the row with an action.
    Frm.Engine().SortFileList(sbAction, true);
    Frm.DisplayFileList(false);
    ASSERT_EQ(Frm.View->GetCell(0, ColFilename).toString(), u"z"_s) << "first, above every action";
    EXPECT_EQ(Frm.View->GetCell(0, ColAction).toString(), u"Konflikt"_s);
    const QModelIndex Cell = Frm.View->Model()->index(0, ColFilename);
    const QVariant Color = Frm.View->Model()->data(Cell, Qt::ForegroundRole);
    ASSERT_TRUE(Color.canConvert<QColor>());
    EXPECT_NE(Color.value<QColor>(), Frm.View->palette().color(QPalette::Text));
    EXPECT_TRUE(Frm.View->Model()->data(Cell, Qt::FontRole).value<QFont>().bold());
    // An ordinary row has no foreground role at all and keeps the view's colour.
    EXPECT_FALSE(Frm.View->Model()->data(Frm.View->Model()->index(1, ColFilename), Qt::ForegroundRole).isValid());
}

TEST_F(MainWindowTest, DisplayFileListShowsFullSizesDatesAndDash)
{
    TFrmMain Frm;
    Frm.show();
    const TDateTime Day = 45000.5; // a day at noon
    // 5000000000 does not fit in 32 bits and must still be shown with every digit.
    AddNode(Frm.Engine(), u"big"_s, 5000000000LL, Day, 0, 0);
    AddNode(Frm.Engine(), u"empty"_s, 0, Day, 0, 0);
    // A RemoteDate of 45000.0 means a remote file exists. With HasRemoteTime cleared, only its
    // date is shown.
    TFileNode *DateOnly = AddNode(Frm.Engine(), u"remote"_s, 0, 0, 7, 45000.0);
    DateOnly->HasRemoteTime = false;
    DateOnly->Path = u"sub/"_s;
    // Sorted by name, the rows read big, empty, sub/remote, and the row indexes below depend on
    // that order.
    Frm.Engine().SortFileList(sbFilename, false); // the display does not sort
    Frm.DisplayFileList(true);

    ASSERT_EQ(Frm.View->Rows(), 3);
    EXPECT_EQ(Frm.View->GetCell(0, ColSizeLocal).toString(), CountText(5000000000LL));
    // With every non-digit removed, including any separators, the full number remains.
    EXPECT_EQ(Frm.View->GetCell(0, ColSizeLocal).toString().remove(QRegularExpression(u"\\D"_s)), u"5000000000"_s);
    // An existing empty file shows a dash, while a missing remote side stays blank.
    EXPECT_EQ(Frm.View->GetCell(1, ColSizeLocal).toString(), QString(QChar(0x2014))) << "existing empty file";
    EXPECT_EQ(Frm.View->GetCell(1, ColSizeRemote).toString(), QString()) << "no remote file";
    EXPECT_TRUE(Frm.View->GetCell(0, ColDateLocal).toString().endsWith(u", 12:00:00"_s));
    EXPECT_EQ(Frm.View->GetCell(2, ColDateLocal).toString(), QString());
    EXPECT_EQ(Frm.View->GetCell(2, ColFilename).toString(), u"sub/remote"_s);
    EXPECT_FALSE(Frm.View->GetCell(2, ColDateRemote).toString().isEmpty());

    // A local time with a fraction of a second and the server's whole second
    // read the same on both sides.
    const TDateTime Second = 1.0 / 86400.0;
    TFileNode *Both = AddNode(Frm.Engine(), u"both"_s, 1, Day + 33.7 * Second, 1, Day + 33 * Second);
    Both->HasRemoteTime = true;
    // The display does not sort, so the node added last is on the last row.
    Frm.DisplayFileList(false);
    const int Row = Frm.View->Rows() - 1;
    ASSERT_EQ(Frm.View->GetCell(Row, ColFilename).toString(), u"both"_s);
    EXPECT_TRUE(Frm.View->GetCell(Row, ColDateLocal).toString().endsWith(u", 12:00:33"_s))
        << Frm.View->GetCell(Row, ColDateLocal).toString().toStdString();
    EXPECT_EQ(Frm.View->GetCell(Row, ColDateLocal).toString(), Frm.View->GetCell(Row, ColDateRemote).toString());
    EXPECT_FALSE(Frm.View->GetCell(2, ColDateRemote).toString().contains(u':')) << "date alone without a time";
    EXPECT_EQ(Frm.View->GetCell(2, ColAction).toString(), FileActionNames[acNone]);
    EXPECT_EQ(Frm.RowNode(2), DateOnly);
    // A row index below 0 gives no node.
    EXPECT_EQ(Frm.RowNode(-1), nullptr);
    EXPECT_EQ(Frm.View->columnWidth(ColStatus), 16);

    // An empty file list leaves the grid with no rows.
    Frm.Engine().ClearFileList();
    Frm.DisplayFileList(false);
    EXPECT_EQ(Frm.View->Rows(), 0);
}
