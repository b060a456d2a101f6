// Opening and closing: new, clean and dirty files, header checks, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "refused_writes.h"
#include "shared_objects.h"

using namespace stockora::test;

namespace {

// Each test gets its own temporary folder holding the path t.db; table stays 0 until makeFile
// stores the oid of the table it made.
class Open : public ::testing::Test {
protected:
    // A clean file with one committed table of three records.
    void makeFile()
    {
        // An oid of 0 from makeTestFile fails the test here, before any later step reads a file
        // that was never written.
        table = makeTestFile(path, {1, 2, 3});
        ASSERT_NE(table, 0u);
    }
    // Only the path and the table's oid are passed, so the values come from the file on disk and
    // not from any database object the test still holds.
    std::vector<uint32_t> valuesAfterOpen() const { return testFileValues(path, table); }

    TempDir dir;
    std::string path = dir.file("t.db");
    oid_t table = 0;
};

TEST_F(Open, CleanFileReopens)
{
    makeFile();
    std::string bytes = readFile(path);
    // The header sits at the very start of the file, so casting the bytes read gives its fields; a
    // dirty flag of 0 shows that close marked the file clean.
    EXPECT_EQ(((const dbFileHeader *)bytes.data())->dirty, 0u);
    EXPECT_EQ(valuesAfterOpen(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST_F(Open, DefaultFileNameIsDatabaseNameDotQdb)
{
    // With no file name given, open makes Orders.qdb in the current folder; ScopedCurrentDir makes
    // that folder the temporary one so the check below can look there.
    ScopedCurrentDir cwd(dir.path());
    dbDatabase db;
    ASSERT_TRUE(db.open("Orders"));
    db.close();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Orders.qdb"));
}

TEST_F(Open, DirtyFileIsRecovered)
{
    makeFile();
    // A child changes the file, commits part of it and dies without closing.
    pid_t pid = fork();
    // The child calls _exit, so no destructor or exit handler of the test process runs; the
    // database is never closed and the header stays dirty.
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            _exit(1);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 4);
        db->commit();
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 5);
        // Record 4 was committed, but record 5 is still in an open transaction when the child
        // dies, so recovery must keep 4 and drop 5.
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    // An exit status of 1 would mean the child's open failed and nothing was written.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string bytes = readFile(path);
    // A dirty flag of 1 proves the child left the file unclosed, so the next open has to recover
    // it.
    EXPECT_EQ(((const dbFileHeader *)bytes.data())->dirty, 1u);
    EXPECT_EQ(checkDatabaseFile(path), "");
    // The open inside valuesAfterOpen does the recovery; the checker is run both before and after
    // it.
    EXPECT_EQ(valuesAfterOpen(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST_F(Open, DirtyFileWithShortHeaderSizeTakesTheActualSize)
{
    makeFile();
    std::string bytes = readFile(path);
    dbFileHeader *h = (dbFileHeader *)bytes.data();
    h->dirty = 1;
    // The truncatedCleanFile case cuts this file down to 524288 bytes, so the file is longer than
    // this header now says; for a dirty file the open takes the real length instead of refusing
    // it, and then writes that length into the header.
    h->size = 524288;
    writeFile(path, bytes);
    EXPECT_EQ(valuesAfterOpen(), (std::vector<uint32_t>{1, 2, 3}));
    bytes = readFile(path);
    EXPECT_EQ(((const dbFileHeader *)bytes.data())->size, bytes.size());
}

// Each entry gives a name for the test's suffix, a function that damages a clean file's bytes in
// place, and the one message the open must report.
struct Damage {
    const char *name;
    void (*apply)(std::string &bytes);
    const char *message;
};

const Damage damages[] = {
    {"committedRoot2", [](std::string &b) { ((dbFileHeader *)b.data())->committedRoot = 2; },
     "Database file was corrupted: invalid root index"},
    {"sizeDiffersInCleanFile", [](std::string &b) { b.append(524288, '\0'); },
     "Database file was corrupted: file size in header differs from actual file size"},
    {"truncatedCleanFile", [](std::string &b) { b.resize(524288); },
     "Database file was corrupted: file size in header differs from actual file size"},
    {"truncatedDirtyFile",
     [](std::string &b) {
         // A dirty file cut to 200000 bytes gets past the size check, as the short-header test
         // shows, so the open is refused at the index that now lies past the end.
         b.resize(200000);
         ((dbFileHeader *)b.data())->dirty = 1;
     },
     "Database file was corrupted: invalid index position"},
    {"shorterThanHeader", [](std::string &b) { b.resize(40); },
     "Database file was corrupted: file is shorter than its header"},
    {"foreignFile", [](std::string &b) { b.assign(65536, 'x'); },
     "Database file was corrupted: invalid root index"},
    {"foreignFileWithSmallWords",
     [](std::string &b) {
         // This file differs from the zero-filled half-created file only by 15 bytes of text at
         // offset 16, yet it is refused as not initialized; the all-'x' file above fails on the
         // root index first.
         b.assign(65536, '\0');
         memcpy(b.data() + 16, "some other data", 15);
     },
     "Database file was corrupted: file is not initialized"},
    {"indexUsedBeyondCapacity", [](std::string &b) { ((dbFileHeader *)b.data())->root[0].indexUsed = 70000; },
     "Database file was corrupted: invalid number of used index entries"},
    {"indexBeyondFile", [](std::string &b) { ((dbFileHeader *)b.data())->root[1].index = 1040000; },
     "Database file was corrupted: invalid index position"},
    {"bitmapPageBeyondFile",
     [](std::string &b) {
         // The committed root's index starts at the file offset root[committedRoot].index; word 3
         // of that index is overwritten with a value the open must reject as a bitmap page.
         const dbFileHeader *h = (const dbFileHeader *)b.data();
         ((uint32_t *)(b.data() + h->root[h->committedRoot].index))[3] = 2097152 | 1;
     },
     "Database file was corrupted: invalid bitmap page"},
    {"freeListBeyondIndex", [](std::string &b) { ((dbFileHeader *)b.data())->root[0].freeList = 9000000; },
     "Database file was corrupted: invalid free list"},
};

// Refused reuses the Open fixture and runs once for each entry of damages.
class Refused : public Open, public ::testing::WithParamInterface<Damage> {};

TEST_P(Refused, WithItsMessageAndTheFileUnchanged)
{
    makeFile();
    std::string bytes = readFile(path);
    // bytes keeps the damaged image, so the file can be compared byte for byte after the refused
    // open.
    GetParam().apply(bytes);
    writeFile(path, bytes);
    // OpenErrorRecorder gathers the reported messages in messages; exactly one is expected.
    OpenErrorRecorder db;
    EXPECT_FALSE(db.open("t", path.c_str()));
    EXPECT_FALSE(db.isOpen());
    ASSERT_EQ(db.messages.size(), 1u);
    EXPECT_EQ(db.messages[0], GetParam().message);
    EXPECT_TRUE(readFile(path) == bytes); // unchanged
    // Nothing is left behind: the election is free, nobody counts as
    // attached, and the same object opens a sound file afterwards.
    dbInitMutex probe;
    EXPECT_EQ(probe.initialize(path.c_str()), 2);
    probe.close();
    // The same object that was refused then opens a different file, u.db, so a failed open must
    // leave it fit to open again.
    EXPECT_TRUE(db.open("u", dir.file("u.db").c_str()));
    db.close();
}

// The name function gives each test a suffix such as
// Damaged/Refused.WithItsMessageAndTheFileUnchanged/committedRoot2.
INSTANTIATE_TEST_SUITE_P(Damaged, Refused, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Open, HalfCreatedFileIsLaidOutAfresh)
{
    // A file of 1048576 zero bytes, as a creation that never wrote its header would leave, is not
    // refused; it is laid out as new, and its initialized flag is 1 afterwards.
    writeFile(path, std::string(1048576, '\0'));
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    db->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
    EXPECT_EQ(((const dbFileHeader *)readFile(path).data())->initialized, 1u);
}

TEST_F(Open, HeaderOfAnInterruptedLayoutIsLaidOutAfresh)
{
    // The layout had written part of the header when the process died.
    std::string bytes(1048576, '\0');
    // Only size and some root fields are set, while initialized stays 0, so the open lays the file
    // out again rather than trusting these fields.
    dbFileHeader *h = (dbFileHeader *)bytes.data();
    h->size = 1048576;
    h->root[0].index = 4096;
    h->root[1].index = 266240;
    h->root[0].indexSize = 65536;
    h->root[0].shadowIndex = 266240;
    writeFile(path, bytes);
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    db->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST_F(Open, FileOfFourGigabytesIsAnOpenError)
{
    writeFile(path, "");
    // truncate makes a sparse file of 2^32 bytes without writing any data; the open must refuse it
    // with a single message.
    ASSERT_EQ(truncate(path.c_str(), (off_t)(uint64_t(1) << 32)), 0); // sparse
    OpenErrorRecorder db;
    EXPECT_FALSE(db.open("t", path.c_str()));
    ASSERT_EQ(db.messages.size(), 1u);
    EXPECT_EQ(db.messages[0], "Failed to create database file: File too large");
}

struct ReadOnlyCase {
    const char *name;
    // Chooses what lies at path before the read-only open; with 0 nothing is written, so the path
    // does not exist.
    int file; // 0 missing, 1 empty, 2 dirty
    const char *message;
};

class ReadOnly : public Open, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnly, Refusals)
{
    const ReadOnlyCase &c = GetParam();
    if (c.file == 1)
        writeFile(path, "");
    // A sound file with its dirty flag set by hand, as an unclean close would leave it.
    if (c.file == 2) {
        makeFile();
        std::string bytes = readFile(path);
        ((dbFileHeader *)bytes.data())->dirty = 1;
        writeFile(path, bytes);
    }
    // Each case opens read-only and must fail with exactly one message.
    OpenErrorRecorder db(dbDatabase::dbReadOnly);
    EXPECT_FALSE(db.open("t", path.c_str()));
    ASSERT_EQ(db.messages.size(), 1u);
    EXPECT_EQ(db.messages[0], c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnly,
    ::testing::Values(ReadOnlyCase{"missing", 0, "Failed to create database file: No such file or directory"},
                      ReadOnlyCase{"empty", 1, "Can not open uninitialized file in read only mode"},
                      ReadOnlyCase{"dirty", 2, "Can not open dirty file in read only moode"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file the user may not make or write is refused with the system's reason,
// which tells a folder or file without the right apart from a read-only disk
// and from a missing file; the file stays as it was and nothing is left in
// /dev/shm.
struct UnwritableCase {
    const char *name;
    // Whether a database file is made at the path before writing is taken away.
    bool fileThere;
    // How writing is taken away: a mode on the folder, a mode on the file, or a read-only mount.
    enum Place { FolderWithoutRight, FileWithoutRight, ReadOnlyDisk } place;
    // The errno whose strerror text must end the message.
    int reason;
};

class Unwritable : public Open, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(Unwritable, RefusedWithTheSystemsReason)
{
    const UnwritableCase &c = GetParam();
    // The file goes in a subfolder, so its mode or mount can change without touching the fixture's
    // folder.
    const std::filesystem::path folder = dir.path() / "data";
    const std::string at = (folder / "t.db").string();
    std::filesystem::create_directory(folder);
    // fill is handed to ReadOnlyMount and called directly for the two permission cases; its folder
    // argument is not used.
    auto fill = [&](const std::filesystem::path &) {
        if (c.fileThere) {
            ASSERT_NE(makeTestFile(at, {1, 2, 3}), 0u);
        }
    };
    std::unique_ptr<ReadOnlyMount> disk;
    PermissionsApply permissions;
    if (c.place == UnwritableCase::ReadOnlyDisk) {
        disk = std::make_unique<ReadOnlyMount>(folder, fill);
        // Either setup can be out of reach on some systems; the test is then skipped with the
        // reason rather than failed.
        if (!disk->ok()) {
            GTEST_SKIP() << "no read-only file system to be had: " << disk->why();
        }
    } else {
        if (!permissions.ok()) {
            GTEST_SKIP() << "file permissions cannot be made to hold for this user: " << permissions.why();
        }
        fill(folder);
        const bool folderLocked = c.place == UnwritableCase::FolderWithoutRight;
        // 0555 lets the folder be read and entered but gets no new entries, so a missing file
        // cannot be made there; 0444 makes an existing file read-only for all.
        ASSERT_EQ(chmod(folderLocked ? folder.c_str() : at.c_str(), folderLocked ? 0555 : 0444), 0);
    }
    const std::string before = c.fileThere ? readFile(at) : std::string();

    OpenErrorRecorder db;
    EXPECT_FALSE(db.open("t", at.c_str()));
    EXPECT_EQ(db.messages,
              std::vector<std::string>{std::string("Failed to create database file: ") + strerror(c.reason)});
    // This refusal must not be reported as the database being held by another user.
    EXPECT_FALSE(db.openRefusedAsShared());
    EXPECT_EQ(std::filesystem::exists(at), c.fileThere);
    if (c.fileThere) {
        EXPECT_TRUE(readFile(at) == before);
    }
    // No shared object whose name starts with the file's prefix may be left after the refusal.
    EXPECT_EQ(sharedObjectsOf(dbDatabase::sharedObjectPrefix(at.c_str())), std::vector<std::string>{});
    chmod(folder.c_str(), 0755); // for the folder's removal
}

// Permissions give EACCES and a read-only mount gives EROFS, each with the file missing and with
// it present.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unwritable,
    ::testing::Values(UnwritableCase{"missingInAFolderWithoutTheRight", false, UnwritableCase::FolderWithoutRight,
                                     EACCES},
                      UnwritableCase{"fileWithoutTheRight", true, UnwritableCase::FileWithoutRight, EACCES},
                      UnwritableCase{"missingOnAReadOnlyDisk", false, UnwritableCase::ReadOnlyDisk, EROFS},
                      UnwritableCase{"fileOnAReadOnlyDisk", true, UnwritableCase::ReadOnlyDisk, EROFS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Open, ReadOnlyReadsACleanFile)
{
    makeFile();
    std::string before = readFile(path);
    dbDatabase db(dbDatabase::dbReadOnly);
    ASSERT_TRUE(db.open("t", path.c_str()));
    ASSERT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(db, table), (std::vector<uint32_t>{1, 2, 3}));
    db.commit();
    db.close();
    // A read-only open with a shared-lock transaction leaves the file byte for byte as it was,
    // header included.
    EXPECT_TRUE(readFile(path) == before); // unchanged
}

TEST_F(Open, ChangingAReadOnlyDatabaseStops)
{
    makeFile();
    dbDatabase db(dbDatabase::dbReadOnly);
    ASSERT_TRUE(db.open("t", path.c_str()));
    ASSERT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
    // EXPECT_DEATH runs setDirty in a child process, which must end with this message; the
    // parent's db stays open for commit and close.
    EXPECT_DEATH(db.setDirty(), "Attempt to modify readonly database");
    db.commit();
    db.close();
}

TEST_F(Open, ReopenAfterCloseInTheSameObject)
{
    makeFile();
    auto db = makeAppDatabase();
    // Values 10, 11 and 12 are added by three opens of the one object, so the table ends as 1, 2,
    // 3, 10, 11, 12, and each close leaves the file clean.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(db->open("t", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        appendTestRecord(*db, table, 10 + i);
        db->commit();
        db->close();
        EXPECT_EQ(((const dbFileHeader *)readFile(path).data())->dirty, 0u);
    }
    EXPECT_EQ(valuesAfterOpen(), (std::vector<uint32_t>{1, 2, 3, 10, 11, 12}));
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST_F(Open, CloseLeavesNoKernelObjects)
{
    makeFile();
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    // The monitor's object name, put under /dev/shm where POSIX shared memory appears on Linux;
    // closing the only user removes it.
    std::string shm = "/dev/shm" + db->objectName(".dm");
    EXPECT_TRUE(std::filesystem::exists(shm));
    db->close();
    EXPECT_FALSE(std::filesystem::exists(shm));
}

TEST_F(Open, SameNameInTwoFoldersSharesNothing)
{
    TempDir other;
    dbDatabase a, b;
    ASSERT_TRUE(a.open("Stockora", dir.file("Stockora.ovd").c_str()));
    ASSERT_TRUE(b.open("Stockora", other.file("Stockora.ovd").c_str()));
    // Same database name, different file paths: the object names differ, and each monitor counts
    // only its own single user.
    EXPECT_NE(a.objectName(".dm"), b.objectName(".dm"));
    EXPECT_EQ(a.sharedMonitor()->users, 1);
    EXPECT_EQ(b.sharedMonitor()->users, 1);
    a.close();
    b.close();
}

} // namespace
