/*
 * Implements the grid's model and view. The model keeps every cell in one flat row-major vector of
 * QVariant indexed by record and column. Adding a column rebuilds that vector and changing the
 * record count empties it, both under a model reset, so callers set the count first and then fill
 * cells. SetCell notifies one cell at a time, or, inside BeginUpdate/EndUpdate, only marks the
 * model dirty so the outermost EndUpdate announces the whole table once. The view owns the model,
 * shows it read-only with whole-row selection, stretches an optional fill column over the free
 * viewport width and paints a placeholder text while there are no records.
 */
#include "VrcGrid.h"

#include "Language.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>

using namespace Qt::StringLiterals;

// Moves each row's cells into a vector one column wider and leaves the new column empty; with 2
// rows and 2 columns, old cell (1,1) at 1*2+1=3 moves to 1*3+1=4. Returns the old column count,
// which is the new column's index.
int TVrcGridModel::AddColumn(const TVrcGridColumn &Column)
{
    beginResetModel();
    const int Old = static_cast<int>(FColumns.size());
    std::vector<QVariant> Cells(static_cast<size_t>(FRows) * (Old + 1));
    for (int R = 0; R < FRows; ++R)
        for (int C = 0; C < Old; ++C)
            Cells[static_cast<size_t>(R) * (Old + 1) + C] = std::move(FCells[static_cast<size_t>(R) * Old + C]);
    FCells = std::move(Cells);
    FColumns.push_back(Column);
    endResetModel();
    return Old;
}

void TVrcGridModel::SetRecordCount(int Count)
{
    if (Count < 0)
        Count = 0;
    beginResetModel();
    // Clearing before resizing makes every cell empty, not just the added ones, so earlier
    // contents are dropped even when the count stays the same.
    FCells.clear();
    FCells.resize(static_cast<size_t>(Count) * FColumns.size());
    FRows = Count;
    endResetModel();
}

QVariant TVrcGridModel::GetCell(int RecIndex, int Col) const
{
    // Out-of-range indices give an empty QVariant instead of reading past the vector.
    if (RecIndex < 0 || RecIndex >= FRows || Col < 0 || Col >= columnCount())
        return {};
    return FCells[static_cast<size_t>(RecIndex) * FColumns.size() + Col];
}

void TVrcGridModel::SetCell(int RecIndex, int Col, const QVariant &Value)
{
    // Out-of-range writes are ignored without notice.
    if (RecIndex < 0 || RecIndex >= FRows || Col < 0 || Col >= columnCount())
        return;
    FCells[static_cast<size_t>(RecIndex) * FColumns.size() + Col] = Value;
    // Inside an update bracket only the change is remembered; the outermost EndUpdate announces
    // it.
    if (FUpdateDepth > 0) {
        FDirty = true;
        return;
    }
    const QModelIndex I = index(RecIndex, Col);
    emit dataChanged(I, I);
}

void TVrcGridModel::BeginUpdate()
{
    ++FUpdateDepth;
}

void TVrcGridModel::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate does nothing; only the outermost one emits, and
    // only if some cell changed.
    if (FUpdateDepth == 0 || --FUpdateDepth > 0 || !FDirty)
        return;
    FDirty = false;
    // With no rows or no columns index(0, 0) would be invalid, so nothing is emitted.
    if (FRows > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(FRows - 1, columnCount() - 1));
}

int TVrcGridModel::rowCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : FRows;
}

int TVrcGridModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TVrcGridModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid())
        return {};
    if (Role == Qt::DisplayRole)
        return GetCell(Index.row(), Index.column());
    if (Role == Qt::TextAlignmentRole)
        return QVariant::fromValue(FColumns[Index.column()].Align);
    // Colour and font come per row from the optional RowStyle callback; without it the view's
    // defaults apply.
    if ((Role == Qt::ForegroundRole || Role == Qt::FontRole) && RowStyle)
        return RowStyle(Index.row(), Role);
    return {};
}

