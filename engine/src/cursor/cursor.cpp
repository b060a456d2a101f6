// The untyped cursor: selection, navigation, fetch, write-back and removal.
#include "cursor.h"
#include "hashtab.h"
#include "schema/table_row.h"
#include "storage/row_membership.h"
#include "storage/row_walk.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An id read from a damaged index may name anything: only a record that
// holds the table's fixed part is selected, so that sorting and fetching it
// stay inside it.
bool addFoundRecord(dbAnyCursor *cursor, oid_t id)
{
    // An index id is selected only when it names a live record at least as large as the table's
    // fixed part. Any other id is skipped with true, so the search goes on past it rather than
    // stopping.
    if (!cursor->db->isLiveRecord(id, cursor->table->fixedSize))
        return true;
    // Passes on addToSelection's answer, so false from the selection limit ends the index search.
    return cursor->addToSelection(id);
}

// Index searches hand what they find to the cursor through this, installed
// here alone: every program that selects into a cursor links it.
const bool indexHookInstalled = (dbIndexHooks.addToSelection = addFoundRecord, true);

} // namespace

// ---- selection

void dbIdList::add(oid_t id)
{
    // The first add creates the first segment; an empty list holds no segments at all.
    if (lastSegment == nullptr) {
        dbIdSegment *seg = new dbIdSegment;
        seg->prev = seg->next = nullptr;
        seg->count = 0;
        firstSegment = lastSegment = seg;
    } else if (lastSegment->count == dbIdSegment::capacity) {
        dbIdSegment *seg = new dbIdSegment;
        seg->prev = lastSegment;
        seg->next = nullptr;
        seg->count = 0;
        lastSegment->next = seg;
        lastSegment = seg;
    }
    lastSegment->ids[lastSegment->count++] = id;
    idCount += 1;
}

// Frees every segment and resets the walk position. It also zeroes idCount, which a whole-table
// select sets without any segments.
void dbIdList::clear()
{
    dbIdSegment *seg = firstSegment;
    while (seg != nullptr) {
        dbIdSegment *next = seg->next;
        delete seg;
        seg = next;
    }
    firstSegment = lastSegment = currSegment = nullptr;
    idCount = 0;
    segmentPos = 0;
}

// Each segment's links are swapped and its ids reversed in place. The loop follows prev because,
// after the swap, prev holds the old next. Example: A[1,2] then B[3] becomes B[3] then A[2,1]. The
// walk position is left untouched.
void dbIdList::reverse()
{
    for (dbIdSegment *seg = firstSegment; seg != nullptr; seg = seg->prev) {
        std::swap(seg->prev, seg->next);
        for (uint32_t i = 0, j = seg->count; i + 1 < j; i++, j--)
            std::swap(seg->ids[i], seg->ids[j - 1]);
    }
    std::swap(firstSegment, lastSegment);
}

// ---- cursor

dbAnyCursor::dbAnyCursor(dbTableDescriptor &aTable, dbCursorType aType, void *record)
    : table(&aTable), type(aType), initialType(aType), wholeTable(false), tableFirstId(0),
      tableLastId(0), currId(0), recordBuffer(record), selectionLimit(2000000000u),
      seenBitmap(nullptr), seenBitmapWords(0), checkDuplicates(false), writingBack(false),
      paramBase(0)
{
    // A cursor over a detached table starts with no database; reset() takes it from the table
    // later.
    db = aTable.db == DETACHED_TABLE ? nullptr : aTable.db;
}

// Clears the selection, frees the duplicate bitmap and leaves whatever thread cursor list it was
// linked into.
dbAnyCursor::~dbAnyCursor()
{
    selection.clear();
    delete[] seenBitmap;
    unlink();
}

// Rebinds the cursor before each selection. A missing database is taken from the table. A table
// descriptor of another database is swapped for this database's own, found by lookupTable or else
// by equal name. The selection and position are then emptied; type is left as it is.
void dbAnyCursor::reset()
{
    if (db == nullptr) {
        db = table->db == DETACHED_TABLE ? nullptr : table->db;
        dbAssertText(db != nullptr && table->tableId != 0,
                     "((void)\"cursor associated with online database table\", table->tableId != 0)");
    } else if (table->db != db) {
        dbTableDescriptor *own = db->lookupTable(table);
        if (own == nullptr) {
            for (dbTableDescriptor *t = db->getTables(); t != nullptr; t = t->nextInDatabase) {
                if (std::strcmp(t->name, table->name) == 0) {
                    own = t;
                    break;
                }
            }
        }
        dbAssertText(own != nullptr,
                     "((void)\"cursor associated with online database table\", table->tableId != 0)");
        table = own;
    }
    unlink();
    selection.clear();
    checkDuplicates = false;
    wholeTable = false;
    currId = 0;
    writingBack = false;
}

