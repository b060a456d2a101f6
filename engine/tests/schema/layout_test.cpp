/*
 * Checks the stored layouts that table descriptors build for the application record types and for
 * small test types. It checks each stored field's full name, type, offset and size in firstStored
 * order, the fixed size, the field and column counts, the index lists, the method pseudo-fields of
 * dates and the fatal errors raised for bad declarations. The helpers walk a descriptor's
 * firstStored/nextStored list to copy fields or look one up by full name. Stored fields start
 * behind the first 12 bytes of a record, strings and arrays take 8 bytes in the fixed part, and a
 * component such as "items[]" has an offset relative to its element.
 */
#include "app_records.h"
#include "scanner.h"
#include "symtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

struct StoredField {
    std::string name;
    int type;
    int offset;
    unsigned size;
};

std::vector<StoredField> storedFields(dbTableDescriptor* t)
{
    std::vector<StoredField> out;
    for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
        // The full name is copied into a std::string so later comparisons check text, not
        // pointers.
        out.push_back({fd->fullName, fd->type, fd->storedOffset, fd->storedSize});
    }
    return out;
}

dbFieldDescriptor* byName(dbTableDescriptor* t, std::string const& fullName)
{
    for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
        if (fullName == fd->fullName) {
            return fd;
        }
    }
    return nullptr;
}

// The ASSERT on the count stops before the loop could index past either vector. fieldCount counts
// every stored field, components included, while nColumns counts only top-level ones: PO has 11
// stored fields but 9 columns.
void expectLayout(dbTableDescriptor* t, std::vector<StoredField> const& expected, unsigned fixedSize,
                  unsigned nColumns)
{
    auto actual = storedFields(t);
    ASSERT_EQ(actual.size(), expected.size()) << t->name;
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(actual[i].name, expected[i].name) << t->name << " #" << i;
        EXPECT_EQ(actual[i].type, expected[i].type) << expected[i].name;
        EXPECT_EQ(actual[i].offset, expected[i].offset) << expected[i].name;
        EXPECT_EQ(actual[i].size, expected[i].size) << expected[i].name;
    }
    EXPECT_EQ(t->fixedSize, fixedSize) << t->name;
    EXPECT_EQ(t->fieldCount, expected.size()) << t->name;
    EXPECT_EQ(t->nColumns, nColumns) << t->name;
}

bool isApplicationTable(dbTableDescriptor* t)
{
    // The chain also holds the test types declared in these files, so this set filters it down to
    // the 20 application tables.
    static std::set<std::string> const names = {
        "Supplier", "Package", "Product", "SiteContact", "SiteProduct", "Site", "Prepare",
        "PrepareI", "PO", "PI", "Company", "Setup", "ColWidth", "BackupRecord", "AboutConfig",
        "Mail", "MailSetup", "ChequeSetup", "BarcodeSetup", "Cheque"};
    return names.count(t->name) != 0;
}

// Short aliases for the type codes used in the expected layouts below.
enum { B = dbField::tpBool, I1 = dbField::tpInt1, I2 = dbField::tpInt2, I4 = dbField::tpInt4,
       R4 = dbField::tpReal4, S = dbField::tpString, REF = dbField::tpReference,
       ARR = dbField::tpArray, ST = dbField::tpStructure };

TEST(Layout, Product)
{
    // Worked layout: two 4-byte references take 12..20, name's 8 bytes end at 28, two 4-byte reals
    // end at 36 and remark ends at 44, the fixed size.
    expectLayout(dbTableOf<Product>(),
                 {{"package", REF, 12, 4}, {"supplier", REF, 16, 4}, {"name", S, 20, 8},
                  {"askPrice", R4, 28, 4}, {"price", R4, 32, 4}, {"remark", S, 36, 8}},
                 44, 6);
    EXPECT_EQ(byName(dbTableOf<Product>(), "package")->refTable, dbTableOf<Package>());
    EXPECT_EQ(byName(dbTableOf<Product>(), "supplier")->refTable, dbTableOf<Supplier>());
    EXPECT_STREQ(dbTableOf<Product>()->name, "Product");
}

