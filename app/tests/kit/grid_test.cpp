/*
 * Tests of the grid the list windows use, each built on a fixture that lays out a title row and
 * three columns the way those windows do. The fixture's fill refills the data rows, and each test
 * then reads the grid back through its cells, selection, fixed rows and widths. Further tests
 * cover sorting on a title click, the two hooks that wrap a sort, drawing through a handler or the
 * aligned drawing, cutting text that does not fit, and widening columns for numbers apart from
 * their chosen width.
 */
#include "kit/string_grid.h"

#include "kit/fonts.h"
#include "kit/number_fit.h"

#include <QHeaderView>
#include <QFontMetrics>
#include <QHeaderView>

#include <QImage>
#include <QDate>
#include <QLocale>
#include <QPainter>
#include "kit/test_input.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A list grid as the list windows build it: titles in row 0, one row per record.
class GridTest : public ::testing::Test {
protected:
    // Column 0 holds the ID and is one pixel wide; the three widths add up to 311, which later
    // width checks start from.
    void SetUp() override
    {
        grid.setColCount(3);
        grid.setCell(0, 0, "ID");
        grid.setCell(1, 0, QStringLiteral("名稱"));
        grid.setCell(2, 0, QStringLiteral("數量"));
        grid.setColWidth(0, 1);
        grid.setColWidth(1, 250);
        grid.setColWidth(2, 60);
        grid.resize(400, 300);
    }
    // Sets the row count back to the title row before adding, so each call replaces the data rows
    // rather than adding to them.
    void fill(const std::vector<std::pair<QString, QString>> &rows)
    {
        grid.setRowCount(1);
        // IDs start at 100 in fill order, so the sort tests can tell where each original row went:
        // the first row is 100, the second 101, and so on.
        int id = 100;
        for (const auto &[name, qty] : rows) {
            int r = grid.addRow();
            grid.setCell(0, r, QString::number(id++));
            grid.setCell(1, r, name);
            grid.setCell(2, r, qty);
        }
        // The title row is fixed only when a data row exists, because the grid never lets the
        // fixed rows reach the row count.
        if (grid.rowCount() > 1)
            grid.setFixedRows(1);
    }
    QStringList column(int col) const
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r)
            out << grid.cell(col, r);
        return out;
    }
    kit::StringGrid grid;
};

TEST_F(GridTest, TitleRowAloneIsNotFixedAndTheSelectionIsRowZero)
{
    fill({});
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.fixedRows(), 0);
    EXPECT_EQ(grid.selectionTop(), 0);
    EXPECT_EQ(grid.selectionBottom(), 0);
    EXPECT_EQ(grid.cell(1, 0), QStringLiteral("名稱"));
}

