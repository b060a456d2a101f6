/*
 * Opens a fresh database file for each test in SetUp, binds the Row and Other tables, and closes
 * it in TearDown only if it is still open. Subclasses override configure to change the database
 * before it opens. Insert helpers return each new record's object id. selectIds builds a cursor
 * selection inside a transaction, and selected flattens that selection's segments into one vector.
 * Each test must end the transaction that selectIds or an insert begins.
 */
#pragma once
// An open database with the cursor tests' tables bound, and helpers that build
// selections the way the database's select does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../records/bind_tables.h"
#include "cursor.h"
#include "orvaneCursor.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

struct Row {
    int32_t no;
    char const *label;
    double real;
};
struct Other {
    int32_t value;
};
DB_TABLE_DECLARE(Row);
DB_TABLE_DECLARE(Other);

namespace stockora::test {

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configure(*db);
        ASSERT_TRUE(db->open("c", dir.file("c.db").c_str()));
        bindTables(*db, {dbTableOf<Row>(), dbTableOf<Other>()});
    }
    void TearDown() override
    {
        if (db->isOpen())
            db->close();
    }
    // Runs before open, so any setting made here covers the whole life of the file; the default
    // changes nothing.
    virtual void configure(dbDatabase &) {}

    oid_t insert(int32_t no, const char *label = "row", double real = 0)
    {
        Row r{no, label, real};
        dbAnyReference ref;
        db->insertRecord(dbTableOf<Row>(), &ref, &r);
        return ref.objectId();
    }
    std::vector<oid_t> insertMany(int n, int from = 0)
    {
        std::vector<oid_t> ids;
        for (int i = 0; i < n; i++)
            ids.push_back(insert(from + i));
        return ids;
    }
    oid_t insertOther(int32_t value)
    {
        Other o{value};
        dbAnyReference ref;
        db->insertRecord(dbTableOf<Other>(), &ref, &o);
        return ref.objectId();
    }
    // A selection of the given ids, positioned on the first and fetched.
    void selectIds(dbAnyCursor &c, const std::vector<oid_t> &ids)
    {
        c.reset();
        // The lock follows the cursor type: an update cursor gets the exclusive lock, so removal
        // and update through it can run in this transaction.
        db->beginTransaction(c.type == dbCursorForUpdate ? dbDatabase::dbExclusiveLock : dbDatabase::dbSharedLock);
        // Linking puts the cursor on the thread's list, which is how the end of the transaction
        // and other cursors' removals reach and reset it.
        db->getThreadContext()->cursors.link(&c);
        for (oid_t id : ids)
            c.addToSelection(id);
        if (c.gotoFirst())
            c.fetch();
    }
    std::vector<oid_t> selected(dbAnyCursor &c)
    {
        std::vector<oid_t> out;
        // Segments are walked first to last, so the vector follows selection order, not id order.
        for (dbIdSegment *s = c.selection.firstSegment; s != nullptr; s = s->next)
            out.insert(out.end(), s->ids, s->ids + s->count);
        return out;
    }

    TempDir dir;
    std::unique_ptr<dbDatabase> db = makeAppDatabase();
};

} // namespace stockora::test
