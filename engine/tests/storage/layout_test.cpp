// The layout of a new database file.
#include "metatable_bytes.h"
#include <gtest/gtest.h>

#include <cstring>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

// Reads the four bytes at pos as a uint32_t in host byte order. Using memcpy avoids any alignment
// or aliasing requirement. The caller must make sure pos plus 4 lies within bytes.
uint32_t word(const std::string &bytes, size_t pos)
{
    uint32_t v;
    memcpy(&v, bytes.data() + pos, 4);
    return v;
}

TEST(NewFileLayout, ApplicationConstructionByteForByte)
{
    TempDir dir;
    std::string path = dir.file("Stockora.ovd");
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("Stockora", path.c_str()));
        db->close();
    }
    std::string f = readFile(path);
    // A new application database is exactly 1048576 bytes, the same size its header records at
    // offset 0.
    ASSERT_EQ(f.size(), 1048576u);
    // Header.
    EXPECT_EQ(word(f, 0), 1048576u);   // size
    EXPECT_EQ(word(f, 4), 0u);         // committedRoot
    EXPECT_EQ(word(f, 8), 0u);         // dirty: cleared by close
    EXPECT_EQ(word(f, 12), 1u);        // initialized
    EXPECT_EQ(word(f, 16), 4096u);     // root[0].index
    // 266240 is 4096 + 4 * 65536, so the second index copy begins right after the first, at four
    // bytes per entry.
    EXPECT_EQ(word(f, 20), 266240u);   // root[0].shadowIndex
    EXPECT_EQ(word(f, 24), 65536u);
    EXPECT_EQ(word(f, 28), 65536u);
    EXPECT_EQ(word(f, 32), 8194u);
    EXPECT_EQ(word(f, 36), 0u);
    // The second root mirrors the first with index and shadowIndex swapped, so each root names the
    // other's copy as its shadow.
    EXPECT_EQ(word(f, 40), 266240u);   // root[1].index
    EXPECT_EQ(word(f, 44), 4096u);
    EXPECT_EQ(word(f, 48), 65536u);
    EXPECT_EQ(word(f, 52), 65536u);
    EXPECT_EQ(word(f, 56), 8194u);
    EXPECT_EQ(word(f, 60), 0u);
    EXPECT_EQ(word(f, 64), 2u);
    EXPECT_EQ(word(f, 68), 86u);
    // Index entries, the same in both copies.
    for (size_t base : {size_t(4096), size_t(266240)}) {
        EXPECT_EQ(word(f, base + 0), dbFreeHandleMarker);
        // 536576 is 4096 + 8 * 65536 + 4096 * 2, the same place CapacityFileSizeAndBitmapPages
        // computes for dbMetaTableId when the capacity is 65536 and there are two bitmap pages.
        EXPECT_EQ(word(f, base + 4), 536576u); // object 1 after the bitmap pages
        // Entries 2 and 3 are the two bitmap pages, at 528384 and 532480, one page apart and right
        // after both index copies. Their low bit is set, and EntryKindsOfANewFile reads that bit
        // back as dbPageObject.
        EXPECT_EQ(word(f, base + 8), 528384u | 1);
        EXPECT_EQ(word(f, base + 12), 532480u | 1);
        for (oid_t id = 4; id < dbFirstUserId; id++)
            ASSERT_EQ(word(f, base + 4 * id), dbFreeHandleMarker) << id;
    }
    // The bitmap: header, indices and bitmap pages in use, then object 1.
    for (size_t i = 0; i < 536576 / 128; i++) {
        // Each bitmap byte covers 128 file bytes, so the first 536576 / 128 = 4192 bytes are set:
        // 4096 fill the first bitmap page and the last 96 spill into the second.
        size_t at = i < 4096 ? 528384 + i : 532480 + (i - 4096);
        ASSERT_EQ((uint8_t)f[at], 0xFF) << i;
    }
    // Object 1: 985 bytes = 62 quanta from bit 0 of page 3's byte 96.
    for (size_t b = 0; b < 7; b++)
        EXPECT_EQ((uint8_t)f[532480 + 96 + b], 0xFF);
    // Each bit covers 16 bytes, so 985 bytes round up to 62 bits: seven full bytes give 56 bits
    // and the eighth holds the last 6 as 0x3F.
    EXPECT_EQ((uint8_t)f[532480 + 96 + 7], 0x3F);
    EXPECT_EQ((uint8_t)f[532480 + 96 + 8], 0x00);

    char expected[dbMetatableDefinitionSize];
    stockora::test::writeExpectedMetatableDefinition(expected);
    // The bytes of object 1 at 536576 must match the expected metatable definition exactly.
    EXPECT_EQ(memcmp(f.data() + 536576, expected, sizeof expected), 0);
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST(NewFileLayout, MetatableDefinitionRecord)
{
    char rec[dbMetatableDefinitionSize];
    stockora::test::writeExpectedMetatableDefinition(rec);
    std::string r(rec, sizeof rec);
    // The record is 985 bytes, the same length the bitmap reserves for object 1.
    EXPECT_EQ(word(r, 0), 985u);
    EXPECT_EQ(word(r, 4), 0u);
    EXPECT_EQ(word(r, 8), 0u);
    EXPECT_EQ(word(r, 12), 10u); // name
    // The name string sits at 752, right after the 16 field entries of 44 bytes that start at 48:
    // 48 + 16 * 44 = 752.
    EXPECT_EQ(word(r, 16), 752u);
    EXPECT_STREQ(rec + 752, "Metatable");
    EXPECT_EQ(word(r, 20), 16u); // fields
    EXPECT_EQ(word(r, 24), 48u);
    EXPECT_EQ(word(r, 28), 48u); // fixedSize
    EXPECT_EQ(word(r, 32), 0u);
    EXPECT_EQ(word(r, 36), 5u);
    struct Entry {
        const char *name;
        uint32_t type, size, offset;
    };
    const Entry entries[] = {
        {"name", 7, 8, 12}, {"fields", 9, 8, 20}, {"fields[]", 19, 44, 0}, {"fields[].name", 7, 8, 0},
        {"fields[].tableName", 7, 8, 8}, {"fields[].inverse", 7, 8, 16}, {"fields[].type", 3, 4, 24},
        {"fields[].offset", 3, 4, 28}, {"fields[].size", 3, 4, 32}, {"fields[].hashTable", 8, 4, 36},
        {"fields[].tTree", 8, 4, 40}, {"fixedSize", 3, 4, 28}, {"nRows", 3, 4, 32},
        {"nColumns", 3, 4, 36}, {"firstRow", 8, 4, 40}, {"lastRow", 8, 4, 44},
    };
    // Field strings follow the name: 752 plus 10 bytes for "Metatable" and its terminator gives
    // 762.
    size_t text = 762;
    for (size_t k = 0; k < 16; k++) {
        // Each entry holds three string references, each a size word and an offset word measured
        // from the entry's own start. After them come type, offset, size and two words that must
        // be zero.
        size_t e = 48 + 44 * k;
        SCOPED_TRACE(entries[k].name);
        EXPECT_EQ(word(r, e), strlen(entries[k].name) + 1);
        // For "name", e is 48 and its string is at 762 with size 5, so the offset word must be 714
        // and text moves on to 767.
        EXPECT_EQ(e + word(r, e + 4), text);
        EXPECT_STREQ(rec + text, entries[k].name);
        text += strlen(entries[k].name) + 1;
        // The other two strings of every entry are empty, a size of 1 holding just a terminator,
        // placed one after the other.
        EXPECT_EQ(word(r, e + 8), 1u);
        EXPECT_EQ(e + word(r, e + 12), text);
        EXPECT_EQ(rec[text], 0);
        text += 1;
        EXPECT_EQ(word(r, e + 16), 1u);
        EXPECT_EQ(e + word(r, e + 20), text);
        text += 1;
        EXPECT_EQ(word(r, e + 24), entries[k].type);
        EXPECT_EQ(word(r, e + 28), entries[k].offset);
        EXPECT_EQ(word(r, e + 32), entries[k].size);
        EXPECT_EQ(word(r, e + 36), 0u);
        EXPECT_EQ(word(r, e + 40), 0u);
    }
    // After 16 entries the strings end exactly at the record's length, so nothing follows them.
    EXPECT_EQ(text, 985u);
}

