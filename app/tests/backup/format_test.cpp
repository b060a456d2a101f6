// The bytes TBackupFile writes, read back by the test's own parser.

#include "archive_test_support.h"
#include "backup/backup_support.h"

#include <QBuffer>
#include <QDir>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace archive_test;

namespace {

// One row of the block test: a content maker and the chunk layout the archive must show.
struct BlockCase {
    const char *label;
    QByteArray (*content)();
    std::vector<int> plainSizes; // per chunk
    std::vector<int> signs;      // per chunk: +1 compressed, -1 raw
    int maxPacked;               // upper bound for the packed chunk counts (0: none)
};

// 40000 bytes split as 16384 + 16384 + 7232. Random full blocks do not shrink under deflate and
// are stored raw. For zeros, maxPacked 100 bounds each stream, and empty content gives a segment
// with no chunks.
const BlockCase kBlockCases[] = {
    {"text40000", [] { return textBytes(40000); }, {16384, 16384, 7232}, {+1, +1, +1}, 0},
    // A short random block still fits in 16384 bytes once deflated.
    {"random40000", [] { return randomBytes(40000); }, {16384, 16384, 7232}, {-1, -1, +1}, 0},
    {"zeros40000", [] { return QByteArray(40000, '\0'); }, {16384, 16384, 7232}, {+1, +1, +1}, 100},
    {"oneBlock", [] { return textBytes(16384); }, {16384}, {+1}, 0},
    {"oneByte", [] { return QByteArray("x"); }, {1}, {+1}, 0},
    {"empty", [] { return QByteArray(); }, {}, {}, 0},
};

// Runs every kBlockCases row with the ArchiveTest fixture.
class BlockTest : public ArchiveTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, OneChunkPerBlockInOneSegment)
{
    const BlockCase &bc = GetParam();
    const QByteArray content = bc.content();
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, content);
    const QString archive = path("backup.ovk");

    ASSERT_TRUE(backup.Backup({source}, archive));
    EXPECT_TRUE(answered.errors.empty());

    const ParsedArchive a = parseArchive(archive);
    ASSERT_EQ(a.error, "");
    EXPECT_TRUE(a.endMark);
    EXPECT_EQ(a.title, QByteArray("Backup Orvane"));
    // The header total is the sum of the source sizes before compression.
    EXPECT_EQ(a.totalSize, content.size());
    EXPECT_EQ(a.fileCount, 1);
    ASSERT_EQ(a.entries.size(), 1u);
    // Names are stored as the full source path.
    EXPECT_EQ(a.entries[0].name, source.toUtf8());
    ASSERT_EQ(a.entries[0].segments.size(), 1u);
    const auto &chunks = a.entries[0].segments[0].chunks;
    ASSERT_EQ(chunks.size(), bc.plainSizes.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].plain.size(), bc.plainSizes[i]) << i;
        // The sign of the stored count tells a compressed chunk from a raw one.
        EXPECT_EQ(chunks[i].count > 0 ? 1 : -1, bc.signs[i]) << i;
        if (bc.maxPacked) {
            EXPECT_LE(chunks[i].count, bc.maxPacked) << i;
        }
    }
    EXPECT_EQ(a.entries[0].data(), content);
}

