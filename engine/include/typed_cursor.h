#pragma once
// Typed cursors over the table of a record type, and the typed insertion.
//
//     dbCursor<Supplier> suppliers;                    // for reading
//     dbQuery q;
//     q = "name like", pattern, "order by name";
//     if (suppliers.select(q) < 0) { /* failed: refuse */ }
//     while (suppliers.currentRecord() != nullptr) { ...; if (!suppliers.next()) break; }
//
//     dbCursor<Supplier> edit(dbCursorForUpdate);
//     if (edit.goTo(ref)) { edit->name = "..."; edit.update(); }
//     dbReference<Supplier> r = insert(record);
//     db.commit();

#include "cursor.h"
#include "orvaneCursor.h"
#include "query.h"
#include "reference.h"

// A cursor over table T holding one T record as its buffer.
template<class T>
class dbCursor : public dbAnyCursor {
public:
    explicit dbCursor(dbCursorType type = dbCursorViewOnly)
        : dbAnyCursor(*dbTableOf<T>(), type, &record), record()
    {
    }

    // The current record; there must be one.
    T *operator->()
    {
        dbAssertText(currId != 0, "currId != 0");
        return &record;
    }
    // The current record, or null when there is none.
    T *currentRecord() { return currId != 0 ? &record : nullptr; }
    dbReference<T> currentReference() const { return dbReference<T>(currId); }

    // The next selected record; null at the end, where the cursor stays.
    T *next()
    {
        if (!gotoNext()) {
            return nullptr;
        }
        return fetch() ? &record : nullptr;
    }
    // Makes the referenced record the only selected and current one; null when
    // it is not a record of this table.
    T *goTo(dbReference<T> const &ref)
    {
        setCurrent(ref);
        return currId != 0 ? &record : nullptr;
    }

private:
    T record;
};

// The positional cursor over table T: rows numbered from 0 in selection order.
template<class T>
class orvaneCursor : public orvaneAnyCursor {
public:
    explicit orvaneCursor(dbCursorType type = dbCursorViewOnly)
        : orvaneAnyCursor(*dbTableOf<T>(), type, &record), record()
    {
    }

    // Every select starts again at row 0.
    uint32_t select() { return orvaneAnyCursor::select(); }
    int select(dbQuery &query)
    {
        row = 0;
        return dbAnyCursor::select(query);
    }
    int select(char const *condition)
    {
        row = 0;
        return dbAnyCursor::select(condition);
    }

    T *operator->()
    {
        dbAssertText(currId != 0, "currId != 0");
        return &record;
    }
    dbReference<T> currentReference() const { return dbReference<T>(currId); }

    T *next()
    {
        if (!orvaneAnyCursor::next()) {
            return nullptr;
        }
        return fetch() ? &record : nullptr;
    }
    // Row n of the selection, or null when there is none.
    T *seek(uint32_t n)
    {
        if (!orvaneAnyCursor::seek(n)) {
            return nullptr;
        }
        return fetch() ? &record : nullptr;
    }
    // The row of the referenced record (position() then tells its number); null
    // when it is not selected, the cursor then standing on the last row.
    T *find(dbReference<T> const &ref)
    {
        if (!first()) {
            return nullptr;
        }
        do {
            if (currId == ref.objectId()) {
                return fetch() ? &record : nullptr;
            }
        } while (orvaneAnyCursor::next());
        return nullptr;
    }

private:
    T record;
};

// Stores a copy of the record as a new record of table T.
template<class T>
dbReference<T> insert(T const &record)
{
    dbTableDescriptor *table = dbTableOf<T>();
    dbDatabase *db = table->getDatabase();
    dbAssertText(db != nullptr, "db != NULL");
    dbReference<T> ref;
    db->insertRecord(table, &ref, &record);
    return ref;
}
