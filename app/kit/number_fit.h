#pragma once
// Room for numbers in a grid's columns. A number cut at a column's edge reads as
// another number, so a column is made as wide as the widest number it holds.

#include <QFont>
#include <QStringView>

namespace kit {

class StringGrid;

// Whether the text is a number as the program writes one: a sign, digits with
// thousands commas, a decimal point and its digits.
bool readsAsNumber(QStringView text);

// The width in the font of the widest number among the column's cells in rows
// fromRow..endRow-1 (endRow -1: to the last row); 0 when they hold none.
double widestNumber(const StringGrid &grid, int col, const QFont &font, int fromRow = 0,
                    int endRow = -1);

// Widens the column on the screen so that its widest number and the margin fit; its own
// width (the user's) stays, and it is shown at that width again once its numbers fit.
void widenForNumbers(StringGrid &grid, int col, int margin);

} // namespace kit
