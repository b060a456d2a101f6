#include "kit/string_grid.h"

#include "kit/fonts.h"
#include "kit/number_fit.h"

#include <QFontMetricsF>

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Rows kept as the reports keep theirs: numbers, formatted when a cell is asked for.
class CountingSource : public kit::GridRowSource {
public:
    explicit CountingSource(std::vector<QStringList> rows) : rows_(std::move(rows)) {}
    int rowCount() const override { return int(rows_.size()); }
    QString cellText(int col, int row) const override
    {
        ++asked;
        return rows_[size_t(row)].value(col);
    }
    int longestNumber(int col) const override { return col == 3 ? longest : -1; }
    mutable int asked = 0;
    int longest = -1; // of column 3, when known

private:
    std::vector<QStringList> rows_;
};

QStringList titles()
{
    return {"ID", QStringLiteral("日期"), QStringLiteral("名稱"), QStringLiteral("數量")};
}

QString date(int y, int m, int d)
{
    return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat);
}

// Numbers, dates, texts, blanks and ties, for the sort.
std::vector<QStringList> sample()
{
    return {
        {"7", date(2024, 3, 1), QStringLiteral("乳膠漆"), "10"},
        {"3", date(2023, 12, 31), QStringLiteral("底油"), "9.5"},
        {"9", date(2024, 3, 1), "", "10"},
        {"1", "", QStringLiteral("乳膠漆"), "x"},
        {"5", date(2024, 1, 2), QStringLiteral("清漆"), " 100"},
        {"2", date(2024, 3, 1), QStringLiteral("底油"), "-1"},
    };
}

void setTitles(kit::StringGrid &grid)
{
    grid.setColCount(4);
    const QStringList t = titles();
    for (int c = 0; c < t.size(); ++c)
        grid.setCell(c, 0, t[c]);
}

// The grid as the windows filled it before bulk loads: cell by cell.
void fillByCells(kit::StringGrid &grid, const std::vector<QStringList> &rows)
{
    setTitles(grid);
    grid.setRowCount(1);
    for (const QStringList &cells : rows) {
        const int r = grid.addRow();
        for (int c = 0; c < cells.size(); ++c)
            grid.setCell(c, r, cells[c]);
    }
    grid.setFixedRows(1);
}

std::vector<QStringList> contents(const kit::StringGrid &grid)
{
    std::vector<QStringList> out;
    for (int r = 0; r < grid.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid.colCount(); ++c)
            row << grid.cell(c, r);
        out.push_back(row);
    }
    return out;
}

TEST(GridBulkLoad, SourceAndTextRowsReadAndSortAsRowsSetCellByCell)
{
    kit::StringGrid byCells, bySource, byTexts;
    fillByCells(byCells, sample());
    setTitles(bySource);
    bySource.loadRows(std::make_shared<CountingSource>(sample()));
    bySource.setFixedRows(1);
    setTitles(byTexts);
    byTexts.loadRows(sample());
    byTexts.setFixedRows(1);
    ASSERT_EQ(contents(bySource), contents(byCells));
    ASSERT_EQ(contents(byTexts), contents(byCells));
    for (kit::StringGrid *g : {&byCells, &bySource, &byTexts})
        g->setSortOnTitleClick(true);
    // Every column, ascending then descending.
    for (int col = 0; col < 4; ++col) {
        for (int click = 0; click < 2; ++click) {
            SCOPED_TRACE(testing::Message() << "column " << col << " click " << click);
            for (kit::StringGrid *g : {&byCells, &bySource, &byTexts})
                g->clickTitle(col);
            EXPECT_EQ(contents(bySource), contents(byCells));
            EXPECT_EQ(contents(byTexts), contents(byCells));
        }
    }
    // Dates sort as dates, the blank and the ties in a stable order.
    byCells.sortRows(1, true);
    QStringList ids;
    for (int r = 1; r < byCells.rowCount(); ++r)
        ids << byCells.cell(0, r);
    bySource.sortRows(1, true);
    QStringList sourceIds;
    for (int r = 1; r < bySource.rowCount(); ++r)
        sourceIds << bySource.cell(0, r);
    EXPECT_EQ(sourceIds, ids);
    EXPECT_EQ(ids.first(), "1"); // the blank date first: texts compare as texts
}

TEST(GridBulkLoad, AskTheSourceOnlyForTheCellsRead)
{
    std::vector<QStringList> many;
    for (int i = 0; i < 100000; ++i)
        many.push_back({QString::number(i), date(2024, 1, 1), QStringLiteral("乳膠漆"), QString::number(i % 7)});
    auto source = std::make_shared<CountingSource>(std::move(many));
    kit::StringGrid grid;
    setTitles(grid);
    grid.loadRows(source);
    grid.setFixedRows(1);
    EXPECT_EQ(grid.rowCount(), 100001);
    EXPECT_EQ(source->asked, 0);
    EXPECT_EQ(grid.cell(0, 100000), "99999");
    EXPECT_EQ(grid.cell(3, 8), "0");
    EXPECT_EQ(source->asked, 2);
}