TEST_F(GridTest, DataRowsFixTheTitleRowAndSelectTheFirstDataRow)
{
    fill({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.fixedRows(), 1);
    EXPECT_EQ(grid.selectionTop(), 1);
    // Picking a data row moves both ends of the selection, so one row stays selected.
    grid.setSelectedRow(2);
    EXPECT_EQ(grid.selectionTop(), 2);
    EXPECT_EQ(grid.selectionBottom(), 2);
    // The fixed rows cannot be selected.
    grid.setSelectedRow(0);
    EXPECT_EQ(grid.selectionTop(), 1);
    // A refill to the title row alone lowers the fixed rows again.
    fill({});
    EXPECT_EQ(grid.fixedRows(), 0);
    EXPECT_EQ(grid.selectionTop(), 0);
    // The fixed rows can never reach the row count.
    grid.setFixedRows(1);
    EXPECT_EQ(grid.fixedRows(), 0);
}

TEST_F(GridTest, SelectionFollowsTheKeyboardAndStaysWithinTheRows)
{
    fill({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    grid.show();
    grid.setFocus();
    // Down from the first data row, where a fill leaves the selection, lands on row 2.
    kit::input::key(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.selectionTop(), 2);
    grid.setSelectedRow(3);
    // The refill leaves one data row, so the old selection on row 3 is pulled back onto row 1.
    fill({{"x", "1"}});
    EXPECT_EQ(grid.selectionTop(), 1);
}

TEST_F(GridTest, OnePixelColumnAndColumnWidths)
{
    EXPECT_EQ(grid.colWidth(0), 1);
    // 1 + 250 + 60.
    EXPECT_EQ(grid.totalColWidth(), 311);
    grid.setColWidth(0, 0);
    EXPECT_EQ(grid.colWidth(0), 0);
    grid.setColWidth(0, 1);
    EXPECT_EQ(grid.colWidth(0), 1);
    grid.setColCount(4);
    EXPECT_EQ(grid.colWidth(1), 250);
    EXPECT_GT(grid.colWidth(3), 0);
}

// The widths the program widens a column to for its numbers are apart from the width
// chosen for it (its default, a stored width, the user's drag), which is what is saved
// and what decides a printout's orientation.
TEST_F(GridTest, WideningForNumbersKeepsTheChosenWidthAndADragChoosesAnew)
{
    fill({{"a", "1"}, {"b", "63048"}});
    grid.show();
    QHeaderView *header = grid.horizontalHeader();
    ASSERT_TRUE(header->isVisible());

    // The widening shows 90 while the chosen width stays 60, so the totals are 1 + 250 + 90 = 341
    // shown and 311 chosen.
    grid.widenColumn(2, 90);
    EXPECT_EQ(grid.colWidth(2), 90);
    EXPECT_EQ(grid.chosenColWidth(2), 60);
    EXPECT_EQ(grid.totalColWidth(), 341);
    EXPECT_EQ(grid.totalChosenColWidth(), 311);
    // A repeated widening to the same width changes nothing, so the drag below starts from the
    // 90-pixel edge.
    grid.widenColumn(2, 90);

    // The user drags the right edge of the widened column 12 pixels further.
    const int edge = header->sectionViewportPosition(2) + header->sectionSize(2) - 1;
    const int middle = header->height() / 2;
    kit::input::drag(header->viewport(), QPoint(edge, middle), QPoint(edge + 12, middle));
    // The drag takes the shown 90 to 102 and makes that the chosen width too, so the chosen total
    // becomes 1 + 250 + 102 = 353.
    EXPECT_EQ(grid.colWidth(2), 102);
    EXPECT_EQ(grid.chosenColWidth(2), 102);
    EXPECT_EQ(grid.totalChosenColWidth(), 353);

    // The window's own width choice drops the widening; so does losing the column.
    grid.widenColumn(2, 150);
    // A widening never changes the chosen width; only setColWidth below, a drag or rebuilding the
    // column does.
    EXPECT_EQ(grid.chosenColWidth(2), 102);
    grid.setColWidth(2, 60);
    EXPECT_EQ(grid.colWidth(2), 60);
    EXPECT_EQ(grid.chosenColWidth(2), 60);
    grid.widenColumn(2, 150);
    grid.setColCount(2);
    grid.setColCount(3);
    EXPECT_EQ(grid.chosenColWidth(2), grid.colWidth(2));
}

TEST_F(GridTest, TitleClickSortMovesWholeRowsAndToggles)
{
    fill({{"b", "10"}, {"c", "9"}, {"a", "100"}});
    grid.setSortOnTitleClick(true);
    // Quantities sort as numbers, not as text: 9 (ID 101), 10 (ID 100), 100 (ID 102). As text,
    // "100" would come before "9".
    grid.clickTitle(2);
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("數量"), "9", "10", "100"}));
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("名稱"), "c", "b", "a"}));
    EXPECT_EQ(column(0), (QStringList{"ID", "101", "100", "102"}));
    // A second click on the same title reverses the order: 100, 10, 9, so the IDs read 102, 100,
    // 101.
    grid.clickTitle(2);
    EXPECT_EQ(column(0), (QStringList{"ID", "102", "100", "101"}));
    // A click on another title sorts that column ascending: a (102), b (100), c (101).
    grid.clickTitle(1);
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("名稱"), "a", "b", "c"}));
    EXPECT_EQ(column(0), (QStringList{"ID", "102", "100", "101"}));
}

TEST_F(GridTest, DatesInTheShortFormatSortByDate)
{
    QLocale locale = QLocale::system();
    auto date = [&](int y, int m, int d) { return locale.toString(QDate(y, m, d), QLocale::ShortFormat); };
    fill({{date(2005, 3, 10), "1"}, {date(2004, 12, 31), "2"}, {date(2005, 1, 2), "3"}});
    grid.setSortOnTitleClick(true);
    // Read as dates, 2004-12-31, 2005-01-02 and 2005-03-10 order the quantities 2, 3, 1, whatever
    // text order the locale's short format would give.
    grid.clickTitle(1);
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("數量"), "2", "3", "1"}));
}

