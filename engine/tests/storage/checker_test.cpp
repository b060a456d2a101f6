// The consistency checker finds what it is there to find.
#include <gtest/gtest.h>

#include <cstring>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

// Each test corrupts a copy of a new, empty database file held in memory and expects the checker
// to report it. SetUp first proves that the untouched image passes the check.
class Checker : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string path = dir.file("t.db");
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        db->close();
        image = readFile(path);
        ASSERT_EQ(checkDatabaseImage(image.data(), image.size()), "");
    }
    // Index entries are 4 bytes each and start at offset 4096, so id 1's entry is at byte 4100.
    uint32_t *entry(oid_t id) { return (uint32_t *)(image.data() + 4096 + 4 * id); }
    // Each bitmap bit covers a 16-byte quantum, so one byte covers 128 bytes. For example,
    // position 800000 maps to byte 528384 + 6250, and bit 0 of that byte is 800000 itself.
    uint8_t *bitmapByte(offs_t pos) { return (uint8_t *)image.data() + 528384 + (pos >> 7); }
    std::string check() { return checkDatabaseImage(image.data(), image.size()); }

    TempDir dir;
    std::string image;
};

TEST_F(Checker, FindsALeak)
{
    *bitmapByte(800000) |= 1;
    // Position 800000 lies in free space of the new file, so setting its bit marks space that no
    // object uses.
    EXPECT_NE(check().find("marked but unused, first at 800000"), std::string::npos) << check();
}

TEST_F(Checker, FindsAnUnmarkedObject)
{
    *bitmapByte(536576) &= 0xFE;
    EXPECT_NE(check().find("used but not marked, first at 536576"), std::string::npos) << check();
}

TEST_F(Checker, FindsOverlappingObjects)
{
    *entry(dbFirstUserId - 1) = *entry(dbMetaTableId); // not a user id: still checked
    EXPECT_NE(check().find("overlaps"), std::string::npos) << check();
}

TEST_F(Checker, FindsABrokenFreeList)
{
    ((dbFileHeader *)image.data())->root[0].freeList = dbMetaTableId;
    EXPECT_NE(check().find("free list holds live id 1"), std::string::npos) << check();
}

TEST_F(Checker, FindsABrokenRowChain)
{
    uint32_t *meta = (uint32_t *)(image.data() + 536576);
    // meta[8] is byte offset 32 of the record.
    meta[8] = 1; // nRows of the metatable without rows
    EXPECT_NE(check().find("nRows 1 but 0 records"), std::string::npos) << check();
}

} // namespace
