// The file grid of the main window: filling, sorting, selection, keys and the
// commands on the focused file.
#include "Main.h"

#include "LogTexts.h"

#include "KtxMisc.h"
#include "KtxVCL.h"
#include "VrcGrid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHash>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Sort key of each column for a header click.
const TSortBy ColumnSortKey[GridColumnCount] = {sbAction, sbFilename, sbLocalDate, sbLocalSize,
                                                sbRemoteDate, sbRemoteSize, sbAction, sbResult, sbFilename};

// Reverse of ColumnSortKey, used to place the header indicator. sbAction maps to ColStatus even
// though ColAction sorts by it too, and sbFilename falls through to ColFilename.
int SortKeyColumn(TSortBy Key)
{
    switch (Key) {
    case sbAction: return ColStatus;
    case sbLocalDate: return ColDateLocal;
    case sbLocalSize: return ColSizeLocal;
    case sbRemoteDate: return ColDateRemote;
    case sbRemoteSize: return ColSizeRemote;
    case sbResult: return ColResult;
    case sbFilename: break;
    }
    return ColFilename;
}

} // namespace

// Formats date-times for the grid. The date part goes through the locale's
// short format once per day and is cached; the time is put together by hand.
// Formatting each cell through QLocale alone took most of a 100,000-row fill.
class TDateFormatter {
public:
    // The short date format is read once per formatter; FillGrid creates a new formatter for each
    // fill, so the day cache lasts only for that fill.
    TDateFormatter() : FFormat(QLocale().dateFormat(QLocale::ShortFormat)) {}

    // Value counts days from 1899-12-30 with the time of day as the fraction; zero gives an empty
    // cell.
    QString Text(TDateTime Value, bool WithTime)
    {
        if (Value == 0)
            return {};
        double Days = std::floor(Value);
        // Cut to the second, as servers list times: a local 06:54:33.7 and
        // the server's 06:54:33 show the same. Milliseconds are rounded first,
        // so a whole second stored as 32.9999… stays 33.
        const qint64 Ms = std::llround((Value - Days) * 86400000.0);
        // For example, a fraction of 0.999999999 rounds to 86400000 ms, so Secs reaches 86400 and
        // the value rolls into the next day at 00:00:00.
        qint64 Secs = Ms / 1000;
        if (Secs >= 86400) {
            Secs -= 86400;
            Days += 1;
        }
        const auto Day = static_cast<qint64>(Days);
        // Keyed by day number, so each distinct day goes through QLocale only once per fill.
        auto It = FDays.find(Day);
        if (It == FDays.end()) {
            static const QDate Epoch(1899, 12, 30);
            It = FDays.insert(Day, QLocale().toString(Epoch.addDays(Day), FFormat));
        }
        if (!WithTime)
            return *It;
        // Hours, minutes and seconds are two digits each, forming ", HH:MM:SS". For example,
        // 45000.5 gives Secs 43200 and the date followed by ", 12:00:00".
        const int H = int(Secs / 3600), M = int(Secs / 60 % 60), S = int(Secs % 60);
        const char16_t Clock[] = {u',', u' ', char16_t(u'0' + H / 10), char16_t(u'0' + H % 10), u':',
                                  char16_t(u'0' + M / 10), char16_t(u'0' + M % 10), u':',
                                  char16_t(u'0' + S / 10), char16_t(u'0' + S % 10)};
        return *It + QStringView(Clock, 10);
    }

private:
    QString FFormat;
    QHash<qint64, QString> FDays;
};

namespace {

QVariant NodeRef(const TFileNode *Node)
{
    // The node's address is stored as an integer in the hidden ColNode cell. RowNode casts it
    // back, so the pointer is only as valid as the engine's node it points to.
    return QVariant::fromValue(reinterpret_cast<quintptr>(Node));
}

} // namespace

const TFileNode *TFrmMain::RowNode(int Row) const
{
    // A negative row, such as when no record is focused, yields no node.
    if (Row < 0)
        return nullptr;
    return reinterpret_cast<const TFileNode *>(View->GetCell(Row, ColNode).value<quintptr>());
}

void TFrmMain::FillRow(int Row, const TFileNode *Node, TDateFormatter &Dates)
{
    View->SetCell(Row, ColNode, NodeRef(Node));
    View->SetCell(Row, ColStatus, QString());
    View->SetCell(Row, ColFilename, QString(Node->Path + Node->Filename));
    View->SetCell(Row, ColDateLocal, Dates.Text(Node->LocalDate, true));
    // Sizes appear only for a side whose file exists; the remote date includes a time only when
    // HasRemoteTime is set.
    View->SetCell(Row, ColSizeLocal, Node->LocalFileExists() ? CountText(Node->LocalSize) : QString());
    View->SetCell(Row, ColDateRemote, Dates.Text(Node->RemoteDate, Node->HasRemoteTime));
    View->SetCell(Row, ColSizeRemote, Node->RemoteFileExists() ? CountText(Node->RemoteSize) : QString());
    View->SetCell(Row, ColAction, ActionText(*Node));
    View->SetCell(Row, ColResult, GermanErrorText(Node->TransferResult));
}

