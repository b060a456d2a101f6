/*
 * Round-trips records through the descriptor routines that turn a record in memory into its stored
 * image and back. storedRecordSize and then storeRecordFields write the image; fetchRecordFields
 * rebuilds the record, leaving strings and simple arrays pointing into the image, and
 * relocateFetched shifts those pointers when the image moves. convertRecord maps an image of an
 * older definition, given by oldType, oldOffset and oldSize on each descriptor, to the current
 * layout, and varPartsSizeExcept with copyRecordExcept repack an image around one field. Other
 * tests cover the metatable's 985-byte definition, dbArray copying and change marking, resetting
 * the shared descriptors' attributes before use.
 */
#include "app_records.h"
#include "file_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

template<class T>
T at(std::vector<uint8_t> const& buf, size_t offs)
{
    // memcpy reads and writes at any offset without alignment or aliasing trouble.
    T v;
    std::memcpy(&v, buf.data() + offs, sizeof v);
    return v;
}

template<class T>
void put(std::vector<uint8_t>& buf, size_t offs, T v)
{
    std::memcpy(buf.data() + offs, &v, sizeof v);
}

template<class T>
std::vector<uint8_t> store(T const& rec, dbTableDescriptor* t = dbTableOf<T>())
{
    auto const* app = reinterpret_cast<uint8_t const*>(&rec);
    size_t size = dbFieldDescriptor::storedRecordSize(t->columns, app, t->fixedSize);
    // The 0xEE fill makes any byte that storeRecordFields leaves unwritten visible to later
    // checks.
    std::vector<uint8_t> buf(size, 0xEE);
    size_t end = dbFieldDescriptor::storeRecordFields(t->columns, buf.data(), app, t->fixedSize);
    // The end storeRecordFields returns must equal the size computed beforehand, or the two
    // routines disagree on padding or placement.
    EXPECT_EQ(end, size) << t->name;
    return buf;
}

