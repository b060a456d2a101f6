#pragma once
// Rows that a window keeps in a compact form of its own and hands to a string grid in
// one piece: the grid asks for a cell's text when it draws, sorts or is read, so that
// no text is made in advance for every cell of a large table.

#include <QString>

namespace kit {

class GridRowSource {
public:
    virtual ~GridRowSource() = default;
    virtual int rowCount() const = 0;
    // The text of a cell; row counts from 0, the first row below the grid's title row.
    virtual QString cellText(int col, int row) const = 0;
    // When every text of the column is a number of at most this many characters, that
    // length, so that the column's width is known without making its texts; else -1.
    virtual int longestNumber(int /*col*/) const { return -1; }
};

} // namespace kit