TEST(GridBulkLoad, ANumberColumnWhoseLongestNumberIsKnownIsMeasuredWithoutItsTexts)
{
    std::vector<QStringList> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back({QString::number(i), date(2024, 1, 1), QStringLiteral("乳膠漆"), QString::number(i)});
    auto source = std::make_shared<CountingSource>(std::move(many));
    source->longest = 3;
    kit::StringGrid grid;
    setTitles(grid);
    grid.setFont(kit::mingFont(16));
    grid.loadRows(source);
    grid.setFixedRows(1);
    const int total = grid.addRow();
    grid.setCell(3, total, "123456"); // the totals row has texts of its own
    const QFontMetricsF metrics(grid.font());
    EXPECT_DOUBLE_EQ(kit::widestNumber(grid, 3, grid.font(), 1), metrics.horizontalAdvance("123456"));
    grid.setCell(3, total, "");
    const double widestChar = metrics.horizontalAdvance(QLatin1Char('0'));
    EXPECT_GE(kit::widestNumber(grid, 3, grid.font(), 1), metrics.horizontalAdvance("999"));
    EXPECT_LE(kit::widestNumber(grid, 3, grid.font(), 1), 3 * widestChar + 3);
    EXPECT_EQ(source->asked, 0);
    // Not known: every row is read.
    EXPECT_GT(kit::widestNumber(grid, 0, grid.font(), 1), 0);
    EXPECT_EQ(source->asked, 1000);
}

TEST(GridBulkLoad, OneRefreshOfTheView)
{
    kit::StringGrid grid;
    setTitles(grid);
    int resets = 0, changes = 0, inserts = 0;
    QObject::connect(grid.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(grid.model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    QObject::connect(grid.model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    grid.loadRows(std::make_shared<CountingSource>(sample()));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(inserts, 0);
    grid.loadRows(sample());
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(changes, 0);
}

TEST(GridBulkLoad, RowCountFixedRowsAndSelectionAfterALoad)
{
    kit::StringGrid grid;
    fillByCells(grid, sample());
    grid.setSelectedRow(5);
    // Fewer rows: the title row stays fixed and the selection moves onto a data row.
    grid.loadRows(std::vector<QStringList>{{"1", "", "a", "1"}, {"2", "", "b", "2"}});
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.fixedRows(), 1);
    EXPECT_GE(grid.selectionTop(), 1);
    EXPECT_LE(grid.selectionTop(), 2);
    EXPECT_EQ(grid.cell(2, 0), QStringLiteral("名稱")); // the title row is kept
    // No rows: the title row alone is not fixed.
    grid.loadRows(std::make_shared<CountingSource>(std::vector<QStringList>{}));
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.fixedRows(), 0);
    EXPECT_EQ(grid.selectionTop(), 0);
    // Rows longer than the grid lose their extra cells, shorter ones read blank.
    grid.loadRows(std::vector<QStringList>{{"1", "d", "n", "q", "extra"}, {"2"}});
    EXPECT_EQ(grid.cell(4, 1), QString());
    EXPECT_EQ(grid.cell(3, 1), "q");
    EXPECT_EQ(grid.cell(1, 2), QString());
}

TEST(GridBulkLoad, SourceRowsTakeCellTextsColumnCountsAndAReportsTotalsRow)
{
    kit::StringGrid grid;
    setTitles(grid);
    grid.loadRows(std::make_shared<CountingSource>(sample()));
    // A cell set on a source row keeps the row's other cells.
    grid.setCell(2, 1, QStringLiteral("面油"));
    EXPECT_EQ(grid.cell(2, 1), QStringLiteral("面油"));
    EXPECT_EQ(grid.cell(3, 1), "10");
    EXPECT_EQ(grid.cell(0, 1), "7");
    // Fewer columns drop the cut-off cells, also when the columns come back.
    grid.setColCount(3);
    EXPECT_EQ(grid.cell(3, 2), QString());
    grid.setColCount(4);
    EXPECT_EQ(grid.cell(3, 2), QString());
    EXPECT_EQ(grid.cell(2, 2), QStringLiteral("底油"));

    // The report's totals row after the source rows, kept last by the sort hooks.
    grid.setColCount(4);
    grid.loadRows(std::make_shared<CountingSource>(sample()));
    const int totals = grid.addRow();
    grid.setCell(2, totals, QStringLiteral("總數:"));
    grid.setCell(3, totals, "128.5");
    grid.setFixedRows(1);
    grid.setSortOnTitleClick(true);
    grid.setCanSortHandler([&](int) {
        grid.setRowCount(grid.rowCount() - 1);
        return true;
    });
    grid.setClickSortHandler([&](int) { grid.setRowCount(grid.rowCount() + 1); });
    grid.clickTitle(3);
    EXPECT_EQ(grid.cell(2, totals), QStringLiteral("總數:"));
    EXPECT_EQ(grid.cell(3, totals), "128.5");
    EXPECT_EQ(grid.cell(3, 1), "-1");
    EXPECT_EQ(grid.cell(3, totals - 1), "x");
}

} // namespace