// The label names each run, for example Blocks/BlockTest.OneChunkPerBlockInOneSegment/text40000.
INSTANTIATE_TEST_SUITE_P(Blocks, BlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(ArchiveTest, HeaderEntriesDatesAndCounters)
{
    const QString a = path("a.ovd"), b = path("b.ovd");
    writeFileBytes(a, textBytes(20000));
    writeFileBytes(b, randomBytes(5000));
    // 2024-03-05 14:07:36 Hong Kong time
    const std::time_t when = 1709618856;
    struct utimbuf ut {when, when};
    ASSERT_EQ(::utime(a.toUtf8().constData(), &ut), 0);
    // An unusual mode, so the check after the backup shows it was not changed.
    ASSERT_EQ(::chmod(a.toUtf8().constData(), 0640), 0);
    const QString archive = path("x.ovk");

    // a is listed twice to check that duplicates are dropped.
    ASSERT_TRUE(backup.Backup({a, b, a}, archive));
    // With no archive attribute to clear, a backed-up file keeps its mode and date.
    struct stat st {};
    ASSERT_EQ(::stat(a.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, when);
    const ParsedArchive p = parseArchive(archive);
    ASSERT_EQ(p.error, "");
    // 20000 + 5000; the duplicate a adds nothing.
    EXPECT_EQ(p.totalSize, 25000);
    EXPECT_EQ(p.fileCount, 2); // a listed twice is collected once
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].name, a.toUtf8());
    EXPECT_EQ(p.entries[1].name, b.toUtf8());
    // year 44, month 3, day 5; 14:07:36 -> seconds / 2 = 18
    const std::uint32_t expected = (44u << 25) | (3u << 21) | (5u << 16) | (14u << 11) | (7u << 5) | 18u;
    EXPECT_EQ(static_cast<std::uint32_t>(p.entries[0].date), expected);

    EXPECT_EQ(backup.totalSize(), 25000);
    EXPECT_EQ(backup.doneSize(), 25000);
    EXPECT_EQ(backup.processedCount(), 2);
    // written: per segment 4 for the magic, per chunk its bytes + 4
    std::int64_t written = 0;
    for (const auto &e : p.entries)
        for (const auto &s : e.segments) {
            written += 4;
            for (const auto &c : s.chunks)
                written += std::abs(c.count) + 4;
        }
    EXPECT_EQ(backup.writtenSize(), written);
    // The rate is 100 minus written bytes as a percent of the total, rounded half to even; writing
    // 12500 of 25000 gives 50.
    const int expectedRate = static_cast<int>(100 - stockora::backup::roundHalfEven(written * 100, 25000));
    EXPECT_EQ(backup.CompressionRate(), expectedRate);
    EXPECT_FALSE(backup.Busy());
}

TEST_F(ArchiveTest, NamesAndTitleInTheTraditionalChineseCodePage)
{
    // Folder and file names outside ASCII check how entry names are encoded.
    const QString sub = folder("資料");
    const QString source = sub + QStringLiteral("/貨倉.ovd");
    writeFileBytes(source, "abc");
    backup.setBackupTitle(QStringLiteral("備份"));
    const QString archive = path("x.ovk");
    ASSERT_TRUE(backup.Backup({source}, archive));
    const ParsedArchive p = parseArchive(archive);
    ASSERT_EQ(p.error, "");
    // The title is stored through encodeArchiveText, not as UTF-8.
    EXPECT_EQ(p.title, stockora::backup::encodeArchiveText(QStringLiteral("備份")).value());
    EXPECT_EQ(p.title, QByteArray("\xB3\xC6\xA5\xF7"));
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].name, stockora::backup::encodeArchiveText(source).value());

    QString title;
    // Reading the title back decodes it to the original text.
    backup.GetArchiveTitle(archive, nullptr, title);
    EXPECT_EQ(title, QStringLiteral("備份"));
}