template<class T>
void fetch(T& rec, std::vector<uint8_t> const& buf, dbTableDescriptor* t = dbTableOf<T>())
{
    // Fetched strings and in-place arrays point into buf, so buf must outlive rec.
    dbFieldDescriptor::fetchRecordFields(t->columns, reinterpret_cast<uint8_t*>(&rec), buf.data());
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

// ---- the metatable's own definition -------------------------------------------------------

TEST(MetaTable, OwnDefinitionIsThe985ByteRecord)
{
    // One row per metatable field: its type code, stored size and offset; offsets of the
    // "fields[]" members are relative to the element.
    struct Entry { char const* name; int type; int size; int offset; } entries[] = {
        {"name", 7, 8, 12}, {"fields", 9, 8, 20}, {"fields[]", 19, 44, 0},
        {"fields[].name", 7, 8, 0}, {"fields[].tableName", 7, 8, 8}, {"fields[].inverse", 7, 8, 16},
        {"fields[].type", 3, 4, 24}, {"fields[].offset", 3, 4, 28}, {"fields[].size", 3, 4, 32},
        {"fields[].hashTable", 8, 4, 36}, {"fields[].tTree", 8, 4, 40}, {"fixedSize", 3, 4, 28},
        {"nRows", 3, 4, 32}, {"nColumns", 3, 4, 36}, {"firstRow", 8, 4, 40}, {"lastRow", 8, 4, 44},
    };
    // Expected image: record size 985 at 0, the name pair at 12, 16 entries at 48, fixedSize 48 at
    // 28, then entries of 44 bytes from 48 to 48 + 16 × 44 = 752, and "Metatable" from 752 to 762.
    std::vector<uint8_t> expected(985, 0);
    put<uint32_t>(expected, 0, 985);
    put<uint32_t>(expected, 12, 10);
    put<uint32_t>(expected, 16, 752);
    put<uint32_t>(expected, 20, 16);
    put<uint32_t>(expected, 24, 48);
    put<int32_t>(expected, 28, 48);
    put<int32_t>(expected, 36, 5);
    std::memcpy(expected.data() + 752, "Metatable", 10);
    size_t names = 762;
    for (int i = 0; i < 16; i++) {
        // Each entry's three strings store offsets from the entry's start. For entry 0, "name"
        // lies at 762, giving 762 − 48 = 714; its empty table name at 767 gives 719 and its empty
        // inverse name 720.
        size_t e = 48 + 44 * i;
        size_t len = std::strlen(entries[i].name) + 1;
        std::memcpy(expected.data() + names, entries[i].name, len);
        put<uint32_t>(expected, e + 0, uint32_t(len));
        put<uint32_t>(expected, e + 4, uint32_t(names - e));
        put<uint32_t>(expected, e + 8, 1);
        put<uint32_t>(expected, e + 12, uint32_t(names + len - e));
        put<uint32_t>(expected, e + 16, 1);
        put<uint32_t>(expected, e + 20, uint32_t(names + len + 1 - e));
        put<int32_t>(expected, e + 24, entries[i].type);
        put<int32_t>(expected, e + 28, entries[i].offset);
        put<int32_t>(expected, e + 32, entries[i].size);
        // Each entry takes its name with its NUL plus one NUL for each of its two empty strings.
        names += len + 2;
    }
    // Confirms the expected image fills exactly 985 bytes.
    ASSERT_EQ(names, 985u);

    ASSERT_EQ(dbMetaTableDefinitionSize(), 985u);
    std::vector<uint8_t> actual(985, 0xEE);
    dbStoreMetaTableDefinition(actual.data());
    for (size_t i = 0; i < 985; i++) {
        // ASSERT stops at the first differing byte and names it rather than reporting every later
        // one.
        ASSERT_EQ(int(actual[i]), int(expected[i])) << "byte " << i;
    }
    EXPECT_EQ(dbMetaTableDescriptor().fixedSize, 48u);
    EXPECT_EQ(dbMetaTableDescriptor().fieldCount, 16u);
    // The metatable's own descriptor is kept off the chain of registered tables.
    for (dbTableDescriptor* t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        EXPECT_NE(t, &dbMetaTableDescriptor()) << "the metatable is not a registered table";
    }
}

TEST(MetaTable, DefinitionOfAnApplicationTable)
{
    dbTableDescriptor* t = dbTableOf<Product>();
    size_t names = t->definitionNamesSize();
    // "Product" + per field its name + 3, plus the two referenced table names
    EXPECT_EQ(names, 8u + (7 + 8 + 4 + 8 + 5 + 6) + 6 * 3 + std::strlen("Package") + std::strlen("Supplier"));
    using namespace stockora::test;
    // 48-byte fixed part, one entry per field, then the names.
    std::vector<uint8_t> row(48 + entryBytes * t->fieldCount + names, 0);
    t->storeDefinition(row.data());
    EXPECT_EQ(at<uint32_t>(row, tableFieldsSlot), 6u);
    EXPECT_EQ(at<uint32_t>(row, tableFieldsSlot + 4), 48u);
    EXPECT_EQ(at<int32_t>(row, tableFixedSize), 44);
    EXPECT_EQ(at<int32_t>(row, tableColumns), 6);
    // the supplier entry names its table
    size_t e = 48 + entryBytes;
    // An entry's string offsets are relative to the entry, so the name is read at e plus the
    // offset held in the second half of the pair.
    uint32_t tableNameOffs = at<uint32_t>(row, e + entryTable + 4);
    EXPECT_STREQ(reinterpret_cast<char const*>(row.data() + e + tableNameOffs), "Supplier");
    // Supplier's stored offset, 16, as in the layout test.
    EXPECT_EQ(at<int32_t>(row, e + entryOffset), 16);
    // the last string ends the row
    size_t last = 48 + entryBytes * 5;
    // The last entry's inverse string is the last thing written: its offset plus its size reaches
    // the row's end.
    EXPECT_EQ(last + at<uint32_t>(row, last + entryInverse + 4) + at<uint32_t>(row, last + entryInverse), row.size());
}

// ---- store and fetch ----------------------------------------------------------------------

TEST(Record, ArrayOfStructuresWithStringsByteImage)
{
    // Stores a dbTableDef through the metatable descriptor, so the fields array holds structures
    // with strings.
    dbTableDescriptor* t = &dbMetaTableDescriptor();
    dbTableDef def{};
    def.name = "T";
    dbField f0{"a", "", nullptr, 3, 12, 4, 0, 0};
    dbField f1{"bb", "X", "", 8, 16, 4, 7, 8};
    def.fields.append(f0);
    def.fields.append(f1);
    def.fixedSize = 20;
    def.nRows = 2;
    def.nColumns = 2;
    def.firstRow = 5;
    def.lastRow = 9;
    auto buf = store(def, t);
    // 48 fixed bytes plus "T" with its NUL reach 50, aligned to 52; two 44-byte elements end at
    // 140 and ten string bytes at 150.
    ASSERT_EQ(buf.size(), 150u);
    EXPECT_EQ(at<uint32_t>(buf, 12), 2u);  // name size
    EXPECT_EQ(at<uint32_t>(buf, 16), 48u); // name offs
    EXPECT_EQ(at<uint32_t>(buf, 20), 2u);  // two elements
    EXPECT_EQ(at<uint32_t>(buf, 24), 52u); // aligned behind "T"
    EXPECT_EQ(at<int32_t>(buf, 32), 2);
    EXPECT_EQ(at<oid_t>(buf, 44), 9u);
    // element 0 at 52: its strings behind both elements, offsets from the element start
    EXPECT_EQ(at<uint32_t>(buf, 52 + 0), 2u);
    // Element 0's name "a" lies at 140 = 52 + 88, its empty table name at 142 and its inverse at
    // 143.
    EXPECT_EQ(at<uint32_t>(buf, 52 + 4), 88u);
    EXPECT_EQ(at<uint32_t>(buf, 52 + 12), 90u);
    EXPECT_EQ(at<uint32_t>(buf, 52 + 16), 1u); // null stored as one NUL
    EXPECT_EQ(at<uint32_t>(buf, 52 + 20), 91u);
    EXPECT_EQ(at<int32_t>(buf, 52 + 24), 3);
    // element 1 at 96
    EXPECT_EQ(at<uint32_t>(buf, 96 + 4), 48u);
    EXPECT_EQ(at<uint32_t>(buf, 96 + 8), 2u);
    EXPECT_EQ(at<uint32_t>(buf, 96 + 12), 51u);
    EXPECT_EQ(at<oid_t>(buf, 96 + 36), 7u);
    // The ten bytes are element 0's "a", empty table name and null inverse, then element 1's "bb",
    // "X" and empty inverse, each ended by a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf.data() + 140), 10),
              std::string("a\0\0\0bb\0X\0\0", 10));

    // moving the element block keeps element-relative offsets valid
    dbTableDef back{};
    fetch(back, buf, t);
    EXPECT_STREQ(back.name, "T");
    ASSERT_EQ(back.fields.length(), 2u);
    // Elements that hold strings are rebuilt in owned memory, while their strings still point into
    // buf, as the next checks show.
    EXPECT_TRUE(back.fields.ownsElements());
    dbTableDef const& cback = back;
    EXPECT_STREQ(cback.fields[0].name, "a");
    // The null inverse was stored as one NUL and comes back as "".
    EXPECT_STREQ(cback.fields[0].inverse, "");
    EXPECT_STREQ(cback.fields[1].name, "bb");
    EXPECT_STREQ(cback.fields[1].tableName, "X");
    EXPECT_EQ(cback.fields[1].name, reinterpret_cast<char const*>(buf.data() + 144)); // in place
    EXPECT_EQ(cback.fields[1].hashTable.objectId(), 7u);
    EXPECT_EQ(back.lastRow.objectId(), 9u);

    // strings inside owned elements follow the mapping when it moves
    std::vector<uint8_t> moved = buf;
    // The last argument is the distance between the buffers, so pointers into buf move into moved,
    // which holds the same bytes.
    dbFieldDescriptor::relocateFetched(t->columns, reinterpret_cast<uint8_t*>(&back), buf.data(),
                                       buf.size(), moved.data() - buf.data());
    EXPECT_EQ(cback.fields[1].name, reinterpret_cast<char const*>(moved.data() + 144));
    EXPECT_EQ(back.name, reinterpret_cast<char const*>(moved.data() + 48));
}

