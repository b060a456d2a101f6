#pragma once
// A cursor that knows the row number of its current record, so that list-style
// controls can map an item index to a record and back.

#include "cursor.h"

class orvaneAnyCursor : public dbAnyCursor {
public:
    uint32_t row = 0; // 0-based row of the current record

    orvaneAnyCursor(dbTableDescriptor &table, dbCursorType type, void *record)
        : dbAnyCursor(table, type, record)
    {
    }
    ~orvaneAnyCursor() override = default;

    uint32_t select()
    {
        row = 0;
        return dbAnyCursor::select();
    }
    bool first()
    {
        row = 0;
        return gotoFirst();
    }
    bool next();
    bool prev();
    // Makes row n current; does not fetch.
    bool seek(uint32_t n);
    uint32_t position() const { return row; }
};