TEST_F(ArchiveTest, FileIDListIsTheFirstEntry)
{
    const QString a = path("a.ovd");
    writeFileBytes(a, textBytes(3000));
    const std::time_t when = 1709618856;
    struct utimbuf ut {when, when};
    ASSERT_EQ(::utime(a.toUtf8().constData(), &ut), 0);
    backup.setSaveFileID(true);
    const QString archive = path("x.ovk");
    // Counts the temporary FID*.tmp files, hidden ones included, before and after the backup.
    const auto idFiles = [] { return QDir::temp().entryList({"FID*.tmp"}, QDir::Files | QDir::Hidden).size(); };
    const auto idFilesBefore = idFiles();
    ASSERT_TRUE(backup.Backup({a}, archive));
    EXPECT_EQ(idFiles(), idFilesBefore); // the temporary list is gone

    const ParsedArchive p = parseArchive(archive);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].name, QByteArray("FILE:LIST"));
    // Each list line holds the path, a tab, the packed date, '=', the size and CRLF.
    const QByteArray line = a.toUtf8() + '\t' + QByteArray::number(stockora::backup::packDosDate(when)) + "=3000\r\n";
    EXPECT_EQ(p.entries[0].data(), line);
    // The list is not counted as a file, but its bytes are included in the total.
    EXPECT_EQ(p.fileCount, 1);
    EXPECT_EQ(p.totalSize, 3000 + line.size());

    QStringList ids;
    QString title;
    backup.GetArchiveTitle(archive, &ids, title);
    EXPECT_EQ(title, QStringLiteral("Backup Orvane"));
    // The ids come back as the list lines without their CRLF.
    EXPECT_EQ(ids, QStringList{QString::fromUtf8(line.chopped(2))});
    EXPECT_EQ(backup.fileCount(), 1);
    EXPECT_EQ(backup.totalSize(), 3000 + line.size());

    // The list is never restored as a file.
    const QString into = folder("into");
    ASSERT_TRUE(backup.Restore(archive, into));
    EXPECT_FALSE(QFile::exists(into + "/FILE:LIST"));
    EXPECT_EQ(readFileBytes(into + "/a.ovd"), textBytes(3000));
}

TEST_F(ArchiveTest, CompressionLevels)
{
    const QString source = path("s.ovd");
    writeFileBytes(source, textBytes(16384));
    struct Case { TCompressionLevel level; int zlibLevel; };
    // clDefault maps to Z_DEFAULT_COMPRESSION (-1), so the archives are l0, l1, l2 and l10, each
    // with a distinct name.
    for (const Case c : {Case{clFastest, 1}, Case{clNone, 0}, Case{clDefault, Z_DEFAULT_COMPRESSION}, Case{clMax, 9}}) {
        backup.setCompressionLevel(c.level);
        const QString archive = path("l" + std::to_string(c.zlibLevel + 1) + ".ovk");
        ASSERT_TRUE(backup.Backup({source}, archive));
        const ParsedArchive p = parseArchive(archive);
        ASSERT_EQ(p.error, "");
        const auto &chunk = p.entries.at(0).segments.at(0).chunks.at(0);
        if (c.zlibLevel == 0) {
            EXPECT_LT(chunk.count, 0); // stored deflate is larger than the block
            continue;
        }
        // The stream is zlib's at that level: the same bytes compress2 gives.
        QByteArray expect(20000, Qt::Uninitialized);
        uLongf len = expect.size();
        const QByteArray plain = textBytes(16384);
        compress2(reinterpret_cast<Bytef *>(expect.data()), &len, reinterpret_cast<const Bytef *>(plain.constData()),
                  plain.size(), c.zlibLevel);
        // The stored count must equal the length compress2 gives at the same level.
        EXPECT_EQ(chunk.count, static_cast<int>(len)) << c.zlibLevel;
    }
}