// Holds the initial file and index sizes to ask for, and the index capacity, file size and bitmap
// page count a new file must get from them.
struct LayoutCase {
    size_t initSize, initIndexSize;
    uint32_t capacity, fileSize, bitmapPages;
};

class NewFileSizes : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NewFileSizes, CapacityFileSizeAndBitmapPages)
{
    const LayoutCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("t.db");
    dbDatabase db(dbDatabase::dbReadWrite, c.initSize, 4194304, c.initIndexSize);
    ASSERT_TRUE(db.open("t", path.c_str()));
    const dbFileHeader *h = db.fileHeader();
    EXPECT_EQ(h->root[0].indexSize, c.capacity);
    // The second index copy starts right after the first, at four bytes per entry: a capacity of
    // 9216 puts it at 4096 + 36864 = 40960.
    EXPECT_EQ(h->root[1].index, 4096 + 4 * c.capacity);
    EXPECT_EQ(h->size, c.fileSize);
    EXPECT_EQ(db.file.getSize(), c.fileSize);
    uint32_t pages = 0;
    // Counts the bitmap ids whose entries are in use; each comparison adds 0 or 1.
    for (oid_t id = dbFirstBitmapId; id < dbFirstUserId; id++)
        pages += db.index[0][id] != dbFreeHandleMarker;
    EXPECT_EQ(pages, c.bitmapPages);
    // Object 1 follows the header page, both index copies and the bitmap pages: with a capacity of
    // 9216 and one page, that is 4096 + 73728 + 4096 = 81920.
    EXPECT_EQ(db.index[0][dbMetaTableId], 4096 + 8 * c.capacity + 4096 * c.bitmapPages);
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

// Test names: the initial file and index sizes asked for.
std::string layoutName(const ::testing::TestParamInfo<LayoutCase> &info)
{
    return "size" + std::to_string(info.param.initSize) + "_index" + std::to_string(info.param.initIndexSize);
}

// In this table every capacity is a multiple of 1024 and none is below 9216. Both 8193 and 8194
// give 9216, 100000 gives 100352, and only 65536 and 100352 take two bitmap pages.
INSTANTIATE_TEST_SUITE_P(Table, NewFileSizes,
                         ::testing::Values(LayoutCase{1048576, 65536, 65536, 1048576, 2},
                                           LayoutCase{0, 0, 9216, 1048576, 1},
                                           LayoutCase{1, 8193, 9216, 524288, 1},
                                           LayoutCase{0, 100000, 100352, 2097152, 2},
                                           LayoutCase{4194304, 8194, 9216, 4194304, 1},
                                           LayoutCase{600000, 9216, 9216, 1048576, 1}),
                         layoutName);

TEST(NewFileLayout, EntryKindsOfANewFile)
{
    TempDir dir;
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", dir.file("t.db").c_str()));
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    // Entry 0 is free. Entry 1 has no internal marker bits, so it is an ordinary object, while
    // entries 2 and 3 are page objects.
    EXPECT_EQ(db->getPos(0), dbFreeHandleMarker);
    EXPECT_EQ(db->getPos(1) & dbInternalObjectMarker, 0u);
    EXPECT_EQ(db->getPos(2) & dbInternalObjectMarker, (offs_t)dbPageObject);
    EXPECT_EQ(db->getPos(3) & dbInternalObjectMarker, (offs_t)dbPageObject);
    for (oid_t id = 4; id < dbFirstUserId; id++)
        ASSERT_EQ(db->getPos(id), dbFreeHandleMarker);
    db->commit();
    db->close();
}

} // namespace
