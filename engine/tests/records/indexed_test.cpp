// Insert, update and remove keep a table's hash tables and T-trees, and a
// rollback restores them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bind_tables.h"
#include "cursor.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "hashtab.h"
#include "ttree.h"

using namespace stockora::test;

// The record stored by every test: per the table declaration below, key has both a hash table and
// a T-tree, name has only a hash table, and plain has no index.
struct Tagged {
    int32_t key;
    char const *name;
    int32_t plain;
};

DB_TABLE(Tagged, DB_KEY(key, IndexHash | IndexTree), DB_KEY(name, IndexHash), DB_FIELD(plain))

namespace {

class Indexed : public ::testing::Test {
protected:
    // keyField is found by the first column's name and nameField by the second's. The assertions
    // stop the test if binding created any of the three index objects as id 0, since the helpers
    // read them directly.
    void SetUp() override
    {
        ASSERT_TRUE(db->open("x", dir.file("x.db").c_str()));
        bindTables(*db, {table});
        keyField = table->find(table->columns->name);
        nameField = table->find(table->columns->next->name);
        ASSERT_NE(keyField->tTree, 0u);
        ASSERT_NE(keyField->hashTable, 0u);
        ASSERT_NE(nameField->hashTable, 0u);
    }
    void TearDown() override
    {
        if (db->isOpen())
            db->close();
    }
    // plain is always 0 here. The returned id is the one insertRecord wrote into ref.
    oid_t insert(int32_t key, const char *name)
    {
        Tagged t{key, name, 0};
        dbAnyReference ref;
        db->insertRecord(table, &ref, &t);
        return ref.objectId();
    }
    Tagged fetch(oid_t id)
    {
        Tagged t{};
        dbFieldDescriptor::fetchRecordFields(table->columns, (uint8_t *)&t, (const uint8_t *)db->getObject(id));
        return t;
    }
    // The tree's ids in key order, as (key, id) pairs.
    std::vector<std::pair<int32_t, oid_t>> treeContent()
    {
        dbAnyCursor c(*table, dbCursorViewOnly, nullptr);
        c.reset();
        dbTreeIndex::traverseForward(db.get(), keyField->tTree, &c);
        std::vector<std::pair<int32_t, oid_t>> out;
        for (dbIdSegment *s = c.selection.firstSegment; s != nullptr; s = s->next) {
            for (uint32_t i = 0; i < s->count; i++)
                out.emplace_back(fetch(s->ids[i]).key, s->ids[i]);
        }
        return out;
    }
    // The search asks for one exact key: low and high are the same pointer, and both bounds are
    // inclusive. Type, size, comparator and offset come from the field's stored layout. Results go
    // into a set, so their order in the hash chain does not matter.
    std::set<oid_t> hashFind(dbFieldDescriptor *fd, const void *key)
    {
        dbAnyCursor c(*table, dbCursorViewOnly, nullptr);
        c.reset();
        dbIndexSearch sc{};
        sc.db = db.get();
        sc.cursor = &c;
        sc.lowKey = sc.highKey = key;
        sc.lowInclusive = sc.highInclusive = 1;
        sc.keyType = fd->type;
        sc.keySize = fd->storedSize;
        sc.keyCompare = fd->compare;
        sc.keyOffset = fd->storedOffset;
        dbHashIndex::find(fd->hashTable, sc);
        std::set<oid_t> out;
        for (dbIdSegment *s = c.selection.firstSegment; s != nullptr; s = s->next)
            out.insert(s->ids, s->ids + s->count);
        return out;
    }
    // model maps each live id to its (key, name). The tree must hold exactly as many ids as the
    // model and list them in non-decreasing key order; equal keys may come in any id order. For
    // each distinct key or name, the hash lookup must return exactly its ids. For example, if ids
    // 5 and 9 both hold key 3, hashFind on 3 must give {5, 9}.
    void expectIndicesMatch(const std::map<oid_t, std::pair<int32_t, std::string>> &model)
    {
        std::vector<std::pair<int32_t, oid_t>> tree = treeContent();
        // This is fatal, so a size mismatch stops before a flood of per-id failures.
        ASSERT_EQ(tree.size(), model.size());
        EXPECT_TRUE(std::is_sorted(tree.begin(), tree.end(),
                                   [](const auto &a, const auto &b) { return a.first < b.first; }));
        std::set<oid_t> inTree;
        for (const auto &[key, id] : tree)
            inTree.insert(id);
        std::map<int32_t, std::set<oid_t>> byKey;
        std::map<std::string, std::set<oid_t>> byName;
        for (const auto &[id, kv] : model) {
            EXPECT_TRUE(inTree.count(id)) << id;
            byKey[kv.first].insert(id);
            byName[kv.second].insert(id);
        }
        for (const auto &[key, ids] : byKey)
            EXPECT_EQ(hashFind(keyField, &key), ids) << "key " << key;
        for (const auto &[name, ids] : byName)
            EXPECT_EQ(hashFind(nameField, name.c_str()), ids) << "name " << name;
    }