TEST_F(ArchiveTest, MaxSizeSplitsIntoVolumes)
{
    const QByteArray content = randomBytes(300000, 11);
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, content);
    const QString archive = path("backup.ovk");
    std::vector<int> disks;
    backup.setMaxSize(100000);
    // OnNeedDisk gets the number of the disk needed; setting go to true continues onto it.
    backup.OnNeedDisk = [&](TBackupFile *, std::uint16_t id, bool &go) {
        disks.push_back(id);
        go = true;
    };
    ASSERT_TRUE(backup.Backup({source}, archive));
    EXPECT_TRUE(answered.diskAsks.empty()); // the event replaces the dialog

    const ParsedArchive p = parseArchive(archive);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.entries.at(0).data(), content);
    ASSERT_GE(disks.size(), 2u);
    // The first disk needed is 2, because volume 1 is the archive path itself.
    EXPECT_EQ(disks[0], 2);
    EXPECT_EQ(disks[1], 3);
    ASSERT_EQ(p.volumeChanges.size(), disks.size());
    EXPECT_EQ(p.volumeChanges[0], QByteArray("NEXT:DISK002"));
    // The second volume is backup.002 and starts directly with the magic.
    const QByteArray second = readFileBytes(path("backup.002"));
    ASSERT_GE(second.size(), 4);
    EXPECT_EQ(second.left(4), QByteArray("EC2\0", 4));
    // The first volume ends before the chunk that would start at or after 100000 - 16484.
    const auto &first = p.entries[0].segments[0];
    qint64 pos = first.offset + 4;
    // Walks the chunks from just after the magic: each one starts below the limit, and the last
    // one ends at or past it.
    for (const auto &c : first.chunks) {
        EXPECT_LT(pos, 100000 - 16484);
        pos += 4 + std::abs(c.count);
    }
    EXPECT_GE(pos, 100000 - 16484);
    // No volume may be larger than the maximum size.
    for (size_t v = 0; v < disks.size(); ++v)
        EXPECT_LE(readFileBytes(volumePath(archive, static_cast<int>(v) + 1)).size(), 100000);
}

TEST_F(ArchiveTest, MaxSizeBelowOneBlockAsksForDisksUntilCancelled)
{
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, textBytes(1000));
    const QString archive = path("backup.ovk");
    // This limit leaves no room for a chunk in any volume, so every new volume asks for the next
    // disk at once.
    backup.setMaxSize(16483);
    answered.diskAnswer = true;
    int asked = 0;
    backup.setDiskDialog([&](const QString &text) {
        answered.diskAsks.push_back(text);
        // Answers yes three times and no the fourth time, at disk 5.
        return ++asked < 4;
    });
    EXPECT_FALSE(backup.Backup({source}, archive));
    ASSERT_EQ(answered.diskAsks.size(), 4u);
    EXPECT_EQ(answered.diskAsks[0], QStringLiteral("Please insert disk 2 and click OK to continue."));
    EXPECT_EQ(answered.diskAsks[3], QStringLiteral("Please insert disk 5 and click OK to continue."));
    EXPECT_TRUE(answered.errors.empty()); // a cancel reports nothing
    // Every volume holds an empty segment only; the last asked-for one is never created.
    for (int v = 2; v <= 4; ++v) {
        const QByteArray bytes = readFileBytes(volumePath(archive, v));
        ArchiveBuilder expect;
        // For volume 2: the magic, a zero count, then "NEXT:DISK003".
        expect.magic().int32(0).text("NEXT:DISK" + QByteArray::number(v + 1).rightJustified(3, '0'));
        EXPECT_EQ(bytes, expect.bytes()) << v;
    }
    EXPECT_FALSE(QFile::exists(volumePath(archive, 5)));
}

TEST_F(ArchiveTest, ProgressRunsFromZeroToHundred)
{
    const QString a = path("a.ovd");
    writeFileBytes(a, textBytes(100000));
    std::vector<std::pair<QString, int>> seen;
    backup.OnProgress = [&](TBackupFile *, const QString &name, int pct, bool &) { seen.emplace_back(name, pct); };
    ASSERT_TRUE(backup.Backup({a}, path("p.ovk")));
    // 100000 bytes make 7 blocks: 6 × 16384 = 98304, plus 1696.
    ASSERT_EQ(seen.size(), 1u + 7u + 1u); // start, one per block, end
    EXPECT_EQ(seen.front(), std::make_pair(QString(), 0));
    EXPECT_EQ(seen.back(), std::make_pair(QString(), 100));
    // 16384 of 100000 = 16.384 % -> 16; 6 blocks = 98.304 -> 98
    EXPECT_EQ(seen[1], std::make_pair(a, 16));
    EXPECT_EQ(seen[6].second, 98);
    // After the seventh block all bytes are done.
    EXPECT_EQ(seen[7].second, 100);
}