QVariant TVrcGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= columnCount())
        return {};
    if (Role == Qt::DisplayRole)
        return FColumns[Section].Caption;
    if (Role == Qt::TextAlignmentRole)
        return QVariant::fromValue(FColumns[Section].HeaderAlign);
    return {};
}

Qt::ItemFlags TVrcGridModel::flags(const QModelIndex &Index) const
{
    // Cells can be selected but never edited.
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TVrcGridTableView::TVrcGridTableView(QWidget *Owner)
    : QTableView(Owner), FModel(new TVrcGridModel(this)), FNoDataText(LangText(u"IDS_39"_s))
{
    setModel(FModel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setSortingEnabled(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of the font height plus 4 pixels; a 16-pixel font gives 20-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    // Inactive selection keeps the active colours: the selection the user made
    // stays visible while another control has the focus.
    QPalette Pal = palette();
    Pal.setColor(QPalette::Inactive, QPalette::Highlight, Pal.color(QPalette::Active, QPalette::Highlight));
    Pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 Pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(Pal);
    // Another column changing its width (by code or by the user) changes the
    // room the fill column takes.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int Section, int, int) {
        // The fill column's own resize is skipped, since FitFillColumn sets that width itself.
        if (Section != FFillColumn)
            FitFillColumn();
    });
}

int TVrcGridTableView::FocusedRecordIndex() const
{
    const QModelIndex I = currentIndex();
    return I.isValid() ? I.row() : -1;
}

void TVrcGridTableView::BestFitAll(int Column)
{
    // FFitting stops the sectionResized signals raised while fitting from refitting the fill
    // column mid-fit; one refit follows at the end.
    setUpdatesEnabled(false);
    try {
        const bool WasFitting = FFitting;
        FFitting = true;
        if (Column < 0)
            resizeColumnsToContents();
        else
            resizeColumnToContents(Column);
        // Only when the fill column itself was fitted is its new width its content width, which
        // becomes its minimum.
        if (FFillColumn >= 0 && (Column < 0 || Column == FFillColumn))
            FFillContentWidth = columnWidth(FFillColumn);
        FFitting = WasFitting;
    } catch (...) {
        // A failed fit only leaves the old widths; the view must stay usable.
        FFitting = false;
    }
    FitFillColumn();
    setUpdatesEnabled(true);
}

void TVrcGridTableView::SetFillColumn(int Column)
{
    FFillColumn = Column;
    // The column's current width becomes its minimum.
    FFillContentWidth = Column >= 0 ? columnWidth(Column) : 0;
    FitFillColumn();
}

void TVrcGridTableView::FitFillColumn()
{
    // The FFitting guard also stops recursion, because setColumnWidth below emits sectionResized
    // again.
    if (FFitting || FFillColumn < 0 || FFillColumn >= FModel->columnCount())
        return;
    FFitting = true;
    int Others = 0;
    for (int c = 0; c < FModel->columnCount(); ++c)
        if (c != FFillColumn && !isColumnHidden(c))
            Others += columnWidth(c);
    // Viewport width minus the visible other columns, never below the content width; viewport 800,
    // others 500, content 250 gives 300, while others of 700 give 250.
    setColumnWidth(FFillColumn, qMax(FFillContentWidth, viewport()->width() - Others));
    FFitting = false;
}

bool TVrcGridTableView::viewportEvent(QEvent *Event)
{
    // A wider or narrower viewport changes the room left, so the fill column is refitted before
    // the base class handles the resize.
    if (Event->type() == QEvent::Resize)
        FitFillColumn();
    return QTableView::viewportEvent(Event);
}

void TVrcGridTableView::SetNoDataText(const QString &Text)
{
    FNoDataText = Text;
    viewport()->update();
}

void TVrcGridTableView::paintEvent(QPaintEvent *Event)
{
    QTableView::paintEvent(Event);
    // The placeholder is painted over the empty table after the base class; an empty text turns it
    // off.
    if (FModel->RecordCount() > 0 || FNoDataText.isEmpty())
        return;
    QPainter P(viewport());
    P.setPen(palette().color(QPalette::PlaceholderText));
    // Centred horizontally, 8 pixels below the viewport's top.
    P.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, FNoDataText);
}