struct BaseOnly {
    int32_t a;
    int16_t b;
};
DB_STRUCT(BaseOnly, DB_FIELD(a), DB_FIELD(b))
struct DerivedRecord : BaseOnly {
};
DB_TABLE(DerivedRecord, DB_SUPERCLASS(BaseOnly))

TEST(Record, SuperclassMembersAreDescribed)
{
    dbTableDescriptor* t = dbTableOf<DerivedRecord>();
    EXPECT_EQ(t->fieldCount, 2u);
    // BaseOnly's int32 at 12 and int16 at 16 end the fixed part at 18.
    EXPECT_EQ(t->fixedSize, 18u);
    DerivedRecord d;
    d.a = 5;
    d.b = -2;
    auto buf = store(d);
    DerivedRecord back{};
    fetch(back, buf);
    EXPECT_EQ(back.a, 5);
    EXPECT_EQ(back.b, -2);
}

TEST(Record, NullStringsAreStoredAsOneNul)
{
    Supplier s{};
    auto buf = store(s);
    dbTableDescriptor* t = dbTableOf<Supplier>();
    // All eight strings of a default Supplier are null, and each is stored as one NUL after the
    // fixed part, at fixedSize + i.
    EXPECT_EQ(buf.size(), t->fixedSize + 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(at<uint32_t>(buf, 12 + 8 * i), 1u);
        EXPECT_EQ(at<uint32_t>(buf, 16 + 8 * i), t->fixedSize + i);
        EXPECT_EQ(buf[t->fixedSize + i], 0);
    }
    Supplier back{};
    fetch(back, buf);
    EXPECT_STREQ(back.name, "");
    EXPECT_STREQ(back.pid, "");
}

TEST(Record, ProductRoundTrip)
{
    // The name's bytes are kept exactly as written, with no conversion.
    Product p{dbReference<Package>(3), dbReference<Supplier>(4), "\xA4\xFB\xB4\xBA", 12.5f, 10.25f, "r"};
    auto buf = store(p);
    EXPECT_EQ(at<oid_t>(buf, 12), 3u);
    EXPECT_EQ(at<float>(buf, 28), 12.5f);
    Product back{};
    fetch(back, buf);
    EXPECT_EQ(back.package, p.package);
    EXPECT_EQ(back.supplier.objectId(), 4u);
    EXPECT_STREQ(back.name, p.name);
    EXPECT_EQ(back.price, 10.25f);
    EXPECT_STREQ(back.remark, "r");
    // Right after the 44-byte fixed part, where the name's bytes were stored.
    EXPECT_EQ(back.name, reinterpret_cast<char const*>(buf.data() + 44)); // not copied
}

TEST(Record, ArraysOfReferencesFetchInPlace)
{
    Site s{};
    s.name = "site";
    s.siteContacts.append(dbReference<SiteContact>(21));
    s.siteContacts.append(dbReference<SiteContact>(22));
    s.transDate = AppDate(2007, 1, 2);
    auto buf = store(s);
    dbTableDescriptor* t = dbTableOf<Site>();
    // name "site" at 56..61, company at 61, siteContacts aligned to 64
    EXPECT_EQ(at<uint32_t>(buf, 28), 2u);
    EXPECT_EQ(at<uint32_t>(buf, 32), 64u);
    EXPECT_EQ(at<oid_t>(buf, 64), 21u);
    // an empty array: size 0, offs the aligned running offset
    EXPECT_EQ(at<uint32_t>(buf, 36), 0u);
    EXPECT_EQ(at<uint32_t>(buf, 40), 72u);
    EXPECT_EQ(at<int32_t>(buf, 52), s.transDate.stamp);
    // The empty remark's NUL at 72 makes the image 73 bytes.
    EXPECT_EQ(buf.size(), 73u);

    Site back{};
    fetch(back, buf);
    ASSERT_EQ(back.siteContacts.length(), 2u);
    EXPECT_FALSE(back.siteContacts.ownsElements());
    // Arrays of references are read in place: the base points at offset 64 of buf and the array
    // owns nothing.
    EXPECT_EQ(back.siteContacts.base(), buf.data() + 64);
    Site const& cback = back;
    EXPECT_EQ(cback.siteContacts[1].objectId(), 22u);
    EXPECT_EQ(back.siteProducts.length(), 0u);
    EXPECT_FALSE(back.siteProducts.ownsElements());
    EXPECT_EQ(back.transDate, s.transDate);
    EXPECT_STREQ(back.company, "");
    (void)t;
}

TEST(Record, WritingAFetchedArrayCopiesItFirst)
{
    Site s{};
    s.siteContacts.append(dbReference<SiteContact>(5));
    auto buf = store(s);
    auto image = buf;
    Site back{};
    fetch(back, buf);
    // Writing through non-const operator[] makes the array copy its elements first, so buf stays
    // equal to image.
    back.siteContacts[0] = dbReference<SiteContact>(6);
    EXPECT_TRUE(back.siteContacts.ownsElements());
    back.siteContacts.append(dbReference<SiteContact>(7));
    EXPECT_EQ(buf, image); // the stored record is untouched
    EXPECT_EQ(back.siteContacts.length(), 2u);

    ::Setup setup{};
    signed char font[60];
    for (int i = 0; i < 60; i++) {
        font[i] = static_cast<signed char>(i * 7);
    }
    // footerFont holds 60 bytes, i × 7 each.
    setup.footerFont.assign(font, 60, true);
    setup.footerHeight = 100;
    auto sbuf = store(setup);
    ::Setup sback{};
    fetch(sback, sbuf);
    EXPECT_EQ(std::memcmp(static_cast<::Setup const&>(sback).footerFont.data(), font, 60), 0);
    EXPECT_FALSE(sback.footerFont.ownsElements());
    // Writing through data() also copies first, so the stored first byte (0 × 7 = 0) stays 0.
    sback.footerFont.data()[0] = 1;
    EXPECT_TRUE(sback.footerFont.ownsElements());
    EXPECT_EQ(sbuf[at<uint32_t>(sbuf, 24)], 0);
}