TEST_F(GridTest, SortIsOffUntilEnabledAndNeedsAFixedTitleRow)
{
    fill({{"b", "1"}, {"a", "2"}});
    // Sorting on a title click is off by default, so the first click leaves "b" in row 1.
    grid.clickTitle(1);
    EXPECT_EQ(grid.cell(1, 1), "b");
    grid.setSortOnTitleClick(true);
    grid.setFixedRows(0);
    // Even when switched on, a click does not sort once no row is fixed as the title row.
    grid.clickTitle(1);
    EXPECT_EQ(grid.cell(1, 1), "b");
}

// The report window keeps its totals row out of the sort with the two hooks.
TEST_F(GridTest, HooksKeepATotalsRowLast)
{
    fill({{"b", "5"}, {"a", "7"}});
    int r = grid.addRow();
    grid.setCell(1, r, QStringLiteral("總數:"));
    grid.setCell(2, r, "12");
    grid.setSortOnTitleClick(true);
    std::vector<int> calls;
    // Runs before the sort and may refuse it. Here it cuts off the totals row by lowering the row
    // count, so the sort never sees it.
    grid.setCanSortHandler([&](int col) {
        calls.push_back(col);
        // With only the title and one data row there is nothing to sort, and returning false stops
        // the sort and the second hook.
        if (grid.rowCount() < 3)
            return false;
        grid.setRowCount(grid.rowCount() - 1);
        return true;
    });
    // Runs after the sort. Raising the row count again brings back the cut-off totals row, because
    // the grid keeps cells behind the row count.
    grid.setClickSortHandler([&](int col) {
        calls.push_back(100 + col);
        grid.setRowCount(grid.rowCount() + 1);
    });
    // The first hook gets the column (1), then the second (recorded as 101), once each per click.
    grid.clickTitle(1);
    EXPECT_EQ(calls, (std::vector<int>{1, 101}));
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("名稱"), "a", "b", QStringLiteral("總數:")}));
    EXPECT_EQ(grid.cell(2, 3), "12");
    grid.clickTitle(2);
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("數量"), "5", "7", "12"}));
    grid.clickTitle(2); // again: descending, totals still last
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("數量"), "7", "5", "12"}));
}

TEST_F(GridTest, CutOffRowsComeBackButAddRowIsBlank)
{
    fill({{"a", "1"}, {"b", "2"}});
    // Lowering the row count hides row 2 without erasing it, so raising it again shows "b" again.
    grid.setRowCount(2);
    EXPECT_EQ(grid.cell(1, 2), "b"); // kept behind the row count
    grid.setRowCount(3);
    EXPECT_EQ(grid.cell(1, 2), "b");
    grid.setRowCount(2);
    // addRow takes the next row, 2 here, and clears it instead of showing the "b" kept behind the
    // row count.
    int r = grid.addRow();
    EXPECT_EQ(r, 2);
    EXPECT_EQ(grid.cell(1, 2), QString());
}

TEST_F(GridTest, DeleteRowMovesFollowingRowsUp)
{
    fill({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    // Deleting row 1 shifts "b" and "c" up one row. Deleting down to the title row alone also
    // drops the fixed row.
    grid.deleteRow(1);
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("名稱"), "b", "c"}));
    grid.deleteRow(2);
    grid.deleteRow(1);
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.fixedRows(), 0);
}

TEST_F(GridTest, OwnCellDrawingIsCalledForTitleAndDataCells)
{
    fill({{"a", "1"}, {"b", "2"}});
    // With default drawing off, the handler is the only thing that paints each cell, so the red
    // fill is all the image holds.
    grid.setDefaultDrawing(false);
    std::vector<std::tuple<int, int, bool, bool>> seen;
    grid.setDrawCellHandler([&](int col, int row, QPainter &canvas, const QRect &rect,
                                kit::StringGrid::CellState state) {
        seen.emplace_back(col, row, state.fixed, state.selected);
        canvas.fillRect(rect, Qt::red);
    });
    grid.setSelectedRow(2);
    QImage image(200, 50, QImage::Format_ARGB32);
    QPainter painter(&image);
    // paintCell passes the handler the state of each cell: row 0 is fixed, and only row 2, which
    // is selected, is marked selected.
    grid.paintCell(painter, QRect(0, 0, 100, 20), 1, 0);
    grid.paintCell(painter, QRect(0, 20, 100, 20), 1, 1);
    grid.paintCell(painter, QRect(0, 40, 100, 10), 2, 2);
    painter.end();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_tuple(1, 0, true, false));
    EXPECT_EQ(seen[1], std::make_tuple(1, 1, false, false));
    EXPECT_EQ(seen[2], std::make_tuple(2, 2, false, true));
    EXPECT_EQ(image.pixelColor(50, 10), QColor(Qt::red));

    // The view itself paints through the handler too.
    seen.clear();
    grid.show();
    grid.grab();
    EXPECT_FALSE(seen.empty());
}