// Unlinking first keeps the cursor from being in a cursor list twice.
void dbAnyCursor::linkToThread()
{
    dbDatabaseThreadContext *ctx = db->getThreadContext();
    dbAssertText(ctx != nullptr, "ctx != NULL");
    unlink();
    ctx->cursors.link(this);
}

uint32_t dbAnyCursor::select()
{
    // Each select starts again from the type the cursor was built with.
    type = initialType;
    reset();
    db->selectWholeTable(this);
    fetchFirst();
    // After fetchFirst this is 0 whenever the first row could not be fetched; otherwise it is the
    // row count read from the definition row.
    return selection.idCount;
}

// The database's select of a whole table: the cursor follows the row list
// itself, from the ends the definition row names.
void dbDatabase::selectWholeTable(dbAnyCursor *cursor)
{
    dbAssertText(opened, "opened");
    // An update cursor takes the exclusive lock. If the transaction cannot begin, the cursor stays
    // as reset() left it: empty and not whole-table.
    if (!beginTransaction(cursor->type == dbCursorForUpdate ? dbExclusiveLock : dbSharedLock))
        return;
    const char *row = getObject(cursor->table->tableId);
    cursor->tableFirstId = dbTableRow::get(row, dbTableRow::firstRow);
    cursor->tableLastId = dbTableRow::get(row, dbTableRow::lastRow);
    // With no segments, idCount carries the row count. wholeTable makes every navigation follow
    // the rows' next/prev links instead of the segments.
    cursor->selection.idCount = dbTableRow::get(row, dbTableRow::nRows);
    cursor->wholeTable = true;
    dbDatabaseThreadContext *ctx = threadContext.get();
    cursor->unlink();
    // Linked into this thread's cursor list, the same way linkToThread does it.
    ctx->cursors.link(cursor);
}

// Also covers a stored count above 0 whose first row is missing or unreadable: the cursor is then
// emptied, so select reports 0.
void dbAnyCursor::fetchFirst()
{
    // A count above 0 comes with a current record.
    if (!gotoFirst() || !fetch()) {
        selection.clear();
        currId = tableFirstId = tableLastId = 0;
    }
}

// Builds a selection of one id. fetchChecked(true) confirms that the id is a row of this table
// before the cursor stands on it.
void dbAnyCursor::setCurrent(const dbAnyReference &ref)
{
    dbAssertText(ref.objectId() != 0, "ref.oid != 0");
    reset();
    if (!db->beginTransaction(type == dbCursorForUpdate ? dbDatabase::dbExclusiveLock
                                                        : dbDatabase::dbSharedLock))
        return;
    linkToThread();
    currId = ref.objectId();
    addToSelection(currId);
    if (!fetchChecked(true)) {
        // Not a record of this table: an empty cursor, as after a select of nothing.
        selection.clear();
        currId = 0;
    } else {
        // gotoFirst makes that one segment current, so a following next() reports the end.
        gotoFirst(); // stand on the one id
    }
}

// For a list selection, currId changes only when there is a first segment; after reset() it is
// already 0, so an empty selection yields false.
bool dbAnyCursor::gotoFirst()
{
    if (wholeTable) {
        currId = tableFirstId;
    } else {
        selection.currSegment = selection.firstSegment;
        selection.segmentPos = 0;
        if (selection.firstSegment != nullptr)
            currId = selection.firstSegment->ids[0];
    }
    return currId != 0;
}

// Steps as every walk of a row list does: a damaged list ends where a step
// is not sound, rather than going on into whatever a damaged link names.
bool dbAnyCursor::stepAlongTable(bool forward)
{
    // A current id that is no readable record cannot be stepped from, so the walk ends there.
    const dbRecords in = dbRecords::current(db);
    const dbRecord *at = in.record(currId);
    if (at == nullptr)
        return false;
    const oid_t to = forward ? at->next : at->prev;
    // dbRowStep decides whether the link read from the record is a sound step from currId. If it
    // is not, the cursor stays where it is.
    if (dbRowStep(in, to, currId, forward) == nullptr)
        return false;
    currId = to;
    return true;
}

