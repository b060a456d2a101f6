// Fields of the same type that change places in the declaration: the stored
// fields are matched by name, so each value stays with its field, and the
// indices on the moved fields still find their records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db_checker.h"
#include "reconcile_support.h"

using namespace stockora::test;

namespace {

struct Pair {
    int32_t first;
    int32_t second;
    char const *left;
    char const *right;
    double low;
    double high;
};
// The same fields, each pair declared the other way round.
struct PairSwapped {
    int32_t second;
    int32_t first;
    char const *right;
    char const *left;
    double high;
    double low;
};

dbFieldDescriptor *describePair()
{
    typedef Pair dbRecordType;
    return &(DB_KEY(first, IndexHash | IndexTree), DB_FIELD(second), DB_FIELD(left), DB_FIELD(right), DB_FIELD(low),
             DB_FIELD(high));
}

dbFieldDescriptor *describePairSwapped()
{
    typedef PairSwapped dbRecordType;
    return &(DB_FIELD(second), DB_KEY(first, IndexHash | IndexTree), DB_FIELD(right), DB_FIELD(left), DB_FIELD(high),
             DB_FIELD(low));
}

dbFieldDescriptor *field(dbTableDescriptor &t, char const *name)
{
    for (dbFieldDescriptor *fd = t.firstStored; fd != nullptr; fd = fd->nextStored) {
        if (std::strcmp(fd->name, name) == 0)
            return fd;
    }
    return nullptr;
}

TEST(SwappedFields, KeepTheirValuesByName)
{
    TempDir dir;
    std::string path = dir.file("swap.ovd");
    // long and short strings, so that the variable parts change places too
    const std::string longText(700, 'L');
    const char *lefts[] = {"a", longText.c_str(), ""};
    const char *rights[] = {"right side", "", longText.c_str()};
    const int count = 3;
    {
        Registration v1 = registerTable("Pair", sizeof(Pair), &describePair);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("swap", path.c_str()));
        for (int i = 0; i < count; i++) {
            Pair p{i + 1, -(i + 1) * 100, lefts[i], rights[i], i * 0.5, i * 1000.25};
            storeRecord(db, *v1, &p);
        }
        db.commit();
        db.close();
    }
    Registration v2 = registerTable("Pair", sizeof(PairSwapped), &describePairSwapped);
    RecordingDatabase db; // no field removal allowed: nothing is removed
    ASSERT_TRUE(db.open("swap", path.c_str())) << db.lastText();
    EXPECT_TRUE(db.reports.empty());
    db.beginTransaction(dbDatabase::dbSharedLock);
    // the definition row now holds the new places: the key moved from 12 to 16
    const uint8_t *entry = fieldEntry(tableRow(db, v2->tableId), "first");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(rowWord(entry, entryOffset), 16u);
    std::vector<oid_t> ids = recordsOf(db, v2->tableId);
    ASSERT_EQ(ids.size(), size_t(count));
    for (int i = 0; i < count; i++) {
        PairSwapped p{};
        fetchRecord(db, *v2, ids[i], &p);
        EXPECT_EQ(p.first, i + 1) << i;
        EXPECT_EQ(p.second, -(i + 1) * 100) << i;
        EXPECT_STREQ(p.left, lefts[i]) << i;
        EXPECT_STREQ(p.right, rights[i]) << i;
        EXPECT_EQ(p.low, i * 0.5) << i;
        EXPECT_EQ(p.high, i * 1000.25) << i;
    }
    // the indices on the moved key came along and read it at its new place
    dbFieldDescriptor *first = field(*v2, "first");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->hashTable, 0u);
    EXPECT_NE(first->tTree, 0u);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(hashFind(db, first, i + 1), (std::vector<oid_t>{ids[i]})) << i;
    EXPECT_TRUE(hashFind(db, first, -100).empty());
    EXPECT_EQ(treeIds(db, first->tTree), ids);
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");

    // the rewritten definition is equal now: a second open converts nothing
    RecordingDatabase again;
    ASSERT_TRUE(again.open("swap", path.c_str()));
    EXPECT_FALSE(again.isModified());
    again.close();
}

} // namespace