TEST(Record, StoredBoolReadsAsNonZeroByte)
{
    BackupRecord b{};
    b.everytime = true;
    auto buf = store(b);
    // Byte 17 is everyday; a stored 0x40 is read as true.
    buf[17] = 0x40;
    BackupRecord back{};
    fetch(back, buf);
    EXPECT_TRUE(back.everytime);
    EXPECT_TRUE(back.everyday);
    unsigned char raw;
    std::memcpy(&raw, &back.everyday, 1);
    // The fetched bool holds 1, not the stored 0x40.
    EXPECT_EQ(raw, 1);
}

// ---- arrays ------------------------------------------------------------------------------

TEST(Array, GrowsByDoublingAndCopiesDeep)
{
    dbArray<dbReference<PI>> a;
    a.append(dbReference<PI>(1));
    for (int i = 2; i <= 8; i++) {
        a.append(dbReference<PI>(i));
    }
    // Inserting at 0 shifts the eight references right, giving nine.
    a.insert(dbReference<PI>(100), 0);
    EXPECT_EQ(a.length(), 9u);
    EXPECT_EQ(a[0].objectId(), 100u);
    EXPECT_EQ(a[8].objectId(), 8u);
    dbArray<dbReference<PI>> copy(a);
    // The copy constructor copies the elements, so changing copy leaves a unchanged.
    copy[0] = dbReference<PI>(5);
    EXPECT_EQ(a[0].objectId(), 100u);
    dbArray<dbReference<PI>> moved(std::move(copy));
    // Moving leaves the source empty.
    EXPECT_EQ(copy.length(), 0u);
    EXPECT_EQ(moved[0].objectId(), 5u);
    moved = a;
    EXPECT_EQ(moved[0].objectId(), 100u);
    // The argument is an element of the array itself; append must keep its value even when the
    // storage is reallocated.
    moved.append(moved[0]); // an element of the array itself
    EXPECT_EQ(moved[9].objectId(), 100u);
    moved.clear();
    EXPECT_EQ(moved.length(), 0u);
    // clear drops the owned elements as well as the length.
    EXPECT_FALSE(moved.ownsElements());
}

TEST(ArrayDeathTest, IndexOutOfRangeStops)
{
    dbArray<signed char> a;
    // operator[] needs index < length; insert allows index == length, but 1 > 0 here.
    EXPECT_DEATH(a[0], "index < len");
    EXPECT_DEATH(a.insert(1, 1), "index <= len");
}

// ---- conversion ---------------------------------------------------------------------------

struct AllScalars {
    bool b;
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
};
DB_TABLE(AllScalars, DB_FIELD(b), DB_FIELD(i1), DB_FIELD(i2), DB_FIELD(i4), DB_FIELD(i8),
         DB_FIELD(r4), DB_FIELD(r8))

struct ConversionCase {
    int oldType;
    double oldReal;  // used for real old types
    int64_t oldInt;  // used for the others
    int newType;
    double expectReal;
    int64_t expectInt;
};

// Writes the old value at offset 12 in the old type's width: bool and int1 as one byte, real types
// from the real value, and nothing for an absent field.
void writeOld(std::vector<uint8_t>& old, int type, double real, int64_t integer)
{
    switch (type) {
    case dbField::tpBool:
    case dbField::tpInt1: old[12] = static_cast<uint8_t>(integer); break;
    case dbField::tpInt2: put(old, 12, static_cast<int16_t>(integer)); break;
    case dbField::tpInt4: put(old, 12, static_cast<int32_t>(integer)); break;
    case dbField::tpInt8: put(old, 12, integer); break;
    case dbField::tpReal4: put(old, 12, static_cast<float>(real)); break;
    case dbField::tpReal8: put(old, 12, real); break;
    }
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, ScalarMatrix)
{
    auto const& c = GetParam();
    dbTableDescriptor* t = dbTableOf<AllScalars>();
    dbFieldDescriptor* target = nullptr;
    // The descriptors are shared statics that keep the old settings of earlier rows, so every
    // field is first made absent; the field whose type is newType then becomes the only one with
    // an old value.
    for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
        fd->oldType = dbField::tpAbsent;
        fd->oldOffset = 0;
        if (fd->type == c.newType) {
            target = fd;
        }
    }
    ASSERT_NE(target, nullptr);
    target->oldType = c.oldType;
    target->oldOffset = 12;
    // Twelve bytes before the value leave room for the 8-byte old types.
    std::vector<uint8_t> old(24, 0);
    writeOld(old, c.oldType, c.oldReal, c.oldInt);
    // AllScalars has no strings or arrays, so the converted size is just the fixed size.
    std::vector<uint8_t> out(t->fixedSize, 0xEE);
    EXPECT_EQ(dbFieldDescriptor::convertedRecordSize(t->columns, old.data(), t->fixedSize), t->fixedSize);
    EXPECT_EQ(dbFieldDescriptor::convertRecord(t->columns, out.data(), old.data(), t->fixedSize),
              t->fixedSize);
    AllScalars rec;
    // The 0x55 fill keeps a field the fetch did not write from reading as 0.
    std::memset(&rec, 0x55, sizeof rec);
    fetch(rec, out);
    switch (c.newType) {
    // Bool is checked on the stored byte, because fetching turns any nonzero byte into true and
    // would hide a stored 2.
    case dbField::tpBool: EXPECT_EQ(out[target->storedOffset], c.expectInt); break;
    case dbField::tpInt1: EXPECT_EQ(rec.i1, c.expectInt); break;
    case dbField::tpInt2: EXPECT_EQ(rec.i2, c.expectInt); break;
    case dbField::tpInt4: EXPECT_EQ(rec.i4, c.expectInt); break;
    case dbField::tpInt8: EXPECT_EQ(rec.i8, c.expectInt); break;
    case dbField::tpReal4: EXPECT_EQ(rec.r4, static_cast<float>(c.expectReal)); break;
    case dbField::tpReal8: EXPECT_EQ(rec.r8, c.expectReal); break;
    }
    // every field that the old definition lacks reads as 0
    if (c.newType != dbField::tpBool) {
        EXPECT_FALSE(rec.b);
    }
    if (c.newType != dbField::tpInt4) {
        EXPECT_EQ(rec.i4, 0);
    }
    if (c.newType != dbField::tpReal8) {
        EXPECT_EQ(rec.r8, 0.0);
    }
}

