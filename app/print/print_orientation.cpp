#include "print/print_orientation.h"

#include "kit/string_grid.h"

namespace print {

kit::PageOrientation printOrientation(int totalChosenWidth)
{
    return totalChosenWidth > 701 ? kit::PageOrientation::Landscape : kit::PageOrientation::Portrait;
}

kit::PageOrientation printOrientation(const kit::StringGrid &grid)
{
    return printOrientation(grid.totalChosenColWidth());
}

} // namespace print