void TFrmMain::DisplayFileList(bool OptimizeColumnWidths)
{
    // The engine has just ordered the list; the header follows its order.
    const int Col = SortKeyColumn(FileList().SortBy);
    // The sign of FSortColIndex carries the direction; for example, a descending sort by local
    // size stores -ColSizeLocal, that is -3.
    FSortColIndex = FileList().SortDesc ? -Col : Col;
    FSortOrder = FileList().SortDesc ? Qt::DescendingOrder : Qt::AscendingOrder;
    FillGrid(OptimizeColumnWidths);
    ShowSortIndicator();
    View->setFocus();
}

void TFrmMain::FillGrid(bool OptimizeColumnWidths)
{
    // Painting and model notifications are held off for the whole refill; the selection is cleared
    // because every row is replaced.
    BeginWait();
    View->setUpdatesEnabled(false);
    View->Model()->BeginUpdate();
    View->clearSelection();
    View->SetRows(FileList().Count());
    TDateFormatter Dates;
    int Row = 0;
    for (const TFileNode *Node : FileList().Nodes<TFileNode>())
        FillRow(Row++, Node, Dates);
    View->Model()->EndUpdate();
    if (OptimizeColumnWidths)
        View->BestFitAll();
    // The status column is set back to four scaled units after any best fit.
    View->setColumnWidth(ColStatus, 4 * ScaledUnit(View));
    View->setUpdatesEnabled(true);
    EndWait();
    EnableControls();
}

void TFrmMain::ShowEmptyFileList()
{
    View->SetRows(0);
    // repaint draws immediately rather than waiting for the next event-loop pass.
    View->repaint();
}

void TFrmMain::ShowSortIndicator()
{
    View->horizontalHeader()->setSortIndicator(std::abs(FSortColIndex), FSortOrder);
}

void TFrmMain::ViewColumnHeaderClick(int Column)
{
    // Ignored during a run and for ColNode or later columns. Clicking the sorted column asks the
    // engine to reverse the list; clicking another column sorts by its key ascending. For example,
    // clicking ColDateLocal (2) sorts by sbLocalDate. If the engine refuses, the header stays
    // unchanged.
    if (FEngine.TransferRunning() || Column < 0 || Column >= ColNode)
        return;
    if (std::abs(FSortColIndex) == Column) {
        if (!FEngine.RevertFileList())
            return;
        FSortColIndex = -FSortColIndex;
        FSortOrder = FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        if (!FEngine.SortFileList(ColumnSortKey[Column], false))
            return;
        FSortColIndex = Column;
        FSortOrder = Qt::AscendingOrder;
    }
    FillGrid(false);
    ShowSortIndicator();
}

int TFrmMain::SelectedRowCount() const
{
    // View is null until the controls are created; only whole selected rows are counted.
    return View ? static_cast<int>(View->selectionModel()->selectedRows().size()) : 0;
}

void TFrmMain::SelectAll()
{
    View->selectAll();
}

void TFrmMain::DeselectAll()
{
    View->clearSelection();
}

namespace {

// Whole rows matching Pred as few ranges as possible, so selecting among
// 100,000 rows stays one selection change.
template <class P> QItemSelection RowsWhere(const TFrmMain &Frm, const QAbstractItemModel *Model, int Rows, P Pred)
{
    QItemSelection Sel;
    const int LastCol = Model->columnCount() - 1;
    int Start = -1;
    // Runs one step past the last row, where the null node closes any open range. For example,
    // with 9 rows and matches at 2, 3, 4 and 7, the ranges are 2–4 and 7–7.
    for (int R = 0; R <= Rows; ++R) {
        const TFileNode *Node = R < Rows ? Frm.RowNode(R) : nullptr;
        const bool Match = Node && Pred(*Node);
        if (Match && Start < 0)
            Start = R;
        if (!Match && Start >= 0) {
            Sel.select(Model->index(Start, 0), Model->index(R - 1, LastCol));
            Start = -1;
        }
    }
    return Sel;
}

} // namespace

