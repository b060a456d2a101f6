// Schema reconciliation at open: versions of one test table registered one at
// a time against a file written by an earlier version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

#include "db_checker.h"
#include "db_fixture.h"
#include "reconcile_support.h"

using namespace stockora::test;

namespace {

// Record i gets name itemNames[i % 3] and code (i + 1) * 10; for i = 4 that is code 50 and
// "green".
const char *const itemNames[] = {"red", "green", "blue"};

// Each test gets a fresh directory; makeFile writes the first version of "Item" and closes it, and
// the test then reopens the file with another registration.
class Reconcile : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("test.ovd");
    // Copied while makeFile's registration is open, since a registration's tableId reads 0 again
    // after close.
    oid_t itemTable = 0;

    // A file whose table "Item" (first version) holds `count` records.
    void makeFile(int count = 3)
    {
        Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        itemTable = v1->tableId;
        // A zero id would mean the table got no definition row, and the later comparisons against
        // it would say nothing.
        ASSERT_NE(itemTable, 0u);
        for (int i = 0; i < count; i++) {
            ItemV1 item{(i + 1) * 10, itemNames[i % 3]};
            storeRecord(db, *v1, &item);
        }
        db.commit();
        db.close();
        // Checked after close so every test starts from a file the checker accepts.
        EXPECT_EQ(checkDatabaseFile(path), "");
    }
};

