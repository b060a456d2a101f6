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
class orvaneCursor : public orvaneAnyCursor {
public:
    explicit orvaneCursor(dbCursorType type = dbCursorViewOnly)
        : orvaneAnyCursor(*dbTableOf<T>(), type, static_cast<void *>(&record)), record()
    {
    }

    T *operator->()
    {
        dbAssertText(currId != 0, "currId != 0");
        return &record;
    }
    T *currentRecord() { return currId != 0 ? &record : nullptr; }
    dbReference<T> currentReference() const { return dbReference<T>(currId); }
    // The next row; null at the end.
    T *next()
    {
        if (!orvaneAnyCursor::next() || !fetch())
            return nullptr;
        return &record;
    }
    // Row n of the selection; null when there is no such row.
    T *seek(uint32_t n)
    {
        if (!orvaneAnyCursor::seek(n) || !fetch())
            return nullptr;
        return &record;
    }
    // The first row holding the referenced record; position() then tells its
    // row. Null when it is not selected, staying on the last row.
    T *find(const dbReference<T> &ref)
    {
        if (!first())
            return nullptr;
        do {
            if (currId == ref.objectId())
                return fetch() ? &record : nullptr;
        } while (orvaneAnyCursor::next());
        return nullptr;
    }

protected:
    T record;
};