TEST_F(ArchiveTest, StopAndCancelEndWithoutEndMark)
{
    const QString a = path("a.ovd");
    writeFileBytes(a, textBytes(100000));
    const QString archive = path("s.ovk");
    int calls = 0;
    // Call 1 is the start and calls 2 and 3 follow the first two blocks, so stopping at call 3
    // leaves two chunks.
    backup.OnProgress = [&](TBackupFile *sender, const QString &, int, bool &) {
        EXPECT_TRUE(sender->Busy());
        if (++calls == 3)
            sender->Stop();
    };
    EXPECT_FALSE(backup.Backup({a}, archive));
    EXPECT_FALSE(backup.Busy());
    EXPECT_TRUE(answered.errors.empty());
    ParsedArchive p = parseArchive(archive);
    EXPECT_FALSE(p.endMark);
    EXPECT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].segments[0].chunks.size(), 2u);

    calls = 0;
    // Clearing go at call 2, after the first block, cancels the backup.
    backup.OnProgress = [&](TBackupFile *, const QString &, int, bool &go) { go = ++calls < 2; };
    EXPECT_FALSE(backup.Backup({a}, archive));
    EXPECT_FALSE(parseArchive(archive).endMark);
}

TEST_F(ArchiveTest, CollectsMasksAndSubfolders)
{
    const QString root = folder("data");
    folder("data/one");
    folder("data/one/deep");
    folder("data/two");
    for (const char *f : {"data/a.ovd", "data/b.txt", "data/.hidden.ovd", "data/one/c.ovd", "data/one/deep/d.ovd",
                          "data/two/e.ovd", "data/two/f.txt"})
        writeFileBytes(path(f), f);
    const QString archive = root + "/self.ovd"; // the archive itself is never collected
    // The "/s" suffix after the mask also searches subfolders.
    ASSERT_TRUE(backup.Backup({root + "/*.ovd /s"}, archive));
    ParsedArchive p = parseArchive(archive);
    ASSERT_EQ(p.error, "");
    QStringList names;
    for (const auto &e : p.entries)
        names << QString::fromUtf8(e.name).mid(root.size() + 1);
    // Files in subfolders come before the root's own files, and hidden files are included.
    EXPECT_EQ(names, (QStringList{"one/deep/d.ovd", "one/c.ovd", "two/e.ovd", ".hidden.ovd", "a.ovd"}));

    // A plain path whose folder begins with "s" is no subfolder request.
    const QString s = folder("srv");
    writeFileBytes(s + "/x.ovd", "x");
    // "?" matches one character, so only b.txt is collected; the missing file is skipped without
    // failing the backup.
    ASSERT_TRUE(backup.Backup({s + "/x.ovd", root + "/?.txt", root + "/missing.ovd"}, path("y.ovk")));
    p = parseArchive(path("y.ovk"));
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].name, (s + "/x.ovd").toUtf8());
    EXPECT_EQ(p.entries[1].name, (root + "/b.txt").toUtf8());

    // Linux has no archive attribute: an incremental backup finds no file.
    backup.setSetArchiveFlag(false);
    backup.setBackupMode(bmIncremental);
    // The setter leaves SetArchiveFlag reading true.
    EXPECT_TRUE(backup.SetArchiveFlag());
    ASSERT_TRUE(backup.Backup({root + "/*.ovd"}, path("z.ovk")));
    p = parseArchive(path("z.ovk"));
    EXPECT_EQ(p.fileCount, 0);
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(backup.CompressionRate(), 0); // no division by a zero total
}