// Edge values used in the conversion rows.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();

enum { tB = dbField::tpBool, t1 = dbField::tpInt1, t2 = dbField::tpInt2, t4 = dbField::tpInt4,
       t8 = dbField::tpInt8, f4 = dbField::tpReal4, f8 = dbField::tpReal8, tA = dbField::tpAbsent };

// Test names: the old and the new type, then the row.
std::string conversionName(::testing::TestParamInfo<ConversionCase> const& info)
{
    // Codes missing from the switch get "Type" plus their number.
    auto typeName = [](int type) -> std::string {
        switch (type) {
        case tB: return "Bool";
        case t1: return "Int1";
        case t2: return "Int2";
        case t4: return "Int4";
        case t8: return "Int8";
        case f4: return "Real4";
        case f8: return "Real8";
        case tA: return "Absent";
        }
        return "Type" + std::to_string(type);
    };
    // The row index keeps names unique when rows share both types.
    return typeName(info.param.oldType) + "To" + typeName(info.param.newType) + "_" + std::to_string(info.index);
}

// Integer targets keep the low bytes: 300 to int1 is 300 − 256 = 44 and 0x1234 keeps 0x34, but 1
// << 40 to bool gives 1 because bool only tests for nonzero. A bool byte 0xFF reads as 255. Reals
// are truncated toward zero and saturated to int64 before narrowing: 1e30 becomes the int64
// maximum, whose low 32 bits all set read as -1, and -1e30 the minimum, whose low 32 bits are 0.
// NaN gives 0.
INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::Values(
    // to bool
    ConversionCase{tB, 0, 2, tB, 0, 2},
    ConversionCase{t4, 0, 300, tB, 0, 1},
    ConversionCase{t8, 0, int64_t(1) << 40, tB, 0, 1},
    ConversionCase{t2, 0, 0, tB, 0, 0},
    ConversionCase{f8, 0.5, 0, tB, 0, 1},
    ConversionCase{f4, -0.25, 0, tB, 0, 1},
    ConversionCase{f8, 0.0, 0, tB, 0, 0},
    ConversionCase{f8, nan, 0, tB, 0, 0},
    // to integers
    ConversionCase{t4, 0, 300, t1, 0, 44},
    ConversionCase{t2, 0, 0x1234, t1, 0, 0x34},
    ConversionCase{tB, 0, 0xFF, t2, 0, 255},
    ConversionCase{t1, 0, -5, t2, 0, -5},
    ConversionCase{t8, 0, 0x123456789LL, t2, 0, 0x6789},
    ConversionCase{t1, 0, -5, t4, 0, -5},
    ConversionCase{t2, 0, -300, t4, 0, -300},
    ConversionCase{t8, 0, 0x100000005LL, t4, 0, 5},
    ConversionCase{tB, 0, 1, t8, 0, 1},
    ConversionCase{t4, 0, -7, t8, 0, -7},
    ConversionCase{t8, 0, i64min, t8, 0, i64min},
    // real to integer: truncated toward zero, NaN 0, saturated, then the stored width
    ConversionCase{f8, 2.7, 0, t4, 0, 2},
    ConversionCase{f8, -2.7, 0, t4, 0, -2},
    ConversionCase{f4, 3.9, 0, t1, 0, 3},
    ConversionCase{f8, 300.5, 0, t1, 0, 44},
    ConversionCase{f8, nan, 0, t4, 0, 0},
    ConversionCase{f8, inf, 0, t8, 0, i64max},
    ConversionCase{f8, -inf, 0, t8, 0, i64min},
    ConversionCase{f8, 1e30, 0, t4, 0, -1},
    ConversionCase{f8, -1e30, 0, t4, 0, 0},
    // to reals
    ConversionCase{tB, 0, 1, f4, 1, 0},
    ConversionCase{t4, 0, -7, f4, -7, 0},
    ConversionCase{t8, 0, 1LL << 40, f8, 1099511627776.0, 0},
    ConversionCase{f8, 1.5, 0, f4, 1.5, 0},
    ConversionCase{f4, 2.25, 0, f8, 2.25, 0},
    ConversionCase{f8, 0.1, 0, f8, 0.1, 0},
    ConversionCase{f4, 0.1, 0, f4, double(0.1f), 0},
    // a field the old definition lacks
    ConversionCase{tA, 0, 0, t4, 0, 0},
    ConversionCase{tA, 0, 0, f8, 0, 0},
    ConversionCase{tA, 0, 0, tB, 0, 0}
), conversionName);

