// Selecting from a damaged file: a record whose header, fixed part or
// strings do not fit, or a row list that loops or leaves the records, is
// never read outside the file. Scans and index searches end, a damaged
// record is not selected or reads as empty where it is evaluated, and a
// cursor hands out only sound records.
#include <functional>
#include <set>
#include <string>

#include "select_fixture.h"

struct Crate {
    char const *label;
    int32_t weight;
    dbReference<Crate> next;
};

// Laid out as a crate: its rows would pass for crates.
struct Pallet {
    const char *label;
    int32_t weight;
    dbReference<Pallet> next;
};

DB_TABLE_DECLARE(Crate);
DB_TABLE(Crate, DB_KEY(label, IndexHash), DB_KEY(weight, IndexTree), DB_FIELD(next))
DB_TABLE_DECLARE(Pallet);
DB_TABLE(Pallet, DB_FIELD(label), DB_FIELD(weight), DB_FIELD(next))

// Tables of at least this many rows are scanned by several threads.
extern uint32_t parallelScanThreshold;

using namespace stockora::test;

namespace {

constexpr int crateCount = 5;
constexpr size_t labelSlot = 12; // stored offset

class DamagedRecords;

// Each damages crate 1, which no select may then hand out.
struct Damage {
    const char *name;
    std::function<void(DamagedRecords &)> apply;
};

class DamagedRecords : public SelectTest {
public:
    void SetUp() override
    {
        SelectTest::SetUp();
        for (int i = 0; i < crateCount; i++) {
            std::string label = "crate " + std::to_string(i);
            crates.push_back(insert(Crate{label.c_str(), 10 + i, {}}));
            label = "pallet " + std::to_string(i);
            pallets.push_back(insert(Pallet{label.c_str(), 20 + i, {}}));
        }
        db->commit();
        // The damage stays in this transaction, which the test rolls back.
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    }
    void TearDown() override
    {
        db->rollback();
        SelectTest::TearDown();
    }

    char *stored(int i) { return db->getObjectForUpdate(crates[i].objectId()); }
    oid_t weightTree()
    {
        for (dbFieldDescriptor *fd = dbTableOf<Crate>()->firstStored; fd != nullptr; fd = fd->nextStored) {
            if (std::string(fd->fullName) == "weight")
                return fd->tTree;
        }
        return 0;
    }
    void put(int i, size_t at, uint32_t v) { memcpy(stored(i) + at, &v, 4); }
    void putVarPart(int i, size_t at, uint32_t size, uint32_t offs)
    {
        put(i, at, size);
        put(i, at + 4, offs);
    }
    // The labels a cursor hands out, checking that each is a crate's own.
    std::vector<std::string> labels(dbCursor<Crate> &c, int selected)
    {
        std::vector<std::string> out;
        if (selected <= 0)
            return out;
        for (Crate *r = c.currentRecord(); r != nullptr; r = c.next())
            out.push_back(r->label);
        return out;
    }
    std::vector<std::string> select(const char *condition)
    {
        dbCursor<Crate> c;
        int n = c.select(condition);
        EXPECT_GE(n, 0) << condition;
        EXPECT_LE(n, crateCount) << condition;
        return labels(c, n);
    }