TEST_F(ArchiveTest, BackupFailuresReportTheirMessage)
{
    const QString a = path("a.ovd");
    writeFileBytes(a, "abc");
    // The archive cannot be created.
    EXPECT_FALSE(backup.Backup({a}, path("no/such/folder/x.ovk")));
    ASSERT_EQ(answered.errors.size(), 1u);
    EXPECT_EQ(answered.errors[0], QStringLiteral("Cannot write to archive"));
    // Error number 4 is the fourth text in errorText's table.
    EXPECT_EQ(backup.errorNumber(), 4);

    // A source that cannot be read.
    if (::geteuid() != 0) {
        const QString locked = path("locked.ovd");
        writeFileBytes(locked, "abc");
        ::chmod(locked.toUtf8().constData(), 0);
        answered.errors.clear();
        EXPECT_FALSE(backup.Backup({locked}, path("y.ovk")));
        EXPECT_EQ(answered.errors, std::vector<QString>{QStringLiteral("Cannot read file")});
    }

    // A full disk.
    if (QFile::exists("/dev/full")) {
        answered.errors.clear();
        EXPECT_FALSE(backup.Backup({a}, QStringLiteral("/dev/full")));
        EXPECT_EQ(answered.errors, std::vector<QString>{QStringLiteral("Cannot write to archive")});
    }

    // OnError replaces the dialog.
    std::vector<int> numbers;
    backup.OnError = [&](TBackupFile *, std::int32_t n, const QString &text) {
        numbers.push_back(n);
        // OnError gets the number together with the same text errorText gives.
        EXPECT_EQ(text, TBackupFile::errorText(n));
    };
    answered.errors.clear();
    EXPECT_FALSE(backup.Backup({a}, path("no/such/folder/x.ovk")));
    EXPECT_EQ(numbers, std::vector<int>{4});
    EXPECT_TRUE(answered.errors.empty());
}

TEST(BackupFileProperties, DefaultsAndMessages)
{
    TBackupFile b;
    EXPECT_EQ(b.Version(), QStringLiteral("5.10"));
    b.setVersion(QStringLiteral("6.0"));
    // setVersion leaves Version unchanged.
    EXPECT_EQ(b.Version(), QStringLiteral("5.10"));
    EXPECT_FALSE(b.Busy());
    const char *texts[] = {"Cannot read file", "Overwriting file failed", "Cannot read archive",
                           "Cannot write to archive", "Invalid archive type", "Compression error",
                           "Cannot create temporary file to save the file IDs"};
    // Numbers 1 to 7 map to the texts in this order.
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(TBackupFile::errorText(i), QString::fromLatin1(texts[i - 1]));
}

TEST_F(ArchiveTest, StreamVariants)
{
    const QString a = path("a.ovd");
    writeFileBytes(a, textBytes(50000));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    backup.setMaxSize(20000);
    ASSERT_TRUE(backup.BackupToStream({a}, &buffer));
    // Backing up to a stream sets the maximum size to 0, so no volume changes are written.
    EXPECT_EQ(backup.MaxSize(), 0);
    EXPECT_TRUE(buffer.isOpen()); // the caller's stream is not closed

    // Copied into a file because parseArchive reads only from paths.
    writeFileBytes(path("copy.ovk"), buffer.data());
    const ParsedArchive p = parseArchive(path("copy.ovk"));
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.volumeChanges.empty());
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].name, a.toUtf8());

    buffer.seek(0);
    QString title;
    backup.GetArchiveTitleFromStream(&buffer, nullptr, title);
    EXPECT_EQ(title, QStringLiteral("Backup Orvane"));
    EXPECT_EQ(backup.fileCount(), 1);

    buffer.seek(0);
    const QString into = folder("into");
    ASSERT_TRUE(backup.RestoreFromStream(&buffer, into));
    EXPECT_EQ(readFileBytes(into + "/a.ovd"), textBytes(50000));

    // A damaged stream gives false, not an exception, and an empty title.
    QBuffer bad;
    // The title length is 5, but only 3 title bytes follow, so the header is cut short.
    bad.setData(QByteArray("\x05\0\0\0Bac", 7));
    bad.open(QIODevice::ReadOnly);
    EXPECT_FALSE(backup.RestoreFromStream(&bad, into));
    bad.seek(0);
    backup.GetArchiveTitleFromStream(&bad, nullptr, title);
    EXPECT_TRUE(title.isEmpty());
    // The damaged header is reported through the error dialog as an invalid archive type.
    EXPECT_EQ(answered.errors.back(), QStringLiteral("Invalid archive type"));
}

} // namespace
