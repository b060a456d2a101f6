// What a commit writes through the mapped view: after it both index copies
// agree, and it leaves alone the pages whose content it does not change, so
// the next flush has nothing extra to write.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <vector>
#include <sys/mman.h>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

// Notes the pages of the view written through it: the view is made
// read-only, and the first write to each page opens that page up again.
class ViewWrites {
public:
    explicit ViewWrites(dbDatabase &db)
        : base(db.baseAddress()), size(db.file.getSize()), written(size / dbPageSize, 0)
    {
        active = this;
        struct sigaction sa = {};
        sa.sa_sigaction = onFault;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous);
        mprotect(base, size, PROT_READ);
    }
    ~ViewWrites()
    {
        mprotect(base, size, PROT_READ | PROT_WRITE);
        sigaction(SIGSEGV, &previous, nullptr);
        active = nullptr;
    }
    std::set<uint32_t> pages() const
    {
        std::set<uint32_t> result;
        for (uint32_t page = 0; page < written.size(); page++)
            if (written[page])
                result.insert(page);
        return result;
    }

private:
    static void onFault(int sig, siginfo_t *info, void *)
    {
        char *at = static_cast<char *>(info->si_addr);
        ViewWrites *self = active;
        if (self == nullptr || at < self->base || at >= self->base + self->size) {
            signal(sig, SIG_DFL); // not ours: fault again and stop
            return;
        }
        uint32_t page = (uint32_t)((at - self->base) / dbPageSize);
        self->written[page] = 1; // no allocation in the handler
        mprotect(self->base + (size_t)page * dbPageSize, dbPageSize, PROT_READ | PROT_WRITE);
    }

    static inline ViewWrites *active = nullptr;
    char *base;
    size_t size;
    struct sigaction previous;
    std::vector<char> written;
};

class CommitWrites : public ::testing::Test {
public:
    void SetUp() override
    {
        db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        write();
        table = createTestTable(*db);
        // Enough records that the ids run past the first user index page,
        // so the last, partial page is not the page of the early records.
        for (uint32_t v = 0; v < 1500; v++)
            records.push_back(appendTestRecord(*db, table, v));
        db->commit();
    }
    void TearDown() override
    {
        if (db->isOpen())
            db->close();
        EXPECT_EQ(checkDatabaseFile(path), "");
    }
    void write() { ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock)); }
    void setValue(oid_t id, uint32_t v) { memcpy(db->getObjectForUpdate(id) + 12, &v, 4); }
    // The header page and the pages of both index areas.
    bool isIndexOrHeader(uint32_t page) const
    {
        const dbFileHeader *h = db->fileHeader();
        uint64_t pos = (uint64_t)page * dbPageSize;
        if (page == 0)
            return true;
        for (const dbRootRecord &r : h->root)
            if (pos >= r.index && pos < r.index + (uint64_t)r.indexSize * sizeof(offs_t))
                return true;
        return false;
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::unique_ptr<dbDatabase> db;
    oid_t table = 0;
    std::vector<oid_t> records;
};

struct Change {
    const char *name;
    std::function<void(CommitWrites &)> apply;
};

class CommitKeepsCopiesAlike : public CommitWrites, public ::testing::WithParamInterface<Change> {};

// However the transaction changed the index, the working copy that the next
// transaction starts from equals the committed one.
TEST_P(CommitKeepsCopiesAlike, AfterTheCommit)
{
    write();
    GetParam().apply(*this);
    db->commit();
    const dbFileHeader *h = db->fileHeader();
    ASSERT_EQ(h->root[0].indexUsed, h->root[1].indexUsed);
    const offs_t *a = (const offs_t *)(db->baseAddress() + h->root[0].index);
    const offs_t *b = (const offs_t *)(db->baseAddress() + h->root[1].index);
    EXPECT_EQ(memcmp(a, b, h->root[0].indexUsed * sizeof(offs_t)), 0);
    EXPECT_EQ(h->root[0].freeList, h->root[1].freeList);
    EXPECT_EQ(checkDatabase(*db), "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CommitKeepsCopiesAlike,
    ::testing::Values(
        Change{"UpdateInAnEarlyPage", [](CommitWrites &t) { t.setValue(t.records[3], 77); }},
        Change{"UpdateInTheLastPage", [](CommitWrites &t) { t.setValue(t.records.back(), 77); }},
        Change{"AppendIntoTheLastPage", [](CommitWrites &t) { appendTestRecord(*t.db, t.table, 9); }},
        Change{"AppendsFillingNewPages",
               [](CommitWrites &t) {
                   for (uint32_t v = 0; v < 2100; v++)
                       appendTestRecord(*t.db, t.table, v);
               }},
        Change{"FreeAnId", [](CommitWrites &t) { freeObject(*t.db, newObject(*t.db, 64)); }},
        Change{"FreeACommittedObject",
               [](CommitWrites &t) {
                   oid_t id = newObject(*t.db, 64);
                   t.db->commit();
                   t.write();
                   freeObject(*t.db, id);
               }}),
    [](const auto &info) { return std::string(info.param.name); });

// An update in an early index page: the commit writes the index pages it
// changes (that page and the bitmap entries, in both copies) and no other,
// in particular not the last, partial one. Through the view it writes only
// the working copy: the copy into the next working index and the flip go
// through the file.
TEST_F(CommitWrites, UpdateWritesOnlyTheIndexPagesItChanges)
{
    const char *base = db->baseAddress();
    std::string before(base, db->file.getSize());
    const dbRootRecord next = db->fileHeader()->root[db->fileHeader()->committedRoot];
    std::set<uint32_t> pages;
    {
        ViewWrites tracker(*db);
        write();
        setValue(records[3], 77);
        db->commit();
        pages = tracker.pages();
    }
    ASSERT_EQ(db->baseAddress(), base); // the file did not grow
    EXPECT_EQ(pages.count(0), 0u) << "header written through the view";
    for (uint32_t page : pages)
        EXPECT_FALSE((uint64_t)page * dbPageSize >= next.index &&
                     (uint64_t)page * dbPageSize < next.index + (uint64_t)next.indexSize * sizeof(offs_t))
            << "page " << page << " of the next working index written through the view";
    std::string file = readFile(path);
    EXPECT_NE(db->fileHeader()->committedRoot, ((const dbFileHeader *)before.data())->committedRoot);
    EXPECT_EQ(((const dbFileHeader *)file.data())->committedRoot, db->fileHeader()->committedRoot);
    for (uint32_t page : pages) {
        if (!isIndexOrHeader(page))
            continue;
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_NE(memcmp(before.data() + (size_t)page * dbPageSize, base + (size_t)page * dbPageSize, dbPageSize), 0)
            << "written through the view with its content unchanged";
    }
    // Both index copies agree, in the view and in the file.
    const dbFileHeader *h = db->fileHeader();
    size_t bytes = h->root[0].indexUsed * sizeof(offs_t);
    EXPECT_EQ(memcmp(base + h->root[0].index, base + h->root[1].index, bytes), 0);
    EXPECT_EQ(memcmp(file.data() + h->root[0].index, file.data() + h->root[1].index, bytes), 0);
}

} // namespace
