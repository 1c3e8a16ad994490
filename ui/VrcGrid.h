#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <QVariant>

#include <functional>

#include <vector>

struct TVrcGridColumn {
    QString Caption;
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Alignment HeaderAlign = Qt::AlignLeft | Qt::AlignVCenter;
};

// Read-only table whose cells are set by record index and column, as the main
// window fills it from the file list. Between BeginUpdate and EndUpdate cell
// changes are collected and announced once, so refilling 100,000 rows costs one
// notification instead of one per cell.
class TVrcGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int AddColumn(const TVrcGridColumn &Column);
    const TVrcGridColumn &Column(int Index) const { return FColumns[Index]; }

    int RecordCount() const { return FRows; }
    void SetRecordCount(int Count);
    QVariant GetCell(int RecIndex, int Col) const;
    void SetCell(int RecIndex, int Col, const QVariant &Value);

    void BeginUpdate();
    void EndUpdate();

    int rowCount(const QModelIndex &Parent = {}) const override;
    int columnCount(const QModelIndex &Parent = {}) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;

    // Colour or font of a whole row (Qt::ForegroundRole, Qt::FontRole);
    // an empty QVariant keeps the view's own.
    std::function<QVariant(int Row, int Role)> RowStyle;

private:
    std::vector<TVrcGridColumn> FColumns;
    std::vector<QVariant> FCells; // row-major, FRows x FColumns.size()
    int FRows = 0;
    int FUpdateDepth = 0;
    bool FDirty = false;
};

// The file grid's view: read-only, whole-row multi-selection that survives the
// loss of focus, no grid lines, no sorting by the header's own means, and a
// placeholder text while it has no rows.
class TVrcGridTableView : public QTableView {
    Q_OBJECT
public:
    explicit TVrcGridTableView(QWidget *Owner = nullptr);

    TVrcGridModel *Model() const { return FModel; }
    int AddColumn(const TVrcGridColumn &Column) { return FModel->AddColumn(Column); }

    void SetCell(int RecIndex, int Col, const QVariant &Value) { FModel->SetCell(RecIndex, Col, Value); }
    QVariant GetCell(int RecIndex, int Col) const { return FModel->GetCell(RecIndex, Col); }
    int Rows() const { return FModel->RecordCount(); }
    void SetRows(int Count) { FModel->SetRecordCount(Count); }
    int RecordCount() const { return Rows(); }
    void SetRecordCount(int Count) { SetRows(Count); }
    int FocusedRecordIndex() const;

    // Fits one column (or all, with -1) to its content. The view stays usable
    // whatever the fitting throws.
    void BestFitAll(int Column = -1);

    QString NoDataText() const { return FNoDataText; }
    void SetNoDataText(const QString &Text);

    // The column that takes the room the others leave, so the columns always
    // fill the grid's width; it never gets narrower than its content was at
    // the last fitting. -1: none.
    void SetFillColumn(int Column);
    int FillColumn() const { return FFillColumn; }

protected:
    void paintEvent(QPaintEvent *Event) override;
    bool viewportEvent(QEvent *Event) override;

private:
    void FitFillColumn();

    TVrcGridModel *FModel;
    QString FNoDataText;
    int FFillColumn = -1;
    int FFillContentWidth = 0;
    bool FFitting = false;
};