TEST(Conversion, AbsentFieldsReadAsDefaults)
{
    dbTableDescriptor* t = dbTableOf<Site>();
    for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
        fd->oldType = dbField::tpAbsent;
    }
    // The 0x77 fill would show in the result if an absent field read anything from the old image.
    std::vector<uint8_t> old(64, 0x77);
    size_t size = dbFieldDescriptor::convertedRecordSize(t->columns, old.data(), t->fixedSize);
    EXPECT_EQ(size, t->fixedSize + 3u); // three empty strings
    std::vector<uint8_t> out(size, 0xEE);
    EXPECT_EQ(dbFieldDescriptor::convertRecord(t->columns, out.data(), old.data(), t->fixedSize), size);
    // Absent arrays come out with size 0 and offset 0.
    EXPECT_EQ(at<uint32_t>(out, 28), 0u);
    EXPECT_EQ(at<uint32_t>(out, 32), 0u);
    Site back{};
    fetch(back, out);
    EXPECT_STREQ(back.name, "");
    EXPECT_STREQ(back.remark, "");
    EXPECT_EQ(back.siteProducts.length(), 0u);
    // An absent date reads as stamp 0, not the no-date -1.
    EXPECT_EQ(back.transDate.stamp, 0);

    dbTableDescriptor* p = dbTableOf<Product>();
    for (dbFieldDescriptor* fd = p->firstStored; fd != nullptr; fd = fd->nextStored) {
        fd->oldType = dbField::tpAbsent;
    }
    // Room for the fixed part plus one NUL each for the empty name and remark.
    std::vector<uint8_t> pout(p->fixedSize + 2);
    dbFieldDescriptor::convertRecord(p->columns, pout.data(), old.data(), p->fixedSize);
    Product pb{};
    fetch(pb, pout);
    EXPECT_EQ(pb.package, dbReference<Package>());
    EXPECT_EQ(pb.askPrice, 0.0f);
}

struct NewElement {
    double amount;
    char const* label;
};
DB_STRUCT(NewElement, DB_FIELD(amount), DB_FIELD(label))
struct Grown {
    char const* title;
    dbArray<NewElement> lines;
    unsigned char raw[8];
    dbReference<Package> pkg;
};
DB_TABLE(Grown, DB_FIELD(title), DB_FIELD(lines), DB_RAWBINARY(raw, nullptr), DB_FIELD(pkg))

TEST(Conversion, ArraysOfStructuresStringsRawAndReferences)
{
    // old layout: title string at 12, lines at 20 with 12-byte elements {int4 amount at 0,
    // string label at 4}, raw 4 bytes at 28, pkg at 32; fixed part 36
    std::vector<uint8_t> old(36 + 3 + 24 + 3 + 4, 0);
    put<uint32_t>(old, 12, 3);
    put<uint32_t>(old, 16, 36);
    std::memcpy(old.data() + 36, "ab", 3);
    put<uint32_t>(old, 20, 2);
    put<uint32_t>(old, 24, 40);
    put<int32_t>(old, 40, 7);
    put<uint32_t>(old, 44, 2);
    put<uint32_t>(old, 48, 24); // element 0's label right behind both elements
    put<int32_t>(old, 52, -3);
    put<uint32_t>(old, 56, 1);
    put<uint32_t>(old, 60, 14); // element 1's label: 52 + 14 = 66
    std::memcpy(old.data() + 64, "x", 2);
    // Element 1's label is the single NUL at 66, behind "x" and its NUL at 64..65.
    old[66] = 0;
    // The old raw field holds 4 bytes; the new one holds 8.
    old[28] = 1; old[29] = 2; old[30] = 3; old[31] = 4;
    put<oid_t>(old, 32, 99);

    dbTableDescriptor* t = dbTableOf<Grown>();
    // Describes the old layout on the shared descriptors, one field at a time.
    auto set = [&](char const* name, int type, int offset, int size) {
        dbFieldDescriptor* fd = byName(t, name);
        ASSERT_NE(fd, nullptr) << name;
        fd->oldType = type;
        fd->oldOffset = offset;
        fd->oldSize = size;
    };
    set("title", dbField::tpString, 12, 8);
    set("lines", dbField::tpArray, 20, 8);
    set("lines[]", dbField::tpStructure, 0, 12);
    set("lines[].amount", dbField::tpInt4, 0, 4);
    set("lines[].label", dbField::tpString, 4, 8);
    set("raw", dbField::tpRawBinary, 28, 4);
    set("pkg", dbField::tpReference, 32, 4);

    size_t size = dbFieldDescriptor::convertedRecordSize(t->columns, old.data(), t->fixedSize);
    std::vector<uint8_t> out(size, 0xEE);
    ASSERT_EQ(dbFieldDescriptor::convertRecord(t->columns, out.data(), old.data(), t->fixedSize), size);
    Grown back{};
    fetch(back, out);
    EXPECT_STREQ(back.title, "ab");
    ASSERT_EQ(back.lines.length(), 2u);
    Grown const& cb = back;
    // The old int4 amount 7 becomes the double 7.0.
    EXPECT_EQ(cb.lines[0].amount, 7.0);
    EXPECT_STREQ(cb.lines[0].label, "x");
    EXPECT_EQ(cb.lines[1].amount, -3.0);
    EXPECT_STREQ(cb.lines[1].label, "");
    // The four old raw bytes are copied and the rest of the new field is zero.
    unsigned char rawExpected[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(back.raw, rawExpected, 8), 0);
    EXPECT_EQ(back.pkg.objectId(), 99u);

    // the converted record is what storing the fetched values gives
    auto restored = store(back);
    // Storing the fetched record gives the same size, so conversion and store agree on placement
    // and padding.
    EXPECT_EQ(restored.size(), size);
}

// ---- change marking, relocation, repacking ----------------------------------------------

TEST(Record, MarkChangedFieldsSetsOnlyChangedIndexedFields)
{
    dbTableDescriptor* t = dbTableOf<PO>();
    PO po{};
    po.transDate = AppDate(2008, 8, 8);
    po.id = 1;
    auto buf = store(po);
    dbFieldDescriptor* stamp = byName(t, "transDate.stamp");
    // ValueChanged stays set on the shared descriptors, so it is cleared before each check and
    // again at the end.
    auto clearAll = [&] {
        for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
            fd->attr &= ~dbFieldDescriptor::ValueChanged;
        }
    };
    clearAll();
    po.id = 2;
    dbFieldDescriptor::markChangedFields(t->columns, buf.data(), reinterpret_cast<uint8_t*>(&po));
    EXPECT_FALSE(stamp->attr & dbFieldDescriptor::ValueChanged);
    // id has no index, so even a changed id is not marked.
    EXPECT_FALSE(byName(t, "id")->attr & dbFieldDescriptor::ValueChanged);
    po.transDate = AppDate(2008, 8, 9);
    dbFieldDescriptor::markChangedFields(t->columns, buf.data(), reinterpret_cast<uint8_t*>(&po));
    // The stamp is tree-indexed and now differs from the stored one.
    EXPECT_TRUE(stamp->attr & dbFieldDescriptor::ValueChanged);
    clearAll();
}

