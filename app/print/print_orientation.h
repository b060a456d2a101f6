#pragma once
// The orientation a grid prints in: landscape when the widths chosen for its columns
// (their defaults, stored widths or what the user dragged) add up to more than 701
// pixels, else portrait. A column the program widened for its numbers counts at its
// chosen width, so that widening never turns a printout landscape.

#include "kit/page_document.h"

namespace kit {
class StringGrid;
}

namespace print {

kit::PageOrientation printOrientation(int totalChosenWidth);
kit::PageOrientation printOrientation(const kit::StringGrid &grid);

} // namespace print