TEST(Layout, SetupIsStoredInDescribedOrder)
{
    dbTableDescriptor* t = dbTableOf<::Setup>();
    // footerFont[] has offset 0 because it is placed inside its element, and it adds to the field
    // count (6) but not to the columns (5).
    expectLayout(t,
                 {{"footer", S, 12, 8}, {"footerFont", ARR, 20, 8}, {"footerFont[]", I1, 0, 1},
                  {"footerHeight", I4, 28, 4}, {"password", S, 32, 8}, {"permission", I4, 40, 4}},
                 44, 5);
    EXPECT_EQ(t->columns->name, dbSymbolTable::intern("footer", tknIdent));
    EXPECT_EQ(t->columns->next->name, dbSymbolTable::intern("footerFont", tknIdent));
    EXPECT_TRUE(byName(t, "footerFont")->attr & dbFieldDescriptor::SameLayout); // bytes in place
    EXPECT_EQ(t->memorySize, sizeof(::Setup));
}

TEST(Layout, PurchaseOrderHasOneTreeIndexedStamp)
{
    dbTableDescriptor* t = dbTableOf<PO>();
    // transDate and its stamp share offset 12, the structure spanning only its 4-byte member;
    // siteContact takes one byte at 28, so company is aligned up to 32.
    expectLayout(t,
                 {{"transDate", ST, 12, 4}, {"transDate.stamp", I4, 12, 4}, {"id", I4, 16, 4},
                  {"supplier", REF, 20, 4}, {"site", REF, 24, 4}, {"siteContact", I1, 28, 1},
                  {"company", REF, 32, 4}, {"items", ARR, 36, 8}, {"items[]", REF, 0, 4},
                  {"remark", S, 44, 8}, {"remark2", S, 52, 8}},
                 60, 9);
    dbFieldDescriptor* stamp = byName(t, "transDate.stamp");
    // The tree index sits on the stamp member, not on the structure, and it is the table's only
    // tree-indexed field; no field is hashed.
    EXPECT_EQ(stamp->indexFlags, uint32_t(IndexTree));
    EXPECT_EQ(t->treeIndexedList, stamp);
    EXPECT_EQ(stamp->nextTreeIndexed, nullptr);
    EXPECT_EQ(t->hashedList, nullptr);
    EXPECT_EQ(byName(t, "items[]")->refTable, dbTableOf<PI>());
    EXPECT_TRUE(byName(t, "items")->attr & dbFieldDescriptor::SameLayout);
    EXPECT_TRUE(byName(t, "items[]")->attr & dbFieldDescriptor::ComponentOfArray);
}

TEST(Layout, SmallIntegersAndDates)
{
    // 12 + 1 + 1 = 14 is already 2-aligned for width, which ends the fixed part at 16.
    expectLayout(dbTableOf<ColWidth>(), {{"type", I1, 12, 1}, {"col", I1, 13, 1}, {"width", I2, 14, 2}},
                 16, 3);
    expectLayout(dbTableOf<BackupRecord>(),
                 {{"lastBackupDate", ST, 12, 4}, {"lastBackupDate.stamp", I4, 12, 4},
                  {"everytime", B, 16, 1}, {"everyday", B, 17, 1}, {"lastBackup", I1, 18, 1},
                  {"totalBackup", I1, 19, 1}, {"path", S, 20, 8}},
                 28, 6);
    // a date member without index flags indexes nothing
    EXPECT_EQ(byName(dbTableOf<BackupRecord>(), "lastBackupDate.stamp")->indexFlags, 0u);
    expectLayout(dbTableOf<Site>(),
                 {{"name", S, 12, 8}, {"company", S, 20, 8}, {"siteContacts", ARR, 28, 8},
                  {"siteContacts[]", REF, 0, 4}, {"siteProducts", ARR, 36, 8},
                  {"siteProducts[]", REF, 0, 4}, {"remark", S, 44, 8}, {"transDate", ST, 52, 4},
                  {"transDate.stamp", I4, 52, 4}},
                 56, 6);
}

TEST(Layout, ApplicationHasExactlyTwoIndices)
{
    std::vector<std::string> tree;
    int hashed = 0;
    int tables = 0;
    // Walks every registered descriptor through nextStatic, counting only the application tables
    // and their index lists.
    for (dbTableDescriptor* t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        if (!isApplicationTable(t)) {
            continue;
        }
        tables += 1;
        for (dbFieldDescriptor* fd = t->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed) {
            tree.push_back(std::string(t->name) + "." + fd->fullName);
        }
        for (dbFieldDescriptor* fd = t->hashedList; fd != nullptr; fd = fd->nextHashed) {
            hashed += 1;
        }
    }
    EXPECT_EQ(tables, 20);
    // Sorting makes the comparison independent of chain order.
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, (std::vector<std::string>{"PO.transDate.stamp", "Prepare.transDate.stamp"}));
    EXPECT_EQ(hashed, 0);
}