// At the end the cursor stays on its last id and false is returned.
bool dbAnyCursor::gotoNext()
{
    if (wholeTable)
        return stepAlongTable(true);
    dbIdSegment *seg = selection.currSegment;
    if (seg == nullptr)
        return false;
    // Example: a segment holding 3 ids at position 2 gives 3, which reaches the count, so the walk
    // moves to position 0 of the next segment.
    uint32_t pos = selection.segmentPos + 1;
    if (pos >= seg->count) {
        if (seg->next == nullptr)
            return false;
        seg = seg->next;
        pos = 0;
    }
    selection.currSegment = seg;
    selection.segmentPos = pos;
    currId = seg->ids[pos];
    return true;
}

bool dbAnyCursor::gotoPrev()
{
    if (wholeTable)
        return stepAlongTable(false);
    dbIdSegment *seg = selection.currSegment;
    if (seg == nullptr)
        return false;
    uint32_t pos = selection.segmentPos;
    // At position 0 the walk moves into the previous segment: pos becomes its count and then count
    // − 1, its last slot.
    if (pos == 0) {
        if (seg->prev == nullptr)
            return false;
        seg = seg->prev;
        pos = seg->count;
    }
    pos -= 1;
    selection.currSegment = seg;
    selection.segmentPos = pos;
    currId = seg->ids[pos];
    return true;
}

bool dbAnyCursor::isRecordOfTable(oid_t id, bool walkChain) const
{
    return dbIsRowOfTable(db, table, id, walkChain);
}

// On failure the cursor loses its current record: currId becomes 0. setCurrent passes true, while
// fetch passes false for ids taken from the selection or row list.
bool dbAnyCursor::fetchChecked(bool walkChain)
{
    if (!isRecordOfTable(currId, walkChain)) {
        currId = 0;
        return false;
    }
    if (recordBuffer != nullptr) {
        // The buffer is filled field by field from the stored image of the record.
        dbFieldDescriptor::fetchRecordFields(table->columns, (uint8_t *)recordBuffer,
                                             (const uint8_t *)db->getObject(currId));
    }
    return true;
}

bool dbAnyCursor::fetch()
{
    return fetchChecked(false);
}

void dbAnyCursor::update()
{
    dbAssertText(type == dbCursorForUpdate && currId != 0, "type == dbCursorForUpdate && currId != 0");
    // While writingBack is set, refreshCursor does not refetch into the buffer that is being
    // written out.
    writingBack = true;
    db->update(currId, table, recordBuffer);
    writingBack = false;
    // The buffer may still point into the old image, which the update freed.
    if (currId != 0)
        fetch();
}

void dbAnyCursor::remove()
{
    // The cursor is moved to a neighbour before the record goes, so it never stands on a freed id.
    oid_t removedId = currId;
    dbAssertText(type == dbCursorForUpdate && removedId != 0, "type == dbCursorForUpdate && removedId != 0");
    writingBack = true;
    // Whole-table case: the next row becomes current, and the first id advances if the first row
    // was removed. The last row steps back to prev, and the only row leaves the table ends at 0.
    // Example: removing the last of rows 5→7→9 makes 7 both current and last.
    if (wholeTable) {
        const dbRecord *rec = (const dbRecord *)db->getObject(removedId);
        oid_t next = rec->next, prev = rec->prev;
        if (next != 0) {
            currId = next;
            if (removedId == tableFirstId)
                tableFirstId = next;
        } else if (removedId == tableFirstId) {
            currId = tableLastId = tableFirstId = 0;
        } else {
            currId = tableLastId = prev;
        }
    } else if (selection.currSegment != nullptr) {
        dbIdSegment *seg = selection.currSegment;
        // The current segment shrinks by one. An emptied segment is unlinked and freed, and the
        // cursor moves to the first id after it, or else to the last id before it.
        seg->count -= 1;
        if (seg->count == 0) {
            dbIdSegment *after = seg->next, *before = seg->prev;
            if (before != nullptr)
                before->next = after;
            else
                selection.firstSegment = after;
            if (after != nullptr)
                after->prev = before;
            else
                selection.lastSegment = before;
            delete seg;
            if (after != nullptr) {
                selection.currSegment = after;
                selection.segmentPos = 0;
                currId = after->ids[0];
            } else if (before != nullptr) {
                selection.currSegment = before;
                selection.segmentPos = before->count - 1;
                currId = before->ids[before->count - 1];
            } else {
                selection.currSegment = nullptr;
                selection.segmentPos = 0;
                currId = 0;
            }
        } else {
            // Here count is already the new count. When pos is below it, the later ids shift left
            // so pos names the follower; otherwise the removed id was the segment's last and the
            // cursor steps back one. Example: count 4, pos 1 becomes count 3, and 2 ids are moved.
            uint32_t pos = selection.segmentPos;
            if (pos < seg->count)
                std::memmove(&seg->ids[pos], &seg->ids[pos + 1], (seg->count - pos) * sizeof(oid_t));
            else
                selection.segmentPos = pos - 1;
            currId = seg->ids[selection.segmentPos];
        }
    } else {
        currId = 0;
    }
    // currId already names the neighbour, so a refreshCursor for the removed id leaves this cursor
    // untouched.
    db->remove(table, removedId);
    writingBack = false;
    if (currId != 0)
        fetch();
}