struct Keyed {
    char const* code;
    double weight;
    dbReference<Package> pkg;
};
DB_TABLE(Keyed, DB_KEY(code, IndexHash), DB_KEY(weight, IndexTree), DB_KEY(pkg, IndexHash))

TEST(Record, MarkChangedComparesByType)
{
    dbTableDescriptor* t = dbTableOf<Keyed>();
    Keyed k{nullptr, 1.5, dbReference<Package>(3)};
    auto buf = store(k);
    // The changed mask sets one bit per field in stored order: code 1, weight 2, pkg 4. A null
    // code and "" both match the stored null string.
    struct Case { char const* code; double weight; oid_t pkg; int changed; } cases[] = {
        {"", 1.5, 3, 0}, {nullptr, 1.5, 3, 0}, {"a", 1.5, 3, 1}, {"", 1.25, 3, 2}, {"", 1.5, 4, 4},
    };
    for (auto const& c : cases) {
        for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
            fd->attr &= ~dbFieldDescriptor::ValueChanged;
        }
        Keyed now{c.code, c.weight, dbReference<Package>(c.pkg)};
        dbFieldDescriptor::markChangedFields(t->columns, buf.data(), reinterpret_cast<uint8_t*>(&now));
        int changed = 0, bit = 1;
        for (dbFieldDescriptor* fd = t->firstStored; fd != nullptr; fd = fd->nextStored, bit <<= 1) {
            if (fd->attr & dbFieldDescriptor::ValueChanged) {
                changed |= bit;
            }
        }
        EXPECT_EQ(changed, c.changed) << (c.code ? c.code : "(null)") << " " << c.weight << " " << c.pkg;
    }
}

TEST(Record, RelocateFetchedMovesPointersIntoTheNewMapping)
{
    Site s{};
    s.name = "n";
    s.remark = "remark";
    s.siteContacts.append(dbReference<SiteContact>(1));
    auto a = store(s);
    std::vector<uint8_t> b = a;
    Site back{};
    fetch(back, a);
    // This array is owned, so relocation must leave it where it is while in-place pointers move.
    back.siteProducts.append(dbReference<SiteProduct>(9)); // owned: stays
    void const* owned = back.siteProducts.base();
    dbFieldDescriptor::relocateFetched(dbTableOf<Site>()->columns, reinterpret_cast<uint8_t*>(&back),
                                       a.data(), a.size(), b.data() - a.data());
    // The name sits right after the 56-byte fixed part in the new buffer.
    EXPECT_EQ(reinterpret_cast<uint8_t const*>(back.name), b.data() + 56);
    EXPECT_GE(reinterpret_cast<uint8_t const*>(back.remark), b.data());
    EXPECT_LT(reinterpret_cast<uint8_t const*>(back.remark), b.data() + b.size());
    EXPECT_STREQ(back.remark, "remark");
    EXPECT_GE(static_cast<uint8_t const*>(back.siteContacts.base()), b.data());
    EXPECT_LT(static_cast<uint8_t const*>(back.siteContacts.base()), b.data() + b.size());
    EXPECT_EQ(back.siteProducts.base(), owned);
}

TEST(Record, CopyRecordExceptRepacksAroundOneField)
{
    dbTableDescriptor* t = dbTableOf<Site>();
    Site s{};
    s.name = "name";
    s.company = "co";
    s.siteContacts.append(dbReference<SiteContact>(1));
    s.siteContacts.append(dbReference<SiteContact>(2));
    s.siteProducts.append(dbReference<SiteProduct>(3));
    s.remark = "rem";
    s.transDate = AppDate(2010, 10, 10);
    auto rec = store(s);
    dbFieldDescriptor* except = byName(t, "siteContacts");
    // size starts at the fixed part: 56 + 5 + 3 = 64, already aligned for the one 4-byte reference
    // ending at 68, and "rem" with its NUL brings it to 72.
    size_t size = t->fixedSize;
    // varPartsSizeExcept adds the room of every variable part except the given field to size and
    // returns the highest offset among those parts.
    size_t highest = dbFieldDescriptor::varPartsSizeExcept(t->columns, except, rec.data(), size);
    // "name\0" "co\0" then siteProducts aligned, then "rem\0"
    EXPECT_EQ(size, t->fixedSize + 5u + 3u + 4u + 4u);
    EXPECT_EQ(highest, at<uint32_t>(rec, 48)); // remark lies last
    std::vector<uint8_t> out(size, 0);
    size_t end = dbFieldDescriptor::copyRecordExcept(t->columns, except, out.data(), rec.data(), t->fixedSize);
    EXPECT_EQ(end, size);
    EXPECT_EQ(at<uint64_t>(out, 28), 0u); // the excluded slot is left alone
    // Adds room and points the skipped array at the end with length 0, so the repacked image can
    // be fetched.
    out.resize(size + 8);
    put<uint32_t>(out, 28, 0);
    put<uint32_t>(out, 32, uint32_t(size));
    Site back{};
    fetch(back, out);
    EXPECT_STREQ(back.name, "name");
    EXPECT_STREQ(back.company, "co");
    EXPECT_STREQ(back.remark, "rem");
    ASSERT_EQ(back.siteProducts.length(), 1u);
    EXPECT_EQ(static_cast<Site const&>(back).siteProducts[0].objectId(), 3u);
    EXPECT_EQ(back.transDate, s.transDate);
}

