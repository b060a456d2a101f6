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

    using dbAnyCursor::select;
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

// A positional cursor over table T holding one T record as its buffer.
template<class T>
class orvaneCursor : public dbTypedCursor<T, orvaneAnyCursor> {
public:
    explicit orvaneCursor(dbCursorType type = dbCursorViewOnly) : dbTypedCursor<T, orvaneAnyCursor>(type) {}

    // The next row; null at the end.
    T *next()
    {
        if (!orvaneAnyCursor::next() || !this->fetch())
            return nullptr;
        return &this->record;
    }
    // Row n of the selection; null when there is no such row.
    T *seek(uint32_t n)
    {
        if (!orvaneAnyCursor::seek(n) || !this->fetch())
            return nullptr;
        return &this->record;
    }
    // The first row holding the referenced record; position() then tells its
    // row. Null when it is not selected, staying on the last row.
    T *find(const dbReference<T> &ref)
    {
        if (!this->first())
            return nullptr;
        do {
            if (this->currId == ref.objectId())
                return this->fetch() ? &this->record : nullptr;
        } while (orvaneAnyCursor::next());
        return nullptr;
    }
};
