/*
 * Tests TVrcGridTableView: cells addressed by record and column, reads and writes outside the
 * range, change notices batched between BeginUpdate and EndUpdate, read-only whole-row selection,
 * and the placeholder text drawn while the grid has no rows.
 */
#include "VrcGrid.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// Builds a grid with Columns columns, each titled by its index. The caller owns the returned grid,
// and each test wraps it in a unique_ptr.
TVrcGridTableView *MakeGrid(int Columns)
{
    auto *G = new TVrcGridTableView;
    for (int I = 0; I < Columns; ++I)
        G->AddColumn({QString::number(I)});
    return G;
}

} // namespace

TEST(VrcGrid, CellsAreSetAndReadByRecordAndColumn)
{
    std::unique_ptr<TVrcGridTableView> G(MakeGrid(3));
    G->SetRows(4);
    G->SetCell(3, 2, 42);
    G->SetCell(0, 0, QStringLiteral("a"));
    EXPECT_EQ(G->GetCell(3, 2).toInt(), 42);
    EXPECT_EQ(G->GetCell(0, 0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(G->GetCell(4, 0).isValid()) << "out of range reads nothing";
    G->SetCell(-1, 0, 1); // ignored, no crash
    // Shrinking to zero rows leaves no record, and the focused record index falls to -1.
    G->SetRows(0);
    EXPECT_EQ(G->RecordCount(), 0);
    EXPECT_EQ(G->FocusedRecordIndex(), -1);
}

TEST(VrcGrid, UpdateBracketAnnouncesChangesOnce)
{
    std::unique_ptr<TVrcGridTableView> G(MakeGrid(2));
    G->SetRows(100);
    int Changes = 0;
    // Counts every dataChanged signal, whatever range it covers.
    QObject::connect(G->Model(), &QAbstractItemModel::dataChanged, [&] { ++Changes; });
    G->Model()->BeginUpdate();
    for (int R = 0; R < 100; ++R)
        G->SetCell(R, 1, R);
    // While the update bracket is open, the 100 SetCell calls emit nothing; EndUpdate then emits
    // exactly one dataChanged.
    EXPECT_EQ(Changes, 0);
    G->Model()->EndUpdate();
    EXPECT_EQ(Changes, 1);
}

TEST(VrcGrid, IsReadOnlyAndSelectsWholeRows)
{
    std::unique_ptr<TVrcGridTableView> G(MakeGrid(2));
    G->SetRows(3);
    EXPECT_FALSE(G->Model()->flags(G->Model()->index(0, 0)) & Qt::ItemIsEditable);
    G->selectRow(1);
    EXPECT_EQ(G->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(G->selectionModel()->isSelected(G->Model()->index(1, 1)));
}

TEST(VrcGrid, EmptyGridShowsPlaceholder)
{
    std::unique_ptr<TVrcGridTableView> G(MakeGrid(2));
    G->resize(300, 120);
    // Counts the pixels in the top 40 rows of the viewport that differ from the colour near the
    // bottom-right corner, which is taken as the background. Any text drawn near the top makes the
    // count positive.
    const auto Ink = [&] {
        const QImage Img = G->viewport()->grab().toImage();
        const QRgb Bg = Img.pixel(Img.width() - 2, Img.height() - 2);
        int N = 0;
        for (int Y = 0; Y < 40; ++Y)
            for (int X = 0; X < Img.width(); ++X)
                N += Img.pixel(X, Y) != Bg;
        return N;
    };
    EXPECT_EQ(G->NoDataText(), QStringLiteral("< Keine Daten vorhanden >"));
    EXPECT_GT(Ink(), 0) << "empty grid draws its text";
    G->SetNoDataText(QString());
    // With an empty placeholder, only the background is drawn.
    EXPECT_EQ(Ink(), 0);
}
