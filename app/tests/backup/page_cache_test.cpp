// What backing up and restoring leave of a file in the page cache. The
// program maps its database file, and a store through a mapping dirties the
// whole folio its page lies in: neither may leave the file in large folios.

#include "archive_test_support.h"
#include "page_cache.h"

using namespace archive_test;
using namespace stockora::test;

namespace {

constexpr qsizetype kFileSize = 32 * 1024 * 1024;

TEST_F(ArchiveTest, ABackupReadsTheFileInAPagePerFolio)
{
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, textBytes(kFileSize));
    dropFromPageCache(source.toStdString());
    ASSERT_TRUE(backup.Backup({source}, path("backup.ovk")));
    const double perPage = bytesDirtiedPerStoredPage(source.toStdString(), 64);
    if (perPage <= 0)
        GTEST_SKIP() << "this file system accounts no written bytes";
    EXPECT_LE(perPage, 4096 * 1.25) << "bytes dirtied by a store into one page";
}

TEST_F(ArchiveTest, ARestoreLeavesNothingOfTheFileInThePageCache)
{
    const QString source = path("Stockora.ovd");
    const QByteArray content = textBytes(kFileSize / 4);
    writeFileBytes(source, content);
    dropFromPageCache(source.toStdString());
    if (cachedPages(source.toStdString()) != 0)
        GTEST_SKIP() << "this file system keeps its files in memory";
    ASSERT_TRUE(backup.Backup({source}, path("backup.ovk")));
    const QString into = folder("restored");
    ASSERT_TRUE(backup.Restore(path("backup.ovk"), into));
    const QString restored = into + QStringLiteral("/Stockora.ovd");
    EXPECT_EQ(cachedPages(restored.toStdString()), 0);
    EXPECT_EQ(readFileBytes(restored), content);
}

} // namespace
