// Binding table descriptors to an open database.
#include "metatable_bytes.h"
#include <gtest/gtest.h>

#include <cstring>

#include "class.h"
#include "database.h"
#include "db_fixture.h"

using namespace stockora::test;

// Record type whose two fields describeGadget lists for the table descriptor.
struct Gadget {
    int32_t weight;
    char const *label;
};

namespace {

dbFieldDescriptor *describeGadget()
{
    // DB_FIELD is used here with the record type in scope under the name dbRecordType.
    typedef Gadget dbRecordType;
    return &(DB_FIELD(weight), DB_FIELD(label));
}

class Tables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fails the test in SetUp if the database file cannot be opened, so no test body runs
        // against a closed database.
        ASSERT_TRUE(db->open("t", dir.file("t.db").c_str()));
        // registered after the open, so that the open's reconciliation leaves it alone
        gadgetTable = std::make_unique<dbTableDescriptor>("Gadget", nullptr, sizeof(Gadget), &describeGadget);
        gadget = gadgetTable.get();
    }
    void TearDown() override
    {
        // Some tests close the database themselves, so a second close is avoided.
        if (db->isOpen())
            db->close();
    }
    TempDir dir;
    // Declared after dir, so it is destroyed before the temporary directory.
    std::unique_ptr<dbDatabase> db = makeAppDatabase();
    std::unique_ptr<dbTableDescriptor> gadgetTable;
    // Borrowed from gadgetTable, which keeps ownership.
    dbTableDescriptor *gadget = nullptr;
};

TEST_F(Tables, LinkLookupAndUnbindAtClose)
{
    // Until linkTable, the database has no table for this descriptor.
    EXPECT_EQ(db->lookupTable(gadget), nullptr);
    db->linkTable(gadget, 9000);
    EXPECT_EQ(gadget->tableId, 9000u);
    EXPECT_EQ(gadget->db, db.get());
    EXPECT_EQ(db->lookupTable(gadget), gadget);
    EXPECT_EQ(db->getTables(), gadget);
    db->close();
    EXPECT_EQ(gadget->tableId, 0u);
    EXPECT_EQ(gadget->db, nullptr); // not bound at registration
}

TEST_F(Tables, CopiesAreFoundByTheirOriginalAndDestroyedAtClose)
{
    dbTableDescriptor *copy = gadget->clone();
    ASSERT_EQ(copy->copiedFrom, gadget);
    db->linkTable(copy, 9001);
    EXPECT_EQ(db->lookupTable(gadget), copy);
    db->close(); // frees the copy
    EXPECT_EQ(gadget->tableId, 0u);
}

TEST_F(Tables, MetatableDefinitionMatchesTheSchemaLayer)
{
    // The buffers are sized by the constant, so the store must not write more than that.
    ASSERT_EQ(dbMetaTableDefinitionSize(), dbMetatableDefinitionSize);
    char mine[dbMetatableDefinitionSize];
    uint8_t theirs[dbMetatableDefinitionSize];
    stockora::test::writeExpectedMetatableDefinition(mine);
    dbStoreMetaTableDefinition(theirs);
    EXPECT_EQ(memcmp(mine, theirs, sizeof mine), 0);
}

using TablesDeath = Tables;

TEST_F(TablesDeath, ATableBindsToOneDatabaseOnly)
{
    db->linkTable(gadget, 9000);
    // Linking the same descriptor again, with another id, ends the process with this message.
    EXPECT_DEATH(db->linkTable(gadget, 9002), "Table can be used only in one database");
}

} // namespace