TEST(Layout, EveryApplicationTypeIsFullyDescribed)
{
    for (dbTableDescriptor* t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        // Runs on every registered descriptor, test types included; clone must print nothing,
        // since a warning like the one in UnderDescribedTypeWarnsAndRegisters would fail the check
        // for that table.
        testing::internal::CaptureStderr();
        dbTableDescriptor* copy = t->clone();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << t->name;
        EXPECT_EQ(copy->copiedFrom, t);
        EXPECT_EQ(copy->db, DETACHED_TABLE);
        EXPECT_EQ(copy->name, t->name);
        EXPECT_EQ(copy->fixedSize, t->fixedSize);
        // The clone belongs to the test and is deleted here.
        delete copy;
    }
}

TEST(Layout, ChainIsNewestFirstInRegistrationOrder)
{
    std::vector<std::string> names;
    for (dbTableDescriptor* t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        if (isApplicationTable(t)) {
            names.push_back(t->name);
        }
    }
    ASSERT_EQ(names.size(), 20u);
    // The chain puts the most recently registered descriptor first, as
    // UnderDescribedTypeWarnsAndRegisters also shows, so AboutConfig was registered last and
    // Supplier first among the application tables.
    EXPECT_EQ(names.front(), "AboutConfig");
    EXPECT_EQ(names.back(), "Supplier");
}

TEST(Layout, FindComparesInternedNames)
{
    dbTableDescriptor* t = dbTableOf<PO>();
    // find is given interned names, so each name goes through dbSymbolTable::intern rather than
    // being passed as a literal.
    char const* remark = dbSymbolTable::intern("remark", tknIdent);
    dbFieldDescriptor* fd = t->find(remark);
    ASSERT_NE(fd, nullptr);
    EXPECT_STREQ(fd->fullName, "remark");
    EXPECT_EQ(t->find(dbSymbolTable::intern("noSuchField", tknIdent, true)), nullptr);
    dbFieldDescriptor* date = t->find(dbSymbolTable::intern("transDate", tknIdent));
    ASSERT_NE(date, nullptr);
    // The dbDateTime structure exposes its methods as fields, so find on transDate reaches month,
    // typed as an int4 method with the dotted full name.
    dbFieldDescriptor* month = date->find(dbSymbolTable::intern("month", tknIdent));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->type, dbField::tpMethodInt4);
    EXPECT_STREQ(month->fullName, "transDate.month");
    // A static descriptor that no database has opened reports no database.
    EXPECT_EQ(t->getDatabase(), nullptr);
}

// ---- layout rules on small record types -------------------------------------------------

struct WithDouble {
    double value;
    int32_t count;
};
DB_TABLE(WithDouble, DB_FIELD(value), DB_FIELD(count))

TEST(Layout, DoubleAfterHeaderIsAlignedTo16)
{
    dbTableDescriptor* t = dbTableOf<WithDouble>();
    // 12 rounded up to the double's 8-byte alignment gives 16; count follows at 24 and the fixed
    // part ends at 28 with no tail padding.
    EXPECT_EQ(t->columns->storedOffset, 16);
    EXPECT_EQ(t->columns->next->storedOffset, 24);
    EXPECT_EQ(t->fixedSize, 28u);
}

struct Plain {
    int32_t a;
    int8_t b;
};
DB_STRUCT(Plain, DB_FIELD(a), DB_FIELD(b))

struct IndexedPair {
    int32_t a;
    int32_t b;
};
// Both members carry their own flags, so the enclosing declaration decides which of them survive
// (see StructuresAndSameLayout).
DB_STRUCT(IndexedPair, DB_KEY(a, IndexHash | IndexTree), DB_KEY(b, IndexTree))

struct Nested {
    Plain inner;          // memory 0, stored 12: same layout
    int8_t flag;          // stored at 17, right behind inner.b
    Plain outOfPlace;     // memory 12, stored 20
    char const* name;
    IndexedPair plainPair;   // declared without flags: its components index nothing
    IndexedPair hashedPair;  // declared with IndexHash: only a is hashed
};
DB_TABLE(Nested, DB_KEY(inner, IndexHash), DB_FIELD(flag), DB_FIELD(outOfPlace), DB_FIELD(name),
         DB_FIELD(plainPair), DB_KEY(hashedPair, IndexHash))

