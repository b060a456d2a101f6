#include "print/print_orientation.h"

#include "kit/string_grid.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintOrientation, LandscapeOnlyWhenTheChosenWidthsExceed701)
{
    struct Case {
        int total;
        kit::PageOrientation expected;
    } cases[] = {
        {0, kit::PageOrientation::Portrait},
        {700, kit::PageOrientation::Portrait},
        {701, kit::PageOrientation::Portrait},
        {702, kit::PageOrientation::Landscape},
        {2000, kit::PageOrientation::Landscape},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print::printOrientation(c.total), c.expected) << c.total;

    // The report's default widths, with 數量 widened for a five-digit total.
    kit::StringGrid grid;
    const int widths[] = {1, 100, 80, 280, 60, 60, 40, 80};
    grid.setColCount(8);
    for (int c = 0; c < 8; ++c)
        grid.setColWidth(c, widths[c]);
    grid.widenColumn(6, 48);
    ASSERT_EQ(grid.totalColWidth(), 709);
    EXPECT_EQ(print::printOrientation(grid), kit::PageOrientation::Portrait);
    grid.setColWidth(6, 41);
    EXPECT_EQ(print::printOrientation(grid), kit::PageOrientation::Landscape);
}

} // namespace
