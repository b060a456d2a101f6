// Opening damaged files: truncations and header or index values that pass a
// first look. Each is refused with its message, its bytes unchanged and
// nothing left in /dev/shm, or opens with every committed row intact.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "damage_cases.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "file_image.h"
#include "shared_objects.h"
#include "storage/open_checks.h"

using namespace stockora::test;

namespace {

constexpr uint32_t rowCount = 2500; // 32-byte rows: data runs well past 560,000 bytes

// A file image, for damaging it, and where its committed objects end.
struct Image : FileImage {
    offs_t *committedIndex() { return index(); }
    // The end of the last committed object.
    uint64_t dataEnd()
    {
        uint64_t end = 0;
        for (oid_t id = 1; id < committed().indexUsed; id++) {
            offs_t e = committedIndex()[id];
            if (e & dbFreeHandleMarker)
                continue;
            int kind = e & dbInternalObjectMarker;
            uint64_t size = kind ? dbInternalObjectSize[kind] : ((const dbRecord *)(bytes.data() + e))->size;
            end = std::max(end, (e - kind) + size);
        }
        return end;
    }
    // Bitmap page k's entry with the kind bits of `kind`.
    void setPageKind(oid_t k, offs_t kind)
    {
        offs_t &e = committedIndex()[dbFirstBitmapId + k];
        ASSERT_EQ(e & dbInternalObjectMarker, offs_t(dbPageObject));
        e = (e & ~dbInternalObjectMarker) | kind;
    }
};

// A database with one table of rowCount rows and two freed ids, committed.
// Clean: closed. Dirty: the process ends after the commit without closing,
// in the middle of a further transaction, as the program always does.
class DamagedFile : public ::testing::Test {
protected:
    void make(bool clean)
    {
        pid_t pid = fork();
        if (pid == 0) {
            auto db = makeAppDatabase();
            if (!db->open("t", path.c_str()))
                _exit(1);
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            oid_t t = createTestTable(*db);
            for (uint32_t v = 0; v < rowCount; v++)
                appendTestRecord(*db, t, v);
            oid_t a = newObject(*db, 40, 1), b = newObject(*db, 40, 2);
            db->commit();
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            freeObject(*db, a);
            freeObject(*db, b);
            db->commit();
            if (clean) {
                db->close();
            } else {
                db->beginTransaction(dbDatabase::dbExclusiveLock);
                appendTestRecord(*db, t, 999999);
                newObject(*db, 100000, 3);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        original = readFile(path);
        ASSERT_EQ(((const dbFileHeader *)original.data())->dirty, clean ? 0u : 1u);
        ASSERT_EQ(checkDatabaseFile(path), "");
    }

    // What a damaged file must come to: refused with `message` and not a
    // byte changed, or, where message is null, opened with every row intact.
    void expectRefusedUnchangedOrWhole(const char *message, const std::string &bytes)
    {
        if (message == nullptr) {
            EXPECT_EQ(openAndUse(), "");
            return;
        }
        EXPECT_EQ(openAndUse(), message);
        EXPECT_TRUE(readFile(path) == bytes); // not a byte changed
        EXPECT_EQ(sharedObjectsOf(dbDatabase::sharedObjectPrefix(path.c_str())), std::vector<std::string>{});
    }

    // Opens the file as it is now: the refusal's message, or "" after the
    // rows were read back whole, one row added and committed.
    std::string openAndUse()
    {
        OpenErrorRecorder db;
        if (!db.open("t", path.c_str())) {
            EXPECT_FALSE(db.isOpen());
            return db.messages.empty() ? "refused without a message" : db.messages[0];
        }
        EXPECT_TRUE(db.messages.empty());
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        oid_t t = *(const oid_t *)(db.getObject(dbMetaTableId) + tableFirstRow);
        std::vector<uint32_t> values = testTableValues(db, t);
        std::vector<uint32_t> expected(rowCount);
        for (uint32_t v = 0; v < rowCount; v++)
            expected[v] = v;
        EXPECT_EQ(values, expected);
        appendTestRecord(db, t, 7);
        newObject(db, 40, 4);
        db.commit();
        EXPECT_EQ(checkDatabase(db), "");
        db.close();
        return "";
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::string original;
};

using Damage = ImageDamage<Image>;

// Damage to the committed state: the same for a clean and a dirty file. In a
// clean file the working root and index carry the same damage, as the
// twins they are there.
const char *const freeListMessage = "Database file was corrupted: invalid free list";
const std::vector<Damage> committedDamages = {
    {"freeListHeadIsIndexUsed", [](Image &im) { im.committed().freeList = im.committed().indexUsed; },
     freeListMessage},
    {"freeListNamesABitmapPage", [](Image &im) { im.committed().freeList = 2; }, freeListMessage},
    {"freeListNamesTheMetatable", [](Image &im) { im.committed().freeList = dbMetaTableId; }, freeListMessage},
    {"freeListNamesALiveRecord",
     [](Image &im) {
         im.committed().freeList = *(const oid_t *)(im.bytes.data() + im.committedIndex()[dbMetaTableId] + tableFirstRow);
     },
     freeListMessage},
    {"freeListLinksToALiveRecord",
     [](Image &im) {
         oid_t head = im.committed().freeList;
         im.committedIndex()[head] = dbFreeHandleMarker | dbFirstUserId; // the table's row
     },
     freeListMessage},
    {"freeListCycle",
     [](Image &im) {
         oid_t head = im.committed().freeList;
         oid_t second = im.committedIndex()[head] & ~dbFreeHandleMarker;
         im.committedIndex()[second] = dbFreeHandleMarker | head;
     },
     freeListMessage},
    {"freeListNextBeyondIndexUsed",
     [](Image &im) { im.committedIndex()[im.committed().freeList] = dbFreeHandleMarker | im.committed().indexUsed; },
     freeListMessage},
    {"indexUsedBeyondIndexSize",
     [](Image &im) { im.committed().indexUsed = im.committed().indexSize + 1; },
     "Database file was corrupted: invalid number of used index entries"},
    {"indexUsedBeyondTheEntriesWritten", [](Image &im) { im.committed().indexUsed += 100; },
     "Database file was corrupted: invalid object index entry"},
    {"entryZeroLive", [](Image &im) { im.committedIndex()[0] = 8192; },
     "Database file was corrupted: invalid object index entry"},
    {"entryOfKindSeven", [](Image &im) { im.committedIndex()[dbFirstUserId + 5] |= 7; },
     "Database file was corrupted: invalid object index entry"},
    {"recordInTheHeaderPage", [](Image &im) { im.committedIndex()[dbFirstUserId + 5] = 32; },
     "Database file was corrupted: invalid object index entry"},
    {"recordBeyondTheFile", [](Image &im) { im.committedIndex()[dbFirstUserId + 5] = 0x7FFFFFF0; },
     "Database file was corrupted: object beyond the end of the file"},
    // Its start lies inside the file, its end does not.
    {"treeNodeRunningPastTheEnd",
     [](Image &im) { im.committedIndex()[dbFirstUserId + 5] = offs_t(im.bytes.size() - 256) | dbTtreeNodeMarker; },
     "Database file was corrupted: object beyond the end of the file"},
    {"firstBitmapPageMissing", [](Image &im) { im.committedIndex()[dbFirstBitmapId] = dbFreeHandleMarker; },
     "Database file was corrupted: invalid bitmap page"},
    {"gapInTheBitmapPages",
     [](Image &im) { im.committedIndex()[dbFirstBitmapId + 5] = im.committedIndex()[dbFirstBitmapId + 1]; },
     "Database file was corrupted: invalid bitmap page"},
    // A bitmap page's entry with another object's kind, its place kept: the
    // first page and a later one, as a record or as a T-tree.
    {"firstBitmapPageOfARecordsKind", [](Image &im) { im.setPageKind(0, dbRecordObject); },
     "Database file was corrupted: invalid bitmap page"},
    {"firstBitmapPageOfATreesKind", [](Image &im) { im.setPageKind(0, dbTtreeMarker); },
     "Database file was corrupted: invalid bitmap page"},
    {"laterBitmapPageOfARecordsKind", [](Image &im) { im.setPageKind(1, dbRecordObject); },
     "Database file was corrupted: invalid bitmap page"},
    {"laterBitmapPageOfATreesKind", [](Image &im) { im.setPageKind(1, dbTtreeMarker); },
     "Database file was corrupted: invalid bitmap page"},
    {"bitmapFreesTheHeader",
     [](Image &im) { im.bytes[im.committedIndex()[dbFirstBitmapId] - dbPageObject] = 0; },
     "Database file was corrupted: allocation bitmap frees the file's own structure"},
    {"bitmapFreesTheShadowIndex",
     [](Image &im) {
         offs_t q = im.committed().shadowIndex / dbAllocationQuantum + 77;
         im.bytes[im.committedIndex()[dbFirstBitmapId] - dbPageObject + q / 8] &= (char)~(1 << (q % 8));
     },
     "Database file was corrupted: allocation bitmap frees the file's own structure"},
    // Recovery copies the committed index over the shadow index area, and
    // every commit writes index pages there: nothing else may lie in it.
    {"bitmapPageInsideTheShadowIndex",
     [](Image &im) {
         offs_t page = (im.committed().shadowIndex + dbPageSize - 1) / dbPageSize * dbPageSize + dbPageSize;
         im.committedIndex()[dbFirstBitmapId] = page | dbPageObject;
     },
     "Database file was corrupted: invalid bitmap page"},
    {"recordInsideTheCommittedIndex",
     [](Image &im) { im.committedIndex()[dbFirstUserId + 5] = im.committed().index + 4096; },
     "Database file was corrupted: object inside an object index"},
    {"indexAreasOverlap", [](Image &im) { im.committed().shadowIndex = im.committed().index + 4096; },
     "Database file was corrupted: index areas overlap"},
    {"metatableLastRowIsFree",
     [](Image &im) {
         *(oid_t *)(im.bytes.data() + im.committedIndex()[dbMetaTableId] + tableLastRow) = im.committed().freeList;
     },
     "Database file was corrupted: invalid table chain"},
    {"tableLastRowBeyondIndexUsed",
     [](Image &im) {
         oid_t t = *(const oid_t *)(im.bytes.data() + im.committedIndex()[dbMetaTableId] + tableFirstRow);
         *(oid_t *)(im.bytes.data() + im.committedIndex()[t] + tableLastRow) = im.committed().indexUsed + 7;
     },
     "Database file was corrupted: invalid table chain"},
    {"tableRowSizeBeyondTheFile",
     [](Image &im) {
         oid_t t = *(const oid_t *)(im.bytes.data() + im.committedIndex()[dbMetaTableId] + tableFirstRow);
         ((dbRecord *)(im.bytes.data() + im.committedIndex()[t]))->size = 0x7FFFFFF0;
     },
     "Database file was corrupted: invalid table chain"},
    {"tableLastRowInsideTheShadowIndex",
     [](Image &im) {
         // Its link would be written in place, into the other index: there,
         // at a user id's entry, the "size" is a position inside the file.
         oid_t t = *(const oid_t *)(im.bytes.data() + im.committedIndex()[dbMetaTableId] + tableFirstRow);
         oid_t last = *(const oid_t *)(im.bytes.data() + im.committedIndex()[t] + tableLastRow);
         im.committedIndex()[last] = im.committed().shadowIndex + (dbFirstUserId + 2) * sizeof(offs_t);
     },
     "Database file was corrupted: object inside an object index"},
    {"lastTableRowOfTheMetatableIsAnInternalObject",
     [](Image &im) {
         *(oid_t *)(im.bytes.data() + im.committedIndex()[dbMetaTableId] + tableLastRow) = dbFirstBitmapId;
     },
     "Database file was corrupted: invalid table chain"},
};

class CommittedDamage : public DamagedFile, public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

TEST_P(CommittedDamage, IsRefusedAndTheFileStaysAsItWas)
{
    const auto &[damage, clean] = GetParam();
    make(clean);
    std::string bytes = original;
    Image im{{bytes}};
    std::string before = bytes;
    const dbRootRecord saved = im.committed();
    damage.apply(im);
    if (clean) {
        // The working root and index of a clean file are the committed
        // ones' twins: they carry the same damage.
        dbRootRecord &c = im.committed(), &w = im.working();
        w.indexUsed = c.indexUsed;
        w.freeList = c.freeList;
        if (c.index == saved.index && c.shadowIndex == saved.shadowIndex)
            memcpy(im.workingIndex(), im.committedIndex(), std::min(c.indexUsed, w.indexSize) * sizeof(offs_t));
    }
    ASSERT_FALSE(bytes == before);
    writeFile(path, bytes);
    expectRefusedUnchangedOrWhole(damage.message, bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, CommittedDamage,
                         ::testing::Combine(::testing::ValuesIn(committedDamages), ::testing::Bool()),
                         cleanOrDirtyName<Damage>);

// A clean file's working root and index must be the committed ones' twins;
// a dirty file's are rebuilt by recovery whatever they hold.
struct WorkingDamage {
    const char *name;
    std::function<void(Image &)> apply;
    const char *cleanMessage;
};

const std::vector<WorkingDamage> workingDamages = {
    {"workingEntryDiffers", [](Image &im) { im.workingIndex()[dbFirstUserId + 3] ^= 0x100; },
     "Database file was corrupted: working index differs from the committed index"},
    {"workingEntryOfTheLastPartialPageDiffers",
     [](Image &im) { im.workingIndex()[im.committed().indexUsed - 1] ^= 0x100; },
     "Database file was corrupted: working index differs from the committed index"},
    {"workingBitmapSlotDiffers", [](Image &im) { im.workingIndex()[dbFirstBitmapId + 1] = dbFreeHandleMarker; },
     "Database file was corrupted: working index differs from the committed index"},
    {"workingIndexUsedLarger", [](Image &im) { im.working().indexUsed += 10; },
     "Database file was corrupted: working root differs from the committed root"},
    {"workingFreeListDiffers", [](Image &im) { im.working().freeList = 0; },
     "Database file was corrupted: working root differs from the committed root"},
    {"workingIndexMoved", [](Image &im) { im.working().index = im.committed().index; },
     "Database file was corrupted: index areas overlap"},
};

class WorkingState : public DamagedFile, public ::testing::WithParamInterface<WorkingDamage> {};

TEST_P(WorkingState, OfACleanFileMustMatchTheCommittedOne)
{
    make(true);
    std::string bytes = original;
    Image im{{bytes}};
    GetParam().apply(im);
    writeFile(path, bytes);
    EXPECT_EQ(openAndUse(), GetParam().cleanMessage);
    EXPECT_TRUE(readFile(path) == bytes);
}

TEST_P(WorkingState, OfADirtyFileIsRebuiltByRecovery)
{
    make(false);
    std::string bytes = original;
    Image im{{bytes}};
    GetParam().apply(im);
    writeFile(path, bytes);
    EXPECT_EQ(openAndUse(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, WorkingState, ::testing::ValuesIn(workingDamages),
                         [](const auto &info) { return std::string(info.param.name); });

// Truncations at several lengths. A clean file's header names its size, so
// every cut is refused; a dirty file is refused when the cut takes committed
// data, and opens whole when only free or uncommitted space was cut.
struct Cut {
    const char *name;
    uint64_t (*length)(Image &im);
    const char *message; // dirty file; null: opens whole
};

const char *const beyondEnd = "Database file was corrupted: object beyond the end of the file";
const char *const markedBeyondEnd =
    "Database file was corrupted: allocation bitmap marks space beyond the end of the file";
const Cut cuts[] = {
    {"insideTheHeaderPage", [](Image &) -> uint64_t { return 2000; },
     "Database file was corrupted: invalid index position"},
    {"insideTheFirstIndex", [](Image &) -> uint64_t { return 100000; },
     "Database file was corrupted: invalid index position"},
    {"insideTheCommittedIndex", [](Image &im) -> uint64_t { return im.committed().index + 2048; },
     "Database file was corrupted: invalid index position"},
    {"insideTheBitmapPages", [](Image &) -> uint64_t { return 530000; },
     "Database file was corrupted: invalid bitmap page"},
    {"insideTheLastBitmapPage",
     [](Image &im) -> uint64_t {
         oid_t last = dbFirstBitmapId;
         while (im.committedIndex()[last + 1] != dbFreeHandleMarker)
             last += 1;
         return (im.committedIndex()[last] - dbPageObject) + dbPageSize / 2;
     },
     "Database file was corrupted: invalid bitmap page"},
    {"at560000", [](Image &) -> uint64_t { return 560000; }, beyondEnd},
    {"oneQuantumBeforeTheDataEnds", [](Image &im) { return im.dataEnd() - 16; }, markedBeyondEnd},
    {"insideTheLastRecord", [](Image &im) { return im.dataEnd() - 5; }, markedBeyondEnd},
    {"whereTheDataEnds", [](Image &im) { return im.dataEnd(); }, nullptr},
    {"aPageAfterTheData", [](Image &im) { return (im.dataEnd() + 8191) / 4096 * 4096; }, nullptr},
    {"oneByteOff", [](Image &im) { return (uint64_t)im.bytes.size() - 1; }, nullptr},
};

class Truncated : public DamagedFile, public ::testing::WithParamInterface<Cut> {
protected:
    // The file as made, cut at the case's length; `sizeMatches` makes its
    // header's size say so. The bytes written.
    std::string cut(bool sizeMatches = false)
    {
        std::string bytes = original;
        Image im{{bytes}};
        uint64_t length = GetParam().length(im);
        EXPECT_LT(length, bytes.size());
        bytes.resize(length);
        if (sizeMatches)
            ((dbFileHeader *)bytes.data())->size = (uint32_t)length;
        writeFile(path, bytes);
        return bytes;
    }
};

TEST_P(Truncated, DirtyFile)
{
    make(false);
    std::string bytes = cut();
    expectRefusedUnchangedOrWhole(GetParam().message, bytes);
}

TEST_P(Truncated, CleanFile)
{
    make(true);
    std::string bytes = cut();
    expectRefusedUnchangedOrWhole(bytes.size() < sizeof(dbFileHeader)
                                      ? "Database file was corrupted: file is shorter than its header"
                                      : "Database file was corrupted: file size in header differs from actual file size",
                                  bytes);
}

// A clean file cut where its data ends, with the header's size made to
// match: the size check passes, the rows are all there.
TEST_P(Truncated, CleanFileWithItsHeaderSizeMadeToMatch)
{
    make(true);
    std::string copy = original;
    Image probe{copy};
    if (GetParam().length(probe) < sizeof(dbFileHeader))
        GTEST_SKIP() << "no header left to change";
    std::string bytes = cut(true);
    expectRefusedUnchangedOrWhole(GetParam().message, bytes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Truncated, ::testing::ValuesIn(cuts),
                         [](const auto &info) { return std::string(info.param.name); });

// Recovery copies back every index page that differs, the last partial page
// of the used entries included, and leaves the entries beyond it alone.
TEST_F(DamagedFile, RecoveryRestoresEveryChangedIndexPage)
{
    make(false);
    std::string bytes = original;
    Image im{{bytes}};
    const oid_t used = im.committed().indexUsed;
    ASSERT_NE(used % dbHandlesPerPage, 0u);
    const oid_t changed[] = {dbMetaTableId, 1023, 1024, dbFirstUserId + 1, used - 1};
    for (oid_t id : changed)
        im.workingIndex()[id] = 0x12345670;
    im.workingIndex()[used] = 0x7654320; // beyond the used entries
    writeFile(path, bytes);
    {
        OpenErrorRecorder db;
        ASSERT_TRUE(db.open("t", path.c_str()));
        const dbFileHeader *h = db.fileHeader();
        const offs_t *c = (const offs_t *)(db.baseAddress() + h->root[h->committedRoot].index);
        const offs_t *w = (const offs_t *)(db.baseAddress() + h->root[1 - h->committedRoot].index);
        EXPECT_EQ(memcmp(c, w, used * sizeof(offs_t)), 0);
        EXPECT_EQ(w[used], 0x7654320u);
        db.close();
    }
    EXPECT_EQ(openAndUse(), "");
}

// A live entry on the free list is refused even where, read as a link, it
// names a free id that ends the list.
TEST(FreeListCheck, ALiveEntryIsNoFreeIdWhateverItReads)
{
    std::vector<offs_t> index(dbFirstUserId + 100, dbFreeHandleMarker);
    dbRootRecord root{};
    root.indexUsed = oid_t(index.size());
    const oid_t live = dbFirstUserId + 1, free = dbFirstUserId + 14;
    index[live] = free; // a record at the position that is also that id
    root.freeList = live;
    EXPECT_EQ(dbOpenChecks::checkFreeList(index.data(), root), "Database file was corrupted: invalid free list");
    root.freeList = free;
    EXPECT_EQ(dbOpenChecks::checkFreeList(index.data(), root), "");
}

// The sound files themselves open and take a change, clean and dirty.
TEST_F(DamagedFile, SoundFilesOpen)
{
    make(true);
    EXPECT_EQ(openAndUse(), "");
    std::filesystem::remove(path);
    make(false);
    EXPECT_EQ(openAndUse(), "");
}

} // namespace
