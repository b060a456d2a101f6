// The positional cursor.
#include "orvaneCursor.h"

// row counts along with each successful step, so it always numbers the current record.
bool orvaneAnyCursor::next()
{
    if (!gotoNext())
        return false;
    row += 1;
    return true;
}

bool orvaneAnyCursor::prev()
{
    if (!gotoPrev())
        return false;
    row -= 1;
    return true;
}

// A whole-table cursor has no random access: it steps one row at a time from row, taking |n − row|
// steps.
bool orvaneAnyCursor::seek(uint32_t n)
{
    if (wholeTable) {
        // From where the cursor stands: `row` must describe the current record.
        while (row < n) {
            if (!next())
                return false;
        }
        while (row > n) {
            if (!prev())
                return false;
        }
        return true;
    }
    // Skips whole segments. Example: segments of 3 and 3 ids with n = 4 land at position 1 of the
    // second. Past the end, currSegment is left null, so next() then reports the end.
    uint32_t requested = n;
    dbIdSegment *seg = selection.firstSegment;
    while (seg != nullptr && seg->count <= n) {
        n -= seg->count;
        seg = seg->next;
    }
    selection.currSegment = seg;
    if (seg == nullptr)
        return false;
    currId = seg->ids[n];
    selection.segmentPos = n;
    row = requested;
    return true;
}