TEST(Layout, StructuresAndSameLayout)
{
    dbTableDescriptor* t = dbTableOf<Nested>();
    dbFieldDescriptor* inner = byName(t, "inner");
    dbFieldDescriptor* outOfPlace = byName(t, "outOfPlace");
    EXPECT_TRUE(inner->attr & dbFieldDescriptor::SameLayout);
    EXPECT_FALSE(inner->attr & dbFieldDescriptor::HasVarParts);
    EXPECT_EQ(inner->storedSize, 8u);
    // inner's stored size 8 and alignment 4 come from its int32 member, yet flag lands at 17,
    // right behind b at 16, not at 12 + 8.
    EXPECT_EQ(inner->alignment, 4u);
    EXPECT_EQ(byName(t, "inner.a")->indexFlags, 0u);
    EXPECT_EQ(byName(t, "flag")->storedOffset, 17); // a structure's span is not padded
    EXPECT_EQ(byName(t, "outOfPlace.a")->storedOffset, 20);
    EXPECT_EQ(outOfPlace->storedOffset, 20);
    EXPECT_FALSE(outOfPlace->attr & dbFieldDescriptor::SameLayout);
    EXPECT_EQ(t->nColumns, 6u);
    // 14 is three descriptors (the structure and its two members) for each of the four structure
    // columns, plus flag and name.
    EXPECT_EQ(t->fieldCount, 14u);
    EXPECT_EQ(byName(t, "plainPair.a")->indexFlags, 0u);
    EXPECT_EQ(byName(t, "plainPair.b")->indexFlags, 0u);
    // Member flags are masked by those of the enclosing column: hashedPair.a has
    // IndexHash|IndexTree under IndexHash, leaving IndexHash, while hashedPair.b has IndexTree,
    // leaving nothing. plainPair's column has no flags, so nothing survives.
    EXPECT_EQ(byName(t, "hashedPair.a")->indexFlags, uint32_t(IndexHash));
    EXPECT_EQ(byName(t, "hashedPair.b")->indexFlags, 0u);
    // So hashedPair.a is the only field on the hashed list, and no field is tree-indexed.
    EXPECT_EQ(t->hashedList, byName(t, "hashedPair.a"));
    EXPECT_EQ(t->hashedList->nextHashed, nullptr);
    EXPECT_EQ(t->treeIndexedList, nullptr);
}

struct TwoDates {
    dbDateTime first;      // stored where it lies in memory, plus the header
    char const* label;
    dbDateTime second;     // memory 16, stored 20
};
DB_TABLE(TwoDates, DB_FIELD(first), DB_FIELD(label), DB_FIELD(second))

TEST(Layout, MethodTrampolinesDependOnLayout)
{
    // The expected components below are Hong Kong local times, so TZ is set here as in the date
    // tests.
    setenv("TZ", "Asia/Hong_Kong", 1);
    tzset();
    dbTableDescriptor* t = dbTableOf<TwoDates>();
    dbFieldDescriptor* first = byName(t, "first");
    dbFieldDescriptor* second = byName(t, "second");
    char const* yearName = dbSymbolTable::intern("year", tknIdent);
    dbFieldDescriptor* firstYear = first->find(yearName);
    dbFieldDescriptor* secondYear = second->find(yearName);
    ASSERT_NE(firstYear, nullptr);
    ASSERT_NE(secondYear, nullptr);
    typedef dbMethodFastTrampoline<dbDateTime, int> Fast;
    typedef dbMethodTrampoline<dbDateTime, int> Copying;
    // Which trampoline a date method gets follows how its date is placed: first gets the fast one,
    // second the copying one.
    EXPECT_NE(dynamic_cast<Fast*>(firstYear->method), nullptr);
    EXPECT_NE(dynamic_cast<Copying*>(secondYear->method), nullptr);
    EXPECT_EQ(firstYear->storedOffset, 12);
    // second lies behind first (12..16) and the 8-byte label (16..24).
    EXPECT_EQ(secondYear->storedOffset, 24);

    TwoDates rec;
    rec.first = dbDateTime(2005, 6, 7);
    rec.label = "x";
    rec.second = dbDateTime(2011, 1, 31, 23, 5, 0);
    // Sizes the stored image first and then fills it, the same order store() uses in the record
    // tests.
    std::vector<uint8_t> stored(dbFieldDescriptor::storedRecordSize(t->columns,
                                reinterpret_cast<uint8_t*>(&rec), t->fixedSize));
    dbFieldDescriptor::storeRecordFields(t->columns, stored.data(), reinterpret_cast<uint8_t*>(&rec),
                                         t->fixedSize);
    // dayOfWeek counts Sunday as 1, so Tuesday 2005-06-07 gives 3; 2011-01-31 is day 31 of its
    // year.
    struct Case { dbFieldDescriptor* date; char const* method; int expected; } cases[] = {
        {first, "year", 2005}, {first, "month", 6}, {first, "day", 7}, {first, "dayOfWeek", 3},
        {second, "year", 2011}, {second, "month", 1}, {second, "day", 31}, {second, "hour", 23},
        {second, "minute", 5}, {second, "second", 0}, {second, "dayOfYear", 31},
    };
    for (auto const& c : cases) {
        dbFieldDescriptor* m = c.date->find(dbSymbolTable::intern(c.method, tknIdent));
        ASSERT_NE(m, nullptr) << c.method;
        // -99 makes a method that writes nothing fail the check.
        int result = -99;
        // invoke reads the stored image, not the in-memory record, so both trampolines are tested
        // on the bytes as stored.
        m->method->invoke(stored.data(), &result);
        EXPECT_EQ(result, c.expected) << c.date->fullName << "." << c.method;
    }
}