// On a new file each registered table gets its own definition row in the meta table, and the Item
// row holds what storeDefinition writes for that descriptor.
TEST_F(Reconcile, NewFileGetsOneDefinitionRowPerTable)
{
    Registration item = registerTable("Item", sizeof(ItemV1), &describeV1);
    Registration other = registerTable("Other", sizeof(Other), &describeOther);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    db.beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(rowWord(tableRow(db, dbMetaTableId), tableRows), 2u);
    // the newest registration comes first in the chain and so gets its row first
    EXPECT_EQ(rowWord(tableRow(db, dbMetaTableId), tableFirstRow), other->tableId);
    EXPECT_EQ(rowWord(tableRow(db, dbMetaTableId), tableLastRow), item->tableId);
    const uint8_t *row = tableRow(db, item->tableId);
    // The expected size grows with the field count and with definitionNamesSize().
    size_t size = 48 + 44 * item->fieldCount + item->definitionNamesSize();
    EXPECT_EQ(((const dbRecord *)row)->size, size);
    std::vector<uint8_t> expected(size, 0);
    // The buffer starts zeroed, so any bytes storeDefinition leaves alone compare as zero.
    item->storeDefinition(expected.data());
    EXPECT_EQ(memcmp(row + 12, expected.data() + 12, size - 12), 0);
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// Opening with the schema the file already holds binds the same table id, returns the registration
// itself from lookupTable, changes no byte and reports nothing; closing returns tableId to 0.
TEST_F(Reconcile, EqualSchemaBindsAndChangesNothingInTheFile)
{
    makeFile();
    std::string before = readFile(path);
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    EXPECT_EQ(v1->tableId, itemTable);
    EXPECT_EQ(db.lookupTable(v1.get()), v1.get());
    EXPECT_FALSE(db.isModified());
    db.close();
    EXPECT_TRUE(db.reports.empty());
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(v1->tableId, 0u);
}

// ---- changed definitions whose records are converted

struct Conversion {
    const char *label;
    size_t size;
    dbDescribeFunction describe;
    // Passed to setFieldRemovalAllowed before open; only the cases that drop code from a table
    // with records need it.
    bool removalAllowed;
    // checks record i (0-based) of the converted table
    std::function<void(dbDatabase &, dbTableDescriptor &, oid_t, int)> check;
};

// Runs the one test body once for each Conversion value below, with the Reconcile fixture.
class Converts : public Reconcile, public ::testing::WithParamInterface<Conversion> {};

// The table keeps its id, the definition row takes the new fixed size and field count with the row
// count still 3, and each record passes the case's check; a second open with the same registration
// must then find the definition equal.
TEST_P(Converts, EveryRecordToTheNewLayout)
{
    const Conversion &c = GetParam();
    makeFile();
    Registration v2 = registerTable("Item", c.size, c.describe);
    RecordingDatabase db;
    db.setFieldRemovalAllowed(c.removalAllowed);
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    EXPECT_EQ(v2->tableId, itemTable);
    db.beginTransaction(dbDatabase::dbSharedLock);
    const uint8_t *row = tableRow(db, itemTable);
    EXPECT_EQ(rowWord(row, tableFixedSize), v2->fixedSize);
    EXPECT_EQ(rowWord(row, tableFieldsSlot), v2->fieldCount);
    EXPECT_EQ(rowWord(row, tableRows), 3u);
    // Chain order is insertion order here, so ids[i] is the record makeFile stored for i and the
    // check can compute its expected code and name.
    std::vector<oid_t> ids = recordsOf(db, itemTable);
    ASSERT_EQ(ids.size(), 3u);
    for (int i = 0; i < 3; i++)
        c.check(db, *v2, ids[i], i);
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");

    // the rewritten definition is now equal: a second open changes nothing
    std::string converted = readFile(path);
    // v2 is still registered, so this open compares the rewritten definition with the same
    // version.
    RecordingDatabase again;
    ASSERT_TRUE(again.open("test", path.c_str()));
    EXPECT_FALSE(again.isModified());
    again.close();
    EXPECT_EQ(readFile(path), converted);
}

INSTANTIATE_TEST_SUITE_P(
    Reconcile, Converts,
    ::testing::Values(
        Conversion{"AddedFieldsStartEmpty", sizeof(ItemAdded), &describeAdded, false,
                   [](dbDatabase &db, dbTableDescriptor &t, oid_t id, int i) {
                       // Fields absent from the old layout must read as zero, empty string, null
                       // reference and empty array.
                       ItemAdded item{};
                       fetchRecord(db, t, id, &item);
                       EXPECT_EQ(item.code, (i + 1) * 10);
                       EXPECT_STREQ(item.name, itemNames[i]);
                       EXPECT_EQ(item.qty, 0);
                       EXPECT_STREQ(item.note, "");
                       EXPECT_EQ(item.owner.objectId(), 0u);
                       EXPECT_EQ(item.counts.length(), 0u);
                   }},
        Conversion{"Int4BecomesReal8", sizeof(ItemReal), &describeReal, false,
                   [](dbDatabase &db, dbTableDescriptor &t, oid_t id, int i) {
                       ItemReal item{};
                       fetchRecord(db, t, id, &item);
                       // Code 10 stored as int4 must read back as 10.0.
                       EXPECT_EQ(item.code, double((i + 1) * 10));
                       EXPECT_STREQ(item.name, itemNames[i]);
                   }},
        Conversion{"RemovedFieldWhenAllowed", sizeof(ItemRemoved), &describeRemoved, true,
                   [](dbDatabase &db, dbTableDescriptor &t, oid_t id, int i) {
                       ItemRemoved item{};
                       fetchRecord(db, t, id, &item);
                       EXPECT_STREQ(item.name, itemNames[i]);
                       // The record holds only the fixed part and the name with its terminator,
                       // e.g. fixedSize + 6 for "green", so nothing of the removed code remains.
                       EXPECT_EQ(((const dbRecord *)db.getObject(id))->size, t.fixedSize + strlen(itemNames[i]) + 1);
                   }},
        Conversion{"RenamedFieldIsRemovedPlusNew", sizeof(ItemRenamed), &describeRenamed, true,
                   [](dbDatabase &db, dbTableDescriptor &t, oid_t id, int i) {
                       ItemRenamed item{};
                       fetchRecord(db, t, id, &item);
                       // The renamed field gets no value from code, so it reads 0.
                       EXPECT_EQ(item.number, 0);
                       EXPECT_STREQ(item.name, itemNames[i]);
                   }}),
    [](const ::testing::TestParamInfo<Conversion> &info) { return std::string(info.param.label); });

// 20000 records are converted with move-on-growth enabled and a new tree on code is built over
// them; every record must keep its values and the tree must hold all of them.
TEST_F(Reconcile, ConversionThatGrowsAndMovesTheMappingKeepsEveryRecord)
{
    const int count = 20000;
    makeFile(count);
    // converted, and a new tree on the key built over the converted records
    Registration v2 = registerTable("Item", sizeof(ItemAdded), &describeAddedIndexed);
    RecordingDatabase db;
    // Set before open so growth during the conversion takes the move path.
    db.file.setMoveOnGrowth(true);
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    db.beginTransaction(dbDatabase::dbSharedLock);
    std::vector<oid_t> ids = recordsOf(db, itemTable);
    ASSERT_EQ(ids.size(), size_t(count));
    int wrong = 0;
    for (int i = 0; i < count; i++) {
        ItemAdded item{};
        fetchRecord(db, *v2, ids[i], &item);
        // Counting mismatches keeps the failure output to one assertion instead of up to 20000.
        wrong += item.code != (i + 1) * 10 || strcmp(item.name, itemNames[i % 3]) != 0 || item.qty != 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(treeIds(db, v2->firstStored->tTree), ids); // codes ascend with the insertion order
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

// ---- refused opens leave the file as it was

struct Refusal {
    const char *label;
    size_t size;
    dbDescribeFunction describe;
    dbDatabase::dbAccessType access;
    // Registers Other as well, a table the file lacks, which the two new-table cases need in order
    // to be refused.
    bool withOtherTable;
    // The exact text of the single open error the case expects.
    const char *message;
};

class Refuses : public Reconcile, public ::testing::WithParamInterface<Refusal> {};

// Each refused open reports exactly one DatabaseOpenError with the case's text, leaves the
// database closed, the registration unbound and the file's bytes unchanged.
TEST_P(Refuses, WithItsMessageAndTheFileUnchanged)
{
    const Refusal &c = GetParam();
    makeFile();
    std::string before = readFile(path);
    Registration item = registerTable("Item", c.size, c.describe);
    // Stays empty unless the case asks for Other; resetting an empty pointer below does nothing.
    Registration other;
    if (c.withOtherTable)
        other = registerTable("Other", sizeof(Other), &describeOther);
    RecordingDatabase db(c.access);
    EXPECT_FALSE(db.open("test", path.c_str()));
    ASSERT_EQ(db.reports.size(), 1u);
    EXPECT_EQ(db.reports[0].error, dbDatabase::DatabaseOpenError);
    EXPECT_EQ(db.reports[0].text, c.message);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(item->tableId, 0u);
    EXPECT_EQ(readFile(path), before);

    // nothing is left behind: the first version opens the file as before
    item.reset();
    other.reset();
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db2;
    ASSERT_TRUE(db2.open("test", path.c_str())) << db2.lastText();
    db2.close();
    EXPECT_EQ(readFile(path), before);
}

// NewTableReadOnly and NewTableConcurrentRead keep Item equal and add Other, so the refusal comes
// from the new table alone; ChangedTableReadOnly changes Item under read-only access, which is
// refused rather than converted.
INSTANTIATE_TEST_SUITE_P(
    Reconcile, Refuses,
    ::testing::Values(
        Refusal{"Int4ToString", sizeof(ItemText), &describeText, dbDatabase::dbReadWrite, false,
                "Field Item.code can not be converted to new format"},
        Refusal{"RemovedFieldWithoutRemovalAllowed", sizeof(ItemRemoved), &describeRemoved,
                dbDatabase::dbReadWrite, false, "Field Item.code can be removed only from empty table"},
        Refusal{"NewTableReadOnly", sizeof(ItemV1), &describeV1, dbDatabase::dbReadOnly, true,
                "New table definition can not be added to read only database"},
        Refusal{"NewTableConcurrentRead", sizeof(ItemV1), &describeV1, dbDatabase::dbConcurrentRead, true,
                "New table definition can not be added to read only database"},
        Refusal{"ChangedTableReadOnly", sizeof(ItemAdded), &describeAdded, dbDatabase::dbReadOnly, false,
                "Incompatible class definition in application"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.label); });

// Read-only access is enough when the schema matches: the table binds to its stored id and the
// file stays byte for byte the same.
TEST_F(Reconcile, ReadOnlyOpenBindsAnEqualSchema)
{
    makeFile();
    std::string before = readFile(path);
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db(dbDatabase::dbReadOnly);
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    EXPECT_EQ(v1->tableId, itemTable);
    db.close();
    EXPECT_EQ(readFile(path), before);
}

// With no records, dropping code is accepted without setFieldRemovalAllowed, and the row is
// rewritten to hold only name.
TEST_F(Reconcile, ChangedTableWithoutRecordsIsRewrittenEvenWithoutRemovalAllowed)
{
    makeFile(0);
    Registration v2 = registerTable("Item", sizeof(ItemRemoved), &describeRemoved);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    db.beginTransaction(dbDatabase::dbSharedLock);
    const uint8_t *row = tableRow(db, v2->tableId);
    EXPECT_EQ(v2->tableId, itemTable);
    EXPECT_EQ(rowWord(row, tableFieldsSlot), 1u);
    EXPECT_NE(fieldEntry(row, "name"), nullptr);
    EXPECT_EQ(fieldEntry(row, "code"), nullptr);
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// Adding Other beside an unchanged Item gives the meta table two rows, Other an empty row and Item
// its three records.
TEST_F(Reconcile, NewTableIsAddedBesideAnExistingOne)
{
    makeFile();
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    Registration other = registerTable("Other", sizeof(Other), &describeOther);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    EXPECT_EQ(v1->tableId, itemTable);
    EXPECT_NE(other->tableId, 0u);
    EXPECT_NE(other->tableId, itemTable);
    db.beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(rowWord(tableRow(db, dbMetaTableId), tableRows), 2u);
    EXPECT_EQ(rowWord(tableRow(db, other->tableId), tableRows), 0u);
    EXPECT_EQ(recordsOf(db, itemTable).size(), 3u);
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// A definition row whose name offset points outside it must make the open fail with the corruption
// message and leave the file unchanged.
TEST_F(Reconcile, DamagedDefinitionRowIsAnOpenError)
{
    makeFile();
    {
        // point the table's name outside its row
        Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        // The raw write goes through getObjectForUpdate inside an exclusive transaction and is
        // committed like any update.
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        db.setModified();
        uint8_t *row = (uint8_t *)db.getObjectForUpdate(itemTable);
        uint32_t bad = 100000;
        memcpy(row + 16, &bad, 4);
        db.commit();
        db.close();
    }
    std::string before = readFile(path);
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db;
    EXPECT_FALSE(db.open("test", path.c_str()));
    EXPECT_EQ(db.lastText(), "Database file was corrupted: invalid table definition");
    EXPECT_EQ(readFile(path), before);
}

// A changed definition can not be applied while the parent still has the file open; the forked
// child expects that refusal and reports it through its exit status.
TEST_F(Reconcile, AnotherProcessAttachedRefusesAChangedDefinition)
{
    makeFile();
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    pid_t pid = fork();
    if (pid == 0) {
        // the first version stays bound to the parent's database object
        Registration v2 = registerTable("Item", sizeof(ItemAdded), &describeAdded);
        RecordingDatabase second;
        bool opened = second.open("test", path.c_str());
        bool right = !opened && second.lastText() == "Incompatible class definition in application";
        // _exit ends the child without running the rest of the test or the process's exit
        // handlers.
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    db.close();
}

// emptyTable removes committed records and one stored in the same transaction alike, zeroing the
// row's count and chain ends; the table then takes a new record as its only one.
TEST_F(Reconcile, EmptyTableRemovesEveryRecord)
{
    makeFile();
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    // one record of this transaction besides the committed ones
    ItemV1 extra{99, "extra"};
    // Stored but not committed, so emptyTable must also cover records of the running transaction.
    storeRecord(db, *v1, &extra);
    db.emptyTable(v1.get());
    const uint8_t *row = tableRow(db, itemTable);
    EXPECT_EQ(rowWord(row, tableRows), 0u);
    EXPECT_EQ(rowWord(row, tableFirstRow), 0u);
    EXPECT_EQ(rowWord(row, tableLastRow), 0u);
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    // the emptied table takes new records
    ItemV1 next{7, "next"};
    oid_t id = storeRecord(db, *v1, &next);
    db.commit();
    db.beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(recordsOf(db, itemTable), std::vector<oid_t>{id});
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// ---- inverse references

struct Person;
struct Pet;
// Raw aligned storage gives each descriptor a fixed address before it exists, so the
// dbGetTableDescriptor overloads below can return it for dbReference<Person> and dbReference<Pet>.
alignas(dbTableDescriptor) unsigned char personSpace[sizeof(dbTableDescriptor)];
alignas(dbTableDescriptor) unsigned char petSpace[sizeof(dbTableDescriptor)];

// References between the two test tables resolve to their descriptors' places.
dbTableDescriptor *dbGetTableDescriptor(Person const *) { return reinterpret_cast<dbTableDescriptor *>(personSpace); }
dbTableDescriptor *dbGetTableDescriptor(Pet const *) { return reinterpret_cast<dbTableDescriptor *>(petSpace); }

struct Person {
    dbReference<Pet> pet;
};
struct Pet {
    dbReference<Person> owner;
};

// Each case assigns these before the descriptors are constructed and the database opened, so the
// describe functions pick up that case's inverse names; personInverse names a field of Pet,
// petInverse one of Person.
const char *petInverse = "pet";
const char *personInverse = "owner";

dbFieldDescriptor *describePerson()
{
    typedef Person dbRecordType;
    return &(DB_RELATION(pet, personInverse, 0));
}
dbFieldDescriptor *describePet()
{
    typedef Pet dbRecordType;
    return &(DB_RELATION(owner, petInverse, 0));
}

struct InverseCase {
    const char *label;
    const char *personInverse;
    const char *petInverse;
    // Expected report texts, in the order they are raised.
    std::vector<std::string> reports;
};

class InverseReferences : public ::testing::TestWithParam<InverseCase> {};

// Inverse mismatches are reported as InconsistentInverseReference but the open still succeeds;
// when nothing is reported, each reference column points at the other as its inverse.
TEST_P(InverseReferences, AreCheckedAndDoNotStopTheOpen)
{
    const InverseCase &c = GetParam();
    personInverse = c.personInverse;
    petInverse = c.petInverse;
    TempDir dir;
    // Constructed in place for this case only and destroyed explicitly at the end, in reverse
    // order, so the next case builds them afresh with its own inverse names.
    auto *person = new (personSpace) dbTableDescriptor("Person", nullptr, sizeof(Person), &describePerson);
    auto *pet = new (petSpace) dbTableDescriptor("Pet", nullptr, sizeof(Pet), &describePet);
    {
        RecordingDatabase db;
        EXPECT_TRUE(db.open("test", dir.file("test.ovd").c_str()));
        std::vector<std::string> texts;
        for (auto &r : db.reports) {
            EXPECT_EQ(r.error, dbDatabase::InconsistentInverseReference);
            texts.push_back(r.text);
        }
        EXPECT_EQ(texts, c.reports);
        if (c.reports.empty()) {
            EXPECT_EQ(person->columns->inverseField, pet->columns);
            EXPECT_EQ(pet->columns->inverseField, person->columns);
        }
        db.close();
    }
    pet->~dbTableDescriptor();
    person->~dbTableDescriptor();
}

// In Missing, Person.pet names Pet.keeper, which does not exist, and Pet.owner's inverse
// Person.pet names keeper rather than owner, so both fields are reported; NotMutual is the same
// with the roles swapped.
INSTANTIATE_TEST_SUITE_P(
    Reconcile, InverseReferences,
    ::testing::Values(
        InverseCase{"Consistent", "owner", "pet", {}},
        InverseCase{"Missing", "keeper", "pet",
                    {"Failed to locate inverse reference field Pet.keeper for field Person.pet",
                     "Inverse references for field Pet.owner is Person.pet, but its inverse reference is keeper"}},
        InverseCase{"NotMutual", "owner", "friend",
                    {"Inverse references for field Person.pet is Pet.owner, but its inverse reference is friend",
                     "Failed to locate inverse reference field Person.friend for field Pet.owner"}}),
    [](const ::testing::TestParamInfo<InverseCase> &info) { return std::string(info.param.label); });

} // namespace

namespace {

// Opening with Item alone, then with both tables in reverse order, binds the same ids each time,
// keeps Other's record and never changes the file.
TEST_F(Reconcile, RowsAreFoundInAnyOrderAndUnclaimedRowsStay)
{
    oid_t otherTable;
    {
        Registration item = registerTable("Item", sizeof(ItemV1), &describeV1);
        Registration other = registerTable("Other", sizeof(Other), &describeOther);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        itemTable = item->tableId;
        otherTable = other->tableId;
        Other rec{5};
        storeRecord(db, *other, &rec);
        db.commit();
        db.close();
    }
    // Taken after the only writing open; neither later open may change a byte.
    std::string before = readFile(path);
    {
        // only one of the two tables, then both in the other order
        Registration item = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        EXPECT_EQ(item->tableId, itemTable);
        db.close();
    }
    {
        Registration other = registerTable("Other", sizeof(Other), &describeOther);
        Registration item = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        EXPECT_EQ(item->tableId, itemTable);
        EXPECT_EQ(other->tableId, otherTable);
        db.beginTransaction(dbDatabase::dbSharedLock);
        std::vector<oid_t> ids = recordsOf(db, otherTable);
        ASSERT_EQ(ids.size(), 1u);
        Other rec{};
        fetchRecord(db, *other, ids[0], &rec);
        EXPECT_EQ(rec.value, 5);
        db.commit();
        db.close();
    }
    EXPECT_EQ(readFile(path), before);
}

// A table of every database: each open database gets its own copy, whose
// references lead to that database's copies.
struct Owner;
struct Owned;
// Placement storage as for Person and Pet, so references between Owner and Owned resolve before
// the descriptors are built.
alignas(dbTableDescriptor) unsigned char ownerSpace[sizeof(dbTableDescriptor)];
alignas(dbTableDescriptor) unsigned char ownedSpace[sizeof(dbTableDescriptor)];
dbTableDescriptor *dbGetTableDescriptor(Owner const *) { return reinterpret_cast<dbTableDescriptor *>(ownerSpace); }
dbTableDescriptor *dbGetTableDescriptor(Owned const *) { return reinterpret_cast<dbTableDescriptor *>(ownedSpace); }
struct Owner {
    dbReference<Owned> item;
};
struct Owned {
    dbReference<Owner> owner;
};
dbFieldDescriptor *describeOwner()
{
    typedef Owner dbRecordType;
    return &(DB_RELATION(item, "owner", 0));
}
dbFieldDescriptor *describeOwned()
{
    typedef Owned dbRecordType;
    return &(DB_RELATION(owner, "item", 0));
}

TEST(DetachedTables, EveryDatabaseBindsItsOwnCopies)
{
    TempDir dir;
    // Registered with DETACHED_TABLE, the descriptor itself is never bound: its tableId stays 0
    // and lookupTable returns a per-database copy.
    auto *owner = new (ownerSpace) dbTableDescriptor("Owner", DETACHED_TABLE, sizeof(Owner), &describeOwner);
    auto *owned = new (ownedSpace) dbTableDescriptor("Owned", DETACHED_TABLE, sizeof(Owned), &describeOwned);
    {
        RecordingDatabase a, b;
        ASSERT_TRUE(a.open("a", dir.file("a.ovd").c_str()));
        ASSERT_TRUE(b.open("b", dir.file("b.ovd").c_str()));
        EXPECT_TRUE(a.reports.empty());
        EXPECT_TRUE(b.reports.empty());
        // Each database's copies must point at each other, not at the registered descriptors or
        // the other database's copies.
        for (RecordingDatabase *db : {&a, &b}) {
            dbTableDescriptor *myOwner = db->lookupTable(owner);
            dbTableDescriptor *myOwned = db->lookupTable(owned);
            ASSERT_NE(myOwner, nullptr);
            ASSERT_NE(myOwned, nullptr);
            EXPECT_NE(myOwner, owner);
            EXPECT_EQ(myOwner->db, db);
            EXPECT_EQ(myOwner->columns->refTable, myOwned);
            EXPECT_EQ(myOwner->columns->inverseField, myOwned->columns);
            EXPECT_EQ(myOwned->columns->inverseField, myOwner->columns);
        }
        EXPECT_NE(a.lookupTable(owner), b.lookupTable(owner));
        EXPECT_EQ(owner->tableId, 0u);
        b.close();
        a.close();
    }
    // Destroyed explicitly since they were built by placement new in static storage.
    owned->~dbTableDescriptor();
    owner->~dbTableDescriptor();
}

} // namespace

namespace {

// A reference that names a table can not take the records of one that named
// none (or another table).
struct ItemLinked {
    int32_t code;
    char const *name;
    int32_t qty;
    char const *note;
    dbReference<Other> owner;
    dbArray<int32_t> counts;
};
// Returned by dbGetTableDescriptor for Other; set only while ReferenceChange runs and cleared
// before the registration it points to is destroyed.
dbTableDescriptor *otherRegistration = nullptr;
dbFieldDescriptor *describeLinked()
{
    typedef ItemLinked dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name), DB_FIELD(qty), DB_FIELD(note), DB_FIELD(owner), DB_FIELD(counts));
}

} // namespace

namespace stockora::test {
// Declared in Other's namespace so that argument-dependent lookup finds it for dbReference<Other>.
dbTableDescriptor *dbGetTableDescriptor(Other const *) { return otherRegistration; }
} // namespace stockora::test

namespace {

// A file written with an untyped owner reference and one record must refuse a version whose owner
// references Other, with the conversion message and the file unchanged.
TEST(ReferenceChange, ToAnotherTableIsRefused)
{
    TempDir dir;
    std::string path = dir.file("test.ovd");
    {
        Registration item = registerTable("Item", sizeof(ItemAdded), &describeAdded);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        ItemAdded rec{};
        rec.code = 1;
        rec.name = "x";
        storeRecord(db, *item, &rec);
        db.commit();
        db.close();
    }
    std::string before = readFile(path);
    Registration other = registerTable("Other", sizeof(Other), &describeOther);
    otherRegistration = other.get();
    Registration item = registerTable("Item", sizeof(ItemLinked), &describeLinked);
    RecordingDatabase db;
    EXPECT_FALSE(db.open("test", path.c_str()));
    EXPECT_EQ(db.lastText(), "Field Item.owner can not be converted to new format");
    EXPECT_EQ(readFile(path), before);
    otherRegistration = nullptr;
}

} // namespace