// The list windows' drawing: where the text lands and on what background.
TEST_F(GridTest, AlignedCellDrawing)
{
    fill({{"a", "1"}, {"b", "2"}});
    grid.setSelectedRow(2);
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    auto draw = [&](int col, int row, bool selected) {
        QImage image(100, 21, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(font);
        kit::StringGrid::CellState state;
        state.selected = selected;
        // Draws one cell as the list windows draw it into a white 100 by 21 image, so the tests
        // can find where the ink lands.
        kit::StringGrid::drawAlignedCell(grid, p, col, row, QRect(0, 0, 100, 21), state, 1);
        return image;
    };
    // For each pixel column, looks for any pixel unlike the background, and returns the first and
    // last columns that have ink, or -1 when there is none.
    auto inkColumns = [](const QImage &image, QColor background) {
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixelColor(x, y) != background) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return std::make_pair(first, last);
    };
    QImage title = draw(1, 0, false);
    // A title cell is filled with the grid's fixed colour up to its right edge.
    EXPECT_EQ(title.pixelColor(99, 0), grid.fixedColor());
    QImage left = draw(1, 1, false);
    auto [l0, l1] = inkColumns(left, Qt::white);
    // Text in the name column is drawn from the left, starting 1 to 3 pixels in.
    EXPECT_GE(l0, 1);
    EXPECT_LE(l0, 3);
    QImage right = draw(2, 1, false);
    auto [r0, r1] = inkColumns(right, Qt::white);
    // Quantities are drawn from the right, ending a few pixels before the cell's right edge.
    EXPECT_GE(r1, 90);
    EXPECT_LE(r1, 94); // ends 5 pixels before the right edge
    QImage selected = draw(1, 2, true);
    EXPECT_EQ(selected.pixelColor(99, 0), grid.highlightColor());
    // On the highlight colour the selected text is drawn white, so white must show up among the
    // first 20 columns.
    bool white = false;
    for (int x = 0; x < 20 && !white; ++x)
        for (int y = 0; y < 21 && !white; ++y)
            white = selected.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

TEST_F(GridTest, ATextThatDoesNotFitIsShownPlainlyCutFromItsStart)
{
    const QFontMetrics metrics(kit::mingFont(16));
    struct Case {
        const char *text;
        int room;
        bool whole;
    } cases[] = {
        {"15351009", 200, true},
        {"15351009", 35, false},
        {"3991130044", 75, false},
        {"100000000", 58, false},
        {"", 0, true},
        {"雲朗坊有限公司", 40, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.room));
        const QString text = QString::fromUtf8(c.text);
        const QString shown = kit::StringGrid::shownText(metrics, text, c.room);
        // Whatever the case, the shown text never takes more than its room. For the empty text, a
        // room of 0 is enough.
        EXPECT_LE(metrics.horizontalAdvance(shown), std::max(c.room, 0));
        if (c.whole) {
            EXPECT_EQ(shown, text);
            continue;
        }
        // Never the end of the number alone, which reads as another number.
        ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
        // What is kept is the text's own start followed by an ellipsis, so a cut number can't be
        // read as a shorter number.
        EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
    }
}