TEST(Record, StructureWithStringsInArrayIsRepacked)
{
    dbTableDescriptor* t = &dbMetaTableDescriptor();
    dbTableDef def{};
    def.name = "Tab";
    def.fields.append(dbField{"f", "", "", 3, 12, 4, 0, 0});
    def.fields.append(dbField{"g", "Other", "", 8, 16, 4, 0, 0});
    auto rec = store(def, t);
    // Excluding the table name leaves the fields array as the first variable part.
    dbFieldDescriptor* except = byName(t, "name");
    size_t size = t->fixedSize;
    dbFieldDescriptor::varPartsSizeExcept(t->columns, except, rec.data(), size);
    std::vector<uint8_t> out(rec.size(), 0);
    size_t end = dbFieldDescriptor::copyRecordExcept(t->columns, except, out.data(), rec.data(), t->fixedSize);
    EXPECT_LE(end, rec.size());
    // With the name skipped, the array is copied to 48, the start of the variable part.
    EXPECT_EQ(at<uint32_t>(out, 24), 48u); // the array moved to the front
    // Gives the skipped name slot size 1 and an offset at end, then writes its NUL there, so the
    // image fetches with an empty name.
    put<uint32_t>(out, 12, 1);
    put<uint32_t>(out, 16, uint32_t(end));
    out[end] = 0;
    dbTableDef back{};
    fetch(back, out, t);
    ASSERT_EQ(back.fields.length(), 2u);
    dbTableDef const& cb = back;
    EXPECT_STREQ(cb.fields[1].name, "g");
    EXPECT_STREQ(cb.fields[1].tableName, "Other");
    EXPECT_EQ(cb.fields[1].type, 8);
}

// An element of 12 bytes aligned to 4 that holds an array of 8-byte numbers:
// the numbers are aligned from the start of their element, which need not
// be a multiple of 8 from the record's start.
struct Slot {
    int32_t n;
    dbArray<int64_t> wide;
};
DB_STRUCT(Slot, DB_FIELD(n), DB_FIELD(wide))
struct Rack {
    dbArray<dbReference<Package>> items;
    char const* label;
    dbArray<Slot> slots;
};
DB_TABLE(Rack, DB_FIELD(items), DB_FIELD(label), DB_FIELD(slots))

// The room varPartsSizeExcept counts for the other parts is the room the copy
// takes: an inverse array placed behind it lies clear of them.
TEST(Record, RepackingCountsTheRoomItCopies)
{
    dbTableDescriptor* t = dbTableOf<Rack>();
    // static keeps the numbers alive for the arrays built on them. The loops vary the label
    // length, the number of slots and each slot's number count ((first + i) % 3), which shifts
    // where every part must be aligned.
    static int64_t numbers[] = {1, 2, 3};
    for (int labelLength = 0; labelLength < 4; labelLength++) {
        for (int slots = 1; slots <= 3; slots++) {
            for (int first = 0; first <= 2; first++) {
                std::vector<Slot> s;
                for (int i = 0; i < slots; i++) {
                    s.push_back(Slot{i, dbArray<int64_t>(numbers, size_t((first + i) % 3))});
                }
                std::string label(size_t(labelLength), 'l');
                Rack r{};
                r.label = label.c_str();
                r.slots = dbArray<Slot>(s.data(), s.size());
                auto rec = store(r);
                size_t size = t->fixedSize;
                dbFieldDescriptor::varPartsSizeExcept(t->columns, byName(t, "items"), rec.data(), size);
                // The 16 spare bytes keep a copy that runs past rec.size() inside the buffer, so a
                // size mismatch is caught by the check, not by overrunning memory.
                std::vector<uint8_t> out(rec.size() + 16, 0);
                size_t end =
                    dbFieldDescriptor::copyRecordExcept(t->columns, byName(t, "items"), out.data(), rec.data(), t->fixedSize);
                // The room counted must equal the room the copy used, for every combination.
                EXPECT_EQ(size, end) << labelLength << " " << slots << " " << first;
            }
        }
    }
}

// Numbers of 8 bytes that the layout places 4 bytes off inside an element
// aligned to 4 are handed over aligned: read in place only where they may be.
TEST(Record, ArraysOffTheirTypesAlignmentAreFetchedAligned)
{
    static int64_t numbers[] = {1, -2, 3};
    std::vector<Slot> s = {{0, dbArray<int64_t>(numbers, 1)}, {1, dbArray<int64_t>(numbers, 3)},
                           {2, dbArray<int64_t>(numbers + 1, 2)}};
    Rack r{};
    r.label = "l";
    r.slots = dbArray<Slot>(s.data(), s.size());
    std::vector<uint8_t> rec = store(r);
    // Copying into uint64_t storage puts the image's start on an 8-byte boundary, as a record in
    // the file starts.
    std::vector<uint64_t> aligned((rec.size() + 7) / 8); // as a record of the file starts
    std::memcpy(aligned.data(), rec.data(), rec.size());
    Rack back{};
    dbFieldDescriptor::fetchRecordFields(dbTableOf<Rack>()->columns, reinterpret_cast<uint8_t*>(&back),
                                         reinterpret_cast<uint8_t const*>(aligned.data()));
    Rack const& b = back;
    ASSERT_EQ(b.slots.length(), 3u);
    bool someOff = false;
    for (size_t i = 0; i < 3; i++) {
        const dbArray<int64_t>& wide = b.slots[i].wide;
        ASSERT_EQ(wide.length(), s[i].wide.length());
        // Every wide array handed back is 8-aligned, whether read in place or copied.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.base()) % alignof(int64_t), 0u) << i;
        for (size_t k = 0; k < wide.length(); k++) {
            EXPECT_EQ(wide[k], s[i].wide[k]);
        }
        // A base outside the aligned buffer means that array was copied rather than read in place.
        someOff = someOff || wide.base() < static_cast<void const*>(aligned.data()) ||
                  wide.base() >= static_cast<void const*>(aligned.data() + aligned.size());
    }
    EXPECT_TRUE(someOff); // one at least was copied
}

} // namespace