void dbAnyCursor::removeSelection()
{
    dbAssertText(type == dbCursorForUpdate, "type == dbCursorForUpdate");
    if (wholeTable) {
        removeAll();
    } else if (selection.firstSegment != nullptr) {
        // Every selected id is removed in segment order, and the cursor is emptied afterwards.
        for (dbIdSegment *seg = selection.firstSegment; seg != nullptr; seg = seg->next) {
            for (uint32_t i = 0; i < seg->count; i++) {
                // A record already gone (removed by another cursor or a
                // cascade) is skipped rather than freed twice.
                if (db->isLiveRecord(seg->ids[i]))
                    db->remove(table, seg->ids[i]);
            }
        }
        reset();
    } else if (currId != 0) {
        if (db->isLiveRecord(currId))
            db->remove(table, currId);
        currId = 0;
    }
}

// Empties the whole table in one call instead of removing rows one at a time.
void dbAnyCursor::removeAll()
{
    dbAssertText(db != nullptr, "db != NULL");
    db->emptyTable(table);
    reset();
}

// Returns false once the limit is reached, whether before the add or by it. Example: with limit 3,
// the third add stores its id and returns false. A duplicate returns true without adding anything.
bool dbAnyCursor::addToSelection(oid_t id)
{
    if (selection.idCount >= selectionLimit)
        return false;
    if (checkDuplicates) {
        if (isMarked(id))
            return true;
        mark(id);
    }
    selection.add(id);
    return selection.idCount < selectionLimit;
}

// Allocates one bit per id of the current index size, rounded up to whole words: 100 ids need 4
// words. A large enough bitmap is reused and zeroed. With a limit below 2, no duplicate can ever
// be added.
void dbAnyCursor::checkForDuplicates()
{
    if (checkDuplicates || selectionLimit < 2)
        return;
    checkDuplicates = true;
    uint32_t words = (uint32_t)(((uint64_t)db->getCurrentIndexSize() + 31) / 32);
    if (seenBitmapWords < words) {
        delete[] seenBitmap;
        seenBitmap = new uint32_t[words];
        seenBitmapWords = words;
    }
    std::memset(seenBitmap, 0, words * sizeof(uint32_t));
}

void dbAnyCursor::resetCursor()
{
    reset();
}

// Only the current record matters: a removed one leaves the cursor without a current record, and a
// changed one is refetched unless this cursor is the one writing it.
void dbAnyCursor::refreshCursor(oid_t id, bool removed)
{
    if (currId != id)
        return;
    if (removed) {
        currId = 0;
    } else if (recordBuffer != nullptr && !writingBack) {
        fetch();
    }
}

// Fields fetched into the buffer that point into the mapped file are shifted by delta when the
// mapping moves.
void dbAnyCursor::relocateCursor(std::ptrdiff_t delta)
{
    if (recordBuffer == nullptr || db == nullptr)
        return;
    // Called before the database takes the new base: baseAddr is the old view.
    dbFieldDescriptor::relocateFetched(table->columns, (uint8_t *)recordBuffer,
                                       (const uint8_t *)db->baseAddress(), db->file.getSize(), delta);
}