void TFrmMain::SelectAllWithAction(TFileAction Action, bool Select)
{
    const QItemSelection Sel = RowsWhere(*this, View->model(), View->Rows(),
                                         [Action](const TFileNode &N) { return N.Action == Action; });
    View->selectionModel()->select(Sel, Select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

void TFrmMain::SelectAllEqualSized()
{
    const QItemSelection Sel = RowsWhere(*this, View->model(), View->Rows(),
                                         [](const TFileNode &N) { return N.LocalSize == N.RemoteSize; });
    View->selectionModel()->select(Sel, QItemSelectionModel::Select);
}

void TFrmMain::SetFileActions(TFileAction Action)
{
    // During a run a changed action of a pending file would be carried out.
    if (FEngine.TransferRunning())
        return;
    const QModelIndexList Selected = View->selectionModel()->selectedRows();
    View->Model()->BeginUpdate();
    for (const QModelIndex &I : Selected) {
        const TFileNode *Node = RowNode(I.row());
        // Each selected row goes to the engine on its own; a row the engine refuses keeps its old
        // action text.
        if (!Node || !FEngine.SetFileActions(std::span<const TFileNode *const>(&Node, 1), Action))
            continue;
        View->SetCell(I.row(), ColAction, ActionText(*Node));
    }
    View->Model()->EndUpdate();
    // Columns are refitted because action texts can differ in width; statistics and enabled states
    // then follow the new counts.
    View->BestFitAll();
    View->setColumnWidth(ColStatus, 4 * ScaledUnit(View));
    View->viewport()->update();
    ShowStatistics(FEngine.Statistics());
    EnableControls();
}

bool TFrmMain::GridKeyPress(QKeyEvent *Event)
{
    // The keypad flag is split off so that keypad plus and minus can be told from the main keys
    // while Mods is compared exactly. Ctrl with any key other than A or keypad plus passes
    // through.
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    const bool Keypad = Event->modifiers() & Qt::KeypadModifier;
    const int Key = Event->key();
    if (Mods & Qt::ControlModifier) {
        if (Key == Qt::Key_A) {
            SelectAll();
            return true;
        }
        if (Keypad && Key == Qt::Key_Plus && Mods == Qt::ControlModifier) {
            View->BestFitAll();
            View->setColumnWidth(ColStatus, 4 * ScaledUnit(View));
            return true;
        }
        return false;
    }
    if (Mods != Qt::NoModifier)
        return false;
    if (Keypad && Key == Qt::Key_Plus)
        SetFileActions(acPump);
    else if (Keypad && Key == Qt::Key_Minus)
        SetFileActions(acSuck);
    else if (Keypad && (Key == Qt::Key_Asterisk || Key == Qt::Key_Slash))
        SetFileActions(acNone);
    else if (Key == Qt::Key_Space)
        SetFileActions(acNone);
    else if (Key == Qt::Key_Escape)
        DeselectAll();
    else
        return false;
    return true;
}

void TFrmMain::CopyFilename(bool Remote)
{
    // FocusedRecordIndex may be negative, in which case RowNode returns null and nothing is
    // copied.
    const TFileNode *Node = RowNode(View->FocusedRecordIndex());
    if (!Node)
        return;
    QApplication::clipboard()->setText(Remote ? Node->RemotePath(FileList().RemoteRoot)
                                              : Node->LocalPath(FileList().LocalRoot));
    ShowTick(this);
}

void TFrmMain::ExploreLocalFile()
{
    if (const TFileNode *Node = RowNode(View->FocusedRecordIndex()))
        ShowFileInExplorer(Node->LocalPath(FileList().LocalRoot));
}

void TFrmMain::OpenFocusedFile()
{
    const TFileNode *Node = RowNode(View->FocusedRecordIndex());
    // Only a local file that exists is opened.
    if (Node && Node->LocalFileExists())
        OpenDocument(Node->LocalPath(FileList().LocalRoot));
}

bool TFrmMain::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::KeyPress) {
        auto *Key = static_cast<QKeyEvent *>(Event);
        if (Watched == View && GridKeyPress(Key))
            return true;
        if (Watched == LstProfiles && ProfileListKeyPress(Key))
            return true;
    }
    // Keys the grid takes itself must not trigger a window shortcut first.
    if (Event->type() == QEvent::ShortcutOverride && Watched == View) {
        auto *Key = static_cast<QKeyEvent *>(Event);
        // Accepting the ShortcutOverride makes Qt deliver Escape and Ctrl+A to the grid as key
        // presses rather than to a window shortcut.
        if (Key->key() == Qt::Key_Escape || (Key->modifiers() & Qt::ControlModifier && Key->key() == Qt::Key_A)) {
            Event->accept();
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}