    TempDir dir;
    std::unique_ptr<dbDatabase> db = makeAppDatabase();
    dbTableDescriptor *table = dbTableOf<Tagged>();
    dbFieldDescriptor *keyField = nullptr;
    dbFieldDescriptor *nameField = nullptr;
};

TEST_F(Indexed, ChangesKeepEveryIndexAndRollbackRestoresThem)
{
    // The fixed seed makes the sequence of operations the same on every run.
    std::mt19937 rng(7);
    std::map<oid_t, std::pair<int32_t, std::string>> model, committed;
    const char *names[] = {"red", "green", "blue", "grey"};
    // Rounds 2, 5, 8 and 11 roll back to the last committed model. The other rounds commit and
    // take a new snapshot.
    for (int round = 0; round < 12; round++) {
        for (int op = 0; op < 60; op++) {
            int kind = rng() % 3;
            // With only 50 keys and hundreds of inserts, many records share a key.
            int32_t key = (int32_t)(rng() % 50); // equal keys across pages
            std::string name = names[rng() % 4];
            // An empty model forces an insert, because update and remove need an existing id to
            // pick.
            if (kind == 0 || model.empty()) {
                oid_t id = insert(key, name.c_str());
                model[id] = {key, name};
                continue;
            }
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            if (kind == 1) {
                Tagged t = fetch(it->first);
                t.key = key;
                // name stays alive until the end of this iteration, which covers the update call.
                t.name = name.c_str();
                db->update(it->first, table, &t);
                it->second = {key, name};
            } else {
                db->remove(table, it->first);
                model.erase(it);
            }
        }
        expectIndicesMatch(model);
        if (round % 3 == 2) {
            // After the rollback, the lock is taken before the indices are read and compared with
            // the committed snapshot.
            db->rollback();
            model = committed;
            db->lock();
            expectIndicesMatch(model);
            db->commit();
        } else {
            db->commit();
            committed = model;
            // An empty report from the checker is expected after each commit.
            ASSERT_EQ(checkDatabase(*db), "");
        }
    }
}

// Updating only plain must leave every index object committed: the tree header, its root page, the
// hash header and its pages. Changing key then makes the root page uncommitted.
TEST_F(Indexed, AnUpdateOfOtherFieldsLeavesTheIndicesAlone)
{
    for (int i = 0; i < 10; i++)
        insert(i, "same");
    oid_t id = insert(42, "target");
    db->commit();
    db->lock();
    Tagged t = fetch(id);
    t.plain = 5;
    db->update(id, table, &t);
    EXPECT_TRUE(db->isCommitted(keyField->tTree));
    oid_t rootPage;
    // The first 4 bytes of the tree's internal object are read as the root page's id.
    std::memcpy(&rootPage, db->getInternalObject(keyField->tTree), 4);
    EXPECT_TRUE(db->isCommitted(rootPage));
    const dbHashHeader *h = (const dbHashHeader *)db->getInternalObject(keyField->hashTable);
    EXPECT_TRUE(db->isCommitted(keyField->hashTable));
    for (uint32_t p = 0; p < (h->hashSize + 1) / 1024; p++)
        EXPECT_TRUE(db->isCommitted(h->firstPage + p)) << p;
    EXPECT_EQ(keyField->attr & dbFieldDescriptor::ValueChanged, 0);
    t.key = 43;
    db->update(id, table, &t);
    EXPECT_FALSE(db->isCommitted(rootPage));
    EXPECT_EQ(keyField->attr & dbFieldDescriptor::ValueChanged, 0);
    int32_t k = 43;
    EXPECT_EQ(hashFind(keyField, &k), std::set<oid_t>{id});
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Indexed, EmptyingTheTableEmptiesItsIndices)
{
    // i % 7 spreads 300 records over keys 0 to 6, about 43 each.
    for (int i = 0; i < 300; i++)
        insert(i % 7, "n");
    db->commit();
    db->emptyTable(table);
    EXPECT_TRUE(treeContent().empty());
    int32_t k = 3;
    EXPECT_TRUE(hashFind(keyField, &k).empty());
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
    // After emptying and committing, the hash table still accepts inserts, and the new record is
    // the only one found under key 3.
    oid_t id = insert(3, "n");
    EXPECT_EQ(hashFind(keyField, &k), std::set<oid_t>{id});
    db->commit();
}

} // namespace
