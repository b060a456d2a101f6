#pragma once
// Cursors over one table: the selection (object ids in segments of 1024), the
// current record copied into the application's structure, navigation, write-back
// and removal, and the sort of a selection for ORDER BY.

#include <cstddef>
#include <cstdint>
#include <string>

#include "class.h"
#include "database.h"

struct dbOrderComponent;
class dbExprNode;
class dbQuery;

enum dbCursorType : uint8_t { dbCursorViewOnly = 0, dbCursorForUpdate = 1 };

// One segment of a selection.
class dbIdSegment {
public:
    enum { capacity = 1024 };
    dbIdSegment *prev;
    dbIdSegment *next;
    uint32_t count;
    oid_t ids[capacity];
};

// The ids a select chose, in selection order.
class dbIdList {
public:
    dbIdSegment *firstSegment = nullptr;
    dbIdSegment *lastSegment = nullptr;
    dbIdSegment *currSegment = nullptr;
    uint32_t idCount = 0; // the table's record count in whole-table mode
    uint32_t segmentPos = 0;

    dbIdList() = default;
    ~dbIdList() { clear(); }
    dbIdList(const dbIdList &) = delete;
    dbIdList &operator=(const dbIdList &) = delete;

    void add(oid_t id);
    void clear();
    void reverse();
    // Sorts by the ORDER BY list; the ids must be live records of one table.
    void sort(dbDatabase *db, dbOrderComponent *order);
};

// Value of an ORDER BY expression for one record, compared by the expression's type.
struct dbSortKey {
    int64_t intValue = 0;   // integers, booleans (0 or 1)
    double realValue = 0;
    const char *stringValue = "";
    oid_t refValue = 0;
};

// The query layer evaluates ORDER BY expressions through this (it owns the
// interpreter). A temporary string result may be kept in scratch.
typedef void (*dbSortKeyEvaluator)(dbDatabase *db, dbExprNode *expr, oid_t id, dbSortKey &key,
                                   std::string &scratch);
extern dbSortKeyEvaluator dbEvaluateSortKey;

// What the calling thread's sort compares by.
struct dbSortContext {
    dbDatabase *db = nullptr;
    dbOrderComponent *order = nullptr;
};
extern dbThreadContext<dbSortContext> sortContextSlot;

// Three-way comparison of two stored records by an ORDER BY list.
int compareRecords(dbDatabase *db, const char *r1, oid_t id1, const char *r2, oid_t id2,
                   dbOrderComponent *order);
// The same for two ids, by the calling thread's sort context.
int compareRecordIds(oid_t id1, oid_t id2);
// The array sort under dbIdList::sort, on any three-way comparison.
void dbSortIds(oid_t *a, size_t n, int (*compare)(oid_t, oid_t));

class dbAnyCursor : public dbCursorLink {
public:
    dbDatabase *db;
    dbTableDescriptor *table;
    uint8_t type;
    uint8_t initialType;
    dbIdList selection;
    bool wholeTable;
    oid_t tableFirstId;
    oid_t tableLastId;
    oid_t currId;
    void *recordBuffer;
    uint32_t selectionLimit;
    uint32_t *seenBitmap;
    uint32_t seenBitmapWords;
    bool checkDuplicates;
    bool writingBack;
    size_t paramBase;

    dbAnyCursor(dbTableDescriptor &table, dbCursorType type, void *record);
    ~dbAnyCursor() override;
    dbAnyCursor(const dbAnyCursor &) = delete;
    dbAnyCursor &operator=(const dbAnyCursor &) = delete;

    void reset();
    // The whole table; positioned on its first record. Returns the record count.
    // Both selects leave the cursor empty and return 0 when the first record
    // is no sound record of the table (a damaged file), so that a count above
    // 0 always comes with a current record.
    uint32_t select();
    // The records that satisfy the query, positioned on the first; returns how
    // many, or -1 when the select failed (the query did not compile or its
    // condition met a run-time error): a failed select is not an empty one.
    int select(dbQuery &query, size_t paramBase = 0);
    int select(const char *condition);
    // Makes the referenced record the only selected and current one. An id that
    // is not a live record of the table leaves the cursor empty.
    void setCurrent(const dbAnyReference &ref);

    bool gotoFirst();
    bool gotoNext();
    bool gotoPrev();
    // Copies the current record into the record buffer. An id that is no longer
    // a sound record of this table leaves the cursor without a current record
    // and returns false.
    bool fetch();
    void update();
    void remove();
    void removeSelection();
    void removeAll();

    bool addToSelection(oid_t id);
    void checkForDuplicates();
    bool isMarked(oid_t id) const
    {
        return seenBitmap != nullptr && id / 32 < seenBitmapWords && (seenBitmap[id / 32] & (1u << (id % 32))) != 0;
    }
    void mark(oid_t id)
    {
        if (seenBitmap != nullptr && id / 32 < seenBitmapWords)
            seenBitmap[id / 32] |= 1u << (id % 32);
    }
    bool isLimitReached() const { return selection.idCount >= selectionLimit; }
    uint32_t selectedCount() const { return selection.idCount; }
    oid_t getCurrentId() const { return currId; }
    dbTableDescriptor *getTable() const { return table; }

    void resetCursor() override;
    void refreshCursor(oid_t id, bool removed) override;
    void relocateCursor(std::ptrdiff_t delta) override;

private:
    // Moves to the next or previous record of the table's row list.
    bool stepAlongTable(bool forward);
    bool isRecordOfTable(oid_t id, bool walkChain) const;
    bool fetchChecked(bool walkChain);
    // Stands on the first selected record; empties the cursor when that fails.
    void fetchFirst();
    void linkToThread();
};

// An untyped cursor of kind Base over table T, holding one T record as its buffer.
template<class T, class Base>
class dbTypedCursor : public Base {
public:
    explicit dbTypedCursor(dbCursorType type)
        : Base(*dbTableOf<T>(), type, static_cast<void *>(&record)), record()
    {
    }

    T *operator->()
    {
        dbAssertText(this->currId != 0, "currId != 0");
        return &record;
    }
    T *currentRecord() { return this->currId != 0 ? &record : nullptr; }
    dbReference<T> currentReference() const { return dbReference<T>(this->currId); }

protected:
    T record;
};

// A cursor over table T holding one T record as its buffer.
template<class T>
class dbCursor : public dbTypedCursor<T, dbAnyCursor> {
public:
    explicit dbCursor(dbCursorType type = dbCursorViewOnly) : dbTypedCursor<T, dbAnyCursor>(type) {}

    // The next selected record; null at the end, staying on the last one.
    T *next()
    {
        if (!this->gotoNext() || !this->fetch())
            return nullptr;
        return &this->record;
    }
    // The referenced record as the only selected and current one; null when
    // it is not a record of the table.
    T *goTo(const dbReference<T> &ref)
    {
        this->setCurrent(ref);
        return this->currentRecord();
    }
};

// Stores a copy of the record as a new record of T.
template<class T>
dbReference<T> insert(const T &record)
{
    dbTableDescriptor *table = dbTableOf<T>();
    dbDatabase *db = table->getDatabase();
    dbAssertText(db != nullptr, "db != NULL");
    dbTableDescriptor *own = db->lookupTable(table);
    dbAnyReference ref;
    db->insertRecord(own != nullptr ? own : table, &ref, &record);
    return dbReference<T>(ref.objectId());
}