struct UnderDescribed {
    int32_t a;
    int32_t b;
};

dbFieldDescriptor* describeOnlyA()
{
    typedef UnderDescribed dbRecordType;
    // Only a is described, so the described fields do not cover b and the descriptor warns.
    return &(DB_FIELD(a));
}

TEST(Layout, UnderDescribedTypeWarnsAndRegisters)
{
    testing::internal::CaptureStderr();
    {
        // Constructing a descriptor links it at the head of the chain; when this block ends it is
        // destroyed and unlinked again.
        dbTableDescriptor t("UnderDescribed", nullptr, sizeof(UnderDescribed), &describeOnlyA);
        EXPECT_EQ(dbTableDescriptor::chain, &t);
        // 12 plus the single described 4-byte field.
        EXPECT_EQ(t.fixedSize, 16u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: may be not all fields of the class 'UnderDescribed' were described\n");
    EXPECT_NE(dbTableDescriptor::chain, nullptr);
    EXPECT_STRNE(dbTableDescriptor::chain->name, "UnderDescribed"); // unlinked again
}

struct WithInverse {
    int32_t a;
    dbReference<Package> pkg;
};
struct MethodFirst {
    int32_t a;
    int32_t get() const { return a; }
};

dbFieldDescriptor* describeInverseOnInt()
{
    typedef WithInverse dbRecordType;
    return &(DB_RELATION(a, "back", 0));
}
dbFieldDescriptor* describeMethodOnly()
{
    typedef MethodFirst dbRecordType;
    return &(DB_METHOD(get));
}
dbFieldDescriptor* describeFieldAfterMethod()
{
    typedef MethodFirst dbRecordType;
    return &(DB_FIELD(a), DB_METHOD(get), DB_FIELD(a));
}

struct IndexedPlain {
    int32_t a;
};
DB_STRUCT(IndexedPlain, DB_KEY(a, IndexHash))
struct WithArrayOfIndexed {
    dbArray<IndexedPlain> items;
};
dbFieldDescriptor* describeArrayOfIndexed()
{
    typedef WithArrayOfIndexed dbRecordType;
    return &(DB_FIELD(items));
}

TEST(LayoutDeathTest, DeclarationErrorsStopTheProgram)
{
    // index flags inside an array element are masked off, so this one is accepted
    dbTableDescriptor ok("ArrayOfIndexed", DETACHED_TABLE, sizeof(WithArrayOfIndexed), &describeArrayOfIndexed);
    // The element's IndexHash is masked off inside the array, so nothing lands on the hashed list.
    EXPECT_EQ(ok.hashedList, nullptr);
    // A detached descriptor stops the program in getDatabase with this check's text.
    EXPECT_DEATH(ok.getDatabase(), "db != DETACHED_TABLE");
    // Each EXPECT_DEATH runs the constructor in a child process and matches this text against what
    // the failing check prints.
    EXPECT_DEATH(dbTableDescriptor("Inverse", nullptr, sizeof(WithInverse), &describeInverseOnInt),
                 "ComponentOfArray");
    EXPECT_DEATH(dbTableDescriptor("MethodOnly", nullptr, sizeof(MethodFirst), &describeMethodOnly),
                 "Not empty record");
    EXPECT_DEATH(dbTableDescriptor("FieldAfterMethod", nullptr, 8, &describeFieldAfterMethod),
                 "Methods should be specified after variables");
}

} // namespace