TEST_F(GridTest, ColumnsWidenForTheNumbersTheyHold)
{
    struct Reading {
        const char *text;
        bool number;
    } readings[] = {
        {"15351009", true}, {"-12.50", true}, {"1,234.5", true}, {" 7 ", true}, {"0.", true},
        {"", false},        {"-", false},     {"1.2.3", false},  {"2023/01/05", false},
        {"2345 6789", false}, {"P2301", false}, {"12e3", false},
    };
    for (const Reading &r : readings)
        EXPECT_EQ(kit::readsAsNumber(QString::fromUtf8(r.text)), r.number) << r.text;

    grid.setFont(kit::mingFont(16));
    fill({{"a", "1"}, {QStringLiteral("雲朗坊有限公司地盤名稱很長很長很長很長很長很長"), "22"}, {"total", "3991130044"}});
    const QFontMetricsF metrics(grid.font());
    EXPECT_DOUBLE_EQ(kit::widestNumber(grid, 2, grid.font()), metrics.horizontalAdvance("3991130044"));
    // The extra bounds 1 and 3 leave out the third data row, so its 3991130044 is not measured and
    // the widest is 22.
    EXPECT_DOUBLE_EQ(kit::widestNumber(grid, 2, grid.font(), 1, 3), metrics.horizontalAdvance("22"));
    EXPECT_EQ(kit::widestNumber(grid, 1, grid.font()), 0); // texts are not numbers
    // Widens to the widest number rounded up, plus the 6 given.
    kit::widenForNumbers(grid, 2, 6);
    EXPECT_EQ(grid.colWidth(2), int(std::ceil(metrics.horizontalAdvance("3991130044"))) + 6);
    // A column wide enough, or of texts, keeps its width.
    kit::widenForNumbers(grid, 1, 6);
    EXPECT_EQ(grid.colWidth(1), 250);
    grid.setColWidth(2, 300);
    kit::widenForNumbers(grid, 2, 6);
    EXPECT_EQ(grid.colWidth(2), 300);

    // A measure holds only while the texts stay: any change, in this grid or another
    // one made where it was, is measured again.
    grid.setCell(2, 1, "123456789012345");
    EXPECT_DOUBLE_EQ(kit::widestNumber(grid, 2, grid.font()), metrics.horizontalAdvance("123456789012345"));
    // Ascending, the 15-digit number moves to row 3, the last one. Deleting it leaves 3991130044
    // as the widest again, and that is only seen if the measure is taken anew.
    grid.sortRows(2, true);
    grid.deleteRow(3);
    EXPECT_DOUBLE_EQ(kit::widestNumber(grid, 2, grid.font()), metrics.horizontalAdvance("3991130044"));
    for (int round = 0; round < 2; ++round) {
        // Each round makes and frees a new grid, which may land where the last one was; its
        // measure must come from its own cells.
        auto other = std::make_unique<kit::StringGrid>();
        other->setColCount(3);
        other->setRowCount(2);
        other->setCell(2, 1, round == 0 ? "1" : "22222");
        EXPECT_DOUBLE_EQ(kit::widestNumber(*other, 2, grid.font()),
                         metrics.horizontalAdvance(round == 0 ? "1" : "22222"));
    }
}

// What the program widens a column to for its contents is shown, and the column keeps
// its own width (set or dragged), which is what saved widths and printouts read.
TEST_F(GridTest, AWidenedColumnKeepsItsOwnWidth)
{
    fill({{"a", "1"}});
    const int others = grid.totalColWidth() - grid.colWidth(2);
    grid.setColWidth(2, 50);
    // The shown width is the larger of the chosen 50 and the 120 the contents need.
    grid.widenColumn(2, 120);
    EXPECT_EQ(grid.colWidth(2), 120);
    EXPECT_EQ(grid.chosenColWidth(2), 50);
    EXPECT_EQ(grid.totalChosenColWidth(), others + 50);
    EXPECT_EQ(grid.totalColWidth(), others + 120);
    // When the contents need less than the chosen width, the column goes back to that width: the
    // larger of 50 and 30 is 50.
    grid.widenColumn(2, 30); // its contents need less again
    EXPECT_EQ(grid.colWidth(2), 50);
    EXPECT_EQ(grid.chosenColWidth(2), 50);

    grid.widenColumn(2, 120);
    grid.horizontalHeader()->resizeSection(2, 90); // the user drags it
    EXPECT_EQ(grid.chosenColWidth(2), 90);
    // After the drag chose 90, a widening to 100 shows 100 and still keeps 90 as the chosen width.
    grid.widenColumn(2, 100);
    EXPECT_EQ(grid.colWidth(2), 100);
    EXPECT_EQ(grid.chosenColWidth(2), 90);
    grid.setColWidth(2, 70); // a saved width restored
    EXPECT_EQ(grid.colWidth(2), 70);
    EXPECT_EQ(grid.chosenColWidth(2), 70);

    // A column taken away and made again starts from its new width.
    grid.widenColumn(2, 120);
    grid.setColCount(2);
    grid.setColCount(3);
    EXPECT_EQ(grid.chosenColWidth(2), grid.colWidth(2));
}

TEST_F(GridTest, EnterAndDoubleClickAreSignalled)
{
    fill({{"a", "1"}});
    int enters = 0;
    int doubles = 0;
    QObject::connect(&grid, &kit::StringGrid::enterPressed, [&] { ++enters; });
    QObject::connect(&grid, &kit::StringGrid::dblClick, [&] { ++doubles; });
    grid.show();
    kit::input::key(&grid, Qt::Key_Return);
    // A double click at (50, 5) on the viewport is a single signal, just as Return sends one
    // enterPressed.
    kit::input::doubleClick(grid.viewport(), QPoint(50, 5));
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(doubles, 1);
}

} // namespace
