// Commits after the program's backup of its open database, and after a
// restore of it, write the pages they change: neither leaves the database
// file in the page cache in large folios, where a store through the view
// dirties a whole folio, megabytes a commit.

#include "table_access.h"
#include "backup_fixture.h"

#include "db_fixture.h"
#include "page_cache.h"

namespace {

constexpr int kMeasuredCommits = 16;

class BackupCommitBytesTest : public BackupWindowTest {
protected:
    void SetUp() override
    {
        BackupWindowTest::SetUp();
        if (stockora::test::writtenBytes() < 0)
            GTEST_SKIP() << "no write_bytes in /proc/self/io";
        // About 32 MiB, enough that read-ahead reaches its largest folios.
        ASSERT_TRUE(db.beginTransaction(dbDatabase::dbExclusiveLock));
        for (uint32_t i = 0; i < 500; i++)
            stockora::test::newObject(db, 64 * 1024, i);
        db.commit();
        // The file as the engine filled it through its view: the commit's own pages.
        ownPages = bytesPerCommit();
        if (ownPages <= 0)
            GTEST_SKIP() << "this file system accounts no written bytes";
    }

    // The mean bytes dirtied by durable commits of one new supplier each.
    double bytesPerCommit()
    {
        const double before = stockora::test::writtenBytes();
        for (int i = 0; i < kMeasuredCommits; i++) {
            Supplier s{};
            s.name = s.contact = s.tel = s.fax = s.address = s.remark = s.id = s.pid = "";
            tableAccess::insert(db, s);
            db.commit();
        }
        return (stockora::test::writtenBytes() - before) / kMeasuredCommits;
    }
    // The start of a day: the program opens its file cold.
    void openCold()
    {
        db.commit();
        db.close();
        stockora::test::dropFromPageCache(databaseFile().toStdString());
        open();
    }

    double ownPages = 0;
};

TEST_F(BackupCommitBytesTest, AfterTheDailyBackup)
{
    openCold();
    {
        TBackupForm form(nullptr, db);
        form.runDailyBackup();
    }
    ASSERT_TRUE(QFileInfo::exists(file("Stockora0.ovk")));
    const double written = bytesPerCommit();
    EXPECT_LE(written, ownPages * 1.25) << "bytes per commit " << written << ", the commit's own pages " << ownPages;
}

TEST_F(BackupCommitBytesTest, AfterARestore)
{
    openCold();
    {
        BoxAnswers boxes;
        boxes.otherwise = true;
        dialogFiles = {file("manual.ovk")};
        TBackupForm form(nullptr, db);
        form.backupClick();
        ASSERT_EQ(boxes.texts, std::vector<QString>{TBackupForm::backupDone()});
    }
    {
        BoxAnswers boxes;
        boxes.otherwise = true;
        dialogFiles = {file("manual.ovk")};
        TBackupForm form(nullptr, db);
        form.restoreClick();
        ASSERT_EQ(boxes.texts, (std::vector<QString>{TBackupForm::restoreQuestion(), TBackupForm::restoreDone()}));
    }
    ASSERT_EQ(exitCodes, std::vector<int>{0});
    open(); // the program started again
    const double written = bytesPerCommit();
    EXPECT_LE(written, ownPages * 1.25) << "bytes per commit " << written << ", the commit's own pages " << ownPages;
}

} // namespace