    std::vector<dbReference<Crate>> crates;
    std::vector<dbReference<Pallet>> pallets;
};

void expectSoundLabels(const std::vector<std::string> &got)
{
    std::set<std::string> seen;
    for (const std::string &l : got) {
        EXPECT_EQ(l.rfind("crate ", 0), 0u) << l;
        EXPECT_TRUE(seen.insert(l).second) << l << " twice";
    }
}

const Damage damages[] = {
    {"shorterThanItsFixedPart", [](DamagedRecords &t) { t.put(1, 0, sizeof(dbRecord)); }},
    {"sizePastTheFile", [](DamagedRecords &t) { t.put(1, 0, 0x7FFFFFF0); }},
    {"labelPastTheFile", [](DamagedRecords &t) { t.putVarPart(1, labelSlot, 8, 0x7FFFFFF0); }},
    {"labelWithoutItsTerminator", [](DamagedRecords &t) { t.putVarPart(1, labelSlot, 4, 28); }},
    {"rowListLoops", [](DamagedRecords &t) { t.put(1, 4, t.crates[0].objectId()); }},
    {"nextNamesAnIndexObject", [](DamagedRecords &t) { t.put(1, 4, t.weightTree()); }},
    {"nextBeyondTheIndex", [](DamagedRecords &t) { t.put(1, 4, 0x7FFFFF00); }},
    {"nextNamesARowOfAnotherTable", [](DamagedRecords &t) { t.put(1, 4, t.pallets[1].objectId()); }},
};

class DamagedRecord : public DamagedRecords, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRecord, SelectsEndAndHandOutSoundRecordsOnly)
{
    GetParam().apply(*this);
    const char *conditions[] = {
        "",                            // the row list
        "weight > 0",                  // a scan on the fixed part
        "label like 'crate%'",         // a scan on the strings
        "label like '%' order by label", // and a sort by them
        "label = 'crate 3'",           // the hash index
        "weight between 11 and 14 order by weight desc", // the T-tree
    };
    for (const char *c : conditions) {
        SCOPED_TRACE(c);
        std::vector<std::string> got = select(c);
        expectSoundLabels(got);
    }
    EXPECT_EQ(select("label = 'crate 3'"), std::vector<std::string>{"crate 3"});
    // A sound record is still found through both indices.
    EXPECT_EQ(select("weight = 14"), std::vector<std::string>{"crate 4"});
    EXPECT_EQ(select("label = 'crate 1' or weight = 11"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecord, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// The same damage met by a scan shared among four threads.
class DamagedRecordOnThreads : public DamagedRecord {
protected:
    std::unique_ptr<dbDatabase> makeDatabase() override
    {
        return std::make_unique<dbDatabase>(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 4);
    }
    void SetUp() override
    {
        saved = parallelScanThreshold;
        parallelScanThreshold = 1; // every table is large enough to share
        DamagedRecord::SetUp();
    }
    void TearDown() override
    {
        DamagedRecord::TearDown();
        parallelScanThreshold = saved;
    }
    uint32_t saved = 0;
};

TEST_P(DamagedRecordOnThreads, ScansEndAndHandOutSoundRecordsOnly)
{
    GetParam().apply(*this);
    for (const char *c : {"weight > 0", "label like 'crate%'", "length(label) >= 0 order by label"}) {
        SCOPED_TRACE(c);
        expectSoundLabels(select(c));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecordOnThreads, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST_F(DamagedRecords, StringsThatDoNotFitReadAsEmptyWhereTheyAreEvaluated)
{
    putVarPart(1, labelSlot, 8, 0x7FFFFFF0);
    putVarPart(2, labelSlot, 4, 28);
    dbCursor<Crate> c;
    // Evaluated as empty strings, the damaged labels neither match nor stop the scan.
    EXPECT_EQ(c.select("label like 'crate%'"), crateCount - 2);
    EXPECT_EQ(c.select("label > 'crate 0'"), 2);
    EXPECT_EQ(c.select("length(label) = 0 or weight = 14 order by weight desc"), 3);
    EXPECT_STREQ(c->label, "crate 4");
}

// A string that starts inside the record and ends past the file: the
// scan's own string test bounds its end.
TEST_F(DamagedRecords, AStringRunningPastTheFileReadsAsEmptyInAScan)
{
    putVarPart(1, labelSlot, db->header->size, 28);
    dbCursor<Crate> c;
    EXPECT_EQ(c.select("label like 'crate%'"), crateCount - 1);
    EXPECT_EQ(c.select("label like '%1'"), 0);
}

TEST_F(DamagedRecords, ACountAboveZeroComesWithACurrentRecord)
{
    // The first crate of the table, and the first one a query selects, do not fit.
    putVarPart(0, labelSlot, 8, 0x7FFFFFF0);
    dbCursor<Crate> all;
    EXPECT_EQ(all.select(), 0u);
    EXPECT_EQ(all.currentRecord(), nullptr);
    dbCursor<Crate> some;
    EXPECT_EQ(some.select("weight < 12"), 0);
    EXPECT_EQ(some.currentRecord(), nullptr);
    EXPECT_EQ(some.select("weight > 10"), crateCount - 1);
    ASSERT_NE(some.currentRecord(), nullptr);
    EXPECT_STREQ(some->label, "crate 1");
}

// A link of a crate names a pallet, a sound row of another table: a
// positional cursor, which steps along the crates without reading them,
// stops there rather than going on along the pallets and handing one out.
TEST_F(DamagedRecords, APositionalCursorStopsWhereTheRowListLeavesItsTable)
{
    orvaneCursor<Crate> c;
    ASSERT_EQ(c.select(), uint32_t(crateCount));
    ASSERT_NE(c.seek(crateCount - 1), nullptr);
    put(3, offsetof(dbRecord, prev), pallets[2].objectId());
    EXPECT_EQ(c.seek(1), nullptr) << "back from the last crate";

    put(3, offsetof(dbRecord, prev), crates[2].objectId());
    put(1, offsetof(dbRecord, next), pallets[2].objectId());
    ASSERT_EQ(c.select(), uint32_t(crateCount));
    EXPECT_EQ(c.seek(3), nullptr) << "on from the first crate";
    EXPECT_EQ(c.find(dbReference<Crate>(pallets[3].objectId())), nullptr);
    // The cursor stays on the crates.
    Crate *first = c.seek(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->label, "crate 0");
}

} // namespace
