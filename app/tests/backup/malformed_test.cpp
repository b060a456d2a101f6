// Damaged and hostile archives: each fails with its message, writes nothing
// outside the target folder and leaves an existing target as it was.

#include "archive_test_support.h"

#include <QDirIterator>

#include <climits>
#include <map>

using namespace archive_test;

namespace {

// Content given to the target's database before each case; finding it unchanged afterwards shows
// that a failed restore did not replace the file.
const QByteArray kOld("old database");

// Every file below a folder with its contents.
std::map<QString, QByteArray> snapshot(const QString &root)
{
    // Keys are paths with the root prefix cut off, so they start with a slash, as "/into/a.ovd". A
    // sorted map lets two snapshots be compared with == file by file and byte by byte.
    std::map<QString, QByteArray> files;
    // Only files are listed, hidden ones included, so a leftover dot file counts while an empty
    // folder does not.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        files[p.mid(root.size())] = readFileBytes(p);
    }
    return files;
}

// What one Restore call produced; result stays false when the call throws.
struct Outcome {
    bool result = false;
    QString thrown;            // text of the exception, if any
    std::vector<QString> shown; // texts of the error dialog
};

// Each test gets a sandbox folder holding the target folder "into", with an old database already
// in it and a snapshot of the whole sandbox.
class MalformedTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        // The sandbox is the target's parent, so its snapshot also catches files written next to
        // the target rather than into it.
        sandbox = folder("sandbox");
        into = folder("sandbox/into");
        writeFileBytes(into + "/Stockora.ovd", kOld);
        // Taken after the old database is written, so the expected state includes that file with
        // kOld.
        before = snapshot(sandbox);
    }

    // Writes the given bytes as an archive, restores it into the target in the chosen path mode
    // and collects the return value, the exception text and the dialog texts.
    Outcome restore(const QByteArray &bytes, bool fullPath = false)
    {
        writeFileBytes(path("damaged.ovk"), bytes);
        backup.setRestoreFullPath(fullPath);
        // Cleared first so the outcome holds only the messages of this call.
        answered.errors.clear();
        Outcome o;
        try {
            o.result = backup.Restore(path("damaged.ovk"), into);
        } catch (const EBackupError &e) {
            o.thrown = QString::fromStdString(e.what());
        }
        o.shown = answered.errors;
        // Checked on every path, a throw included: a failed restore must not leave the object
        // busy.
        EXPECT_FALSE(backup.Busy());
        return o;
    }

    QString sandbox, into;
    std::map<QString, QByteArray> before;
};

// A builder that already holds the archive header, the start of most cases.
ArchiveBuilder base()
{
    ArchiveBuilder b;
    b.header();
    return b;
}

// One damaged archive and the message it must give. bytes is a plain function pointer, so the
// table holds captureless lambdas; each row sets exactly one of thrown and shown.
struct MalformedCase {
    const char *label;
    QByteArray (*bytes)();
    const char *thrown; // exception text, or nullptr
    const char *shown;  // error dialog text, or nullptr
};

// The header followed by one entry's name and the 32-bit field after it, ending just before the
// segment magic.
QByteArray entryHead(const QByteArray &name = "Stockora.ovd")
{
    return base().text(name).int32(0x5A8F6000).bytes();
}

// packedChunk writes a 4-byte length before the compressed stream; dropping it leaves the bare
// stream, so a case can add junk, cut it or give its own length.
QByteArray zlibStream(const QByteArray &plain)
{
    return ArchiveBuilder().packedChunk(plain).bytes().mid(4);
}

// Damage in the header throws "Cannot read archive", damage in the entry structure throws "Invalid
// archive type", and bad compressed data or an unusable name is shown in the dialog as
// "Compression error" or "Cannot read file" with no exception.
const MalformedCase kMalformed[] = {
    {"empty", [] { return QByteArray(); }, "Cannot read archive", nullptr},
    {"titleLengthOnly", [] { return ArchiveBuilder().int32(13).bytes(); }, "Cannot read archive", nullptr},
    {"negativeTitle", [] { return ArchiveBuilder().int32(-1).int32(0).int32(0).int32(0).bytes(); }, "Cannot read archive", nullptr},
    {"hugeTitle", [] { return ArchiveBuilder().int32(INT_MAX).raw("x").bytes(); }, "Cannot read archive", nullptr},
    {"noFileCount", [] { return ArchiveBuilder().text("Backup Orvane").int32(0).bytes(); }, "Cannot read archive", nullptr},
    {"headerOnly", [] { return base().bytes(); }, "Invalid archive type", nullptr},
    {"negativeNameLength", [] { return base().int32(-5).end().bytes(); }, "Invalid archive type", nullptr},
    {"minNameLength", [] { return base().int32(INT_MIN).end().bytes(); }, "Invalid archive type", nullptr},
    {"oversizeName", [] { return base().text(QByteArray(5000, 'a')).int32(0).magic().int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"nameCut", [] { return base().int32(20).raw("Stock").bytes(); }, "Invalid archive type", nullptr},
    {"noDate", [] { return base().text("Stockora.ovd").bytes(); }, "Invalid archive type", nullptr},
    {"badMagic", [] { return ArchiveBuilder().raw(entryHead()).raw("EC3\0").int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"magicCut", [] { return ArchiveBuilder().raw(entryHead()).raw("EC").bytes(); }, "Invalid archive type", nullptr},
    {"chunkOver16384", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(16385).raw(QByteArray(16385, 'a')).int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"rawChunkOver16384", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(-16385).raw(QByteArray(16385, 'a')).int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"chunkIntMin", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(INT_MIN).int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"chunkCut", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(-100).raw("abc").bytes(); }, "Invalid archive type", nullptr},
    {"noSegmentEnd", [] { return ArchiveBuilder().raw(entryHead()).magic().rawChunk("abc").bytes(); }, "Invalid archive type", nullptr},
    {"noEndMark", [] { return base().file("Stockora.ovd", "new").bytes(); }, "Invalid archive type", nullptr},
    {"skippedChunkOver16384", [] { return base().text("FILE:LIST").int32(0).magic().int32(20000).raw(QByteArray(20000, 'a')).int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"skippedChunkIntMin", [] { return base().text("FILE:LIST").int32(0).magic().int32(INT_MIN).int32(0).end().bytes(); }, "Invalid archive type", nullptr},
    {"skippedChunkCut", [] { return base().text("FILE:LIST").int32(0).magic().int32(50).raw("abc").bytes(); }, "Invalid archive type", nullptr},
    {"badVolumeDigits", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(0).text("NEXT:DISKab2").end().bytes(); }, "Invalid archive type", nullptr},
    {"longVolumeName", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(0).text("NEXT:DISK0023").end().bytes(); }, "Invalid archive type", nullptr},
    {"garbageStream", [] { return ArchiveBuilder().raw(entryHead()).magic().int32(100).raw(randomBytes(100)).int32(0).end().bytes(); }, nullptr, "Compression error"},
    {"streamWithTrailingBytes", [] { const QByteArray s = zlibStream("new data") + "junk"; return ArchiveBuilder().raw(entryHead()).magic().int32(s.size()).raw(s).int32(0).end().bytes(); }, nullptr, "Compression error"},
    {"streamWithoutEnd", [] { const QByteArray s = zlibStream(textBytes(5000)).chopped(6); return ArchiveBuilder().raw(entryHead()).magic().int32(s.size()).raw(s).int32(0).end().bytes(); }, nullptr, "Compression error"},
    {"streamOver16384", [] { const QByteArray s = zlibStream(QByteArray(20000, '\0')); return ArchiveBuilder().raw(entryHead()).magic().int32(s.size()).raw(s).int32(0).end().bytes(); }, nullptr, "Compression error"},
    {"badSecondChunk", [] { return ArchiveBuilder().raw(entryHead()).magic().packedChunk("good").int32(10).raw(randomBytes(10)).int32(0).end().bytes(); }, nullptr, "Compression error"},
    {"undecodableName", [] { return base().file("\xFF\xFF.ovd", "new").end().bytes(); }, nullptr, "Cannot read file"},
    {"nameWithNul", [] { return base().file(QByteArray("a\0b", 3), "new").end().bytes(); }, nullptr, "Cannot read file"},
};

class MalformedTableTest : public MalformedTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTableTest, FailsWithItsMessageAndKeepsTheTarget)
{
    const MalformedCase &mc = GetParam();
    // Each case runs with and without the full path, since stored names become targets differently
    // in the two modes.
    for (bool fullPath : {false, true}) {
        const Outcome o = restore(mc.bytes(), fullPath);
        EXPECT_FALSE(o.result);
        // An empty string stands for no exception, matching the Outcome default.
        EXPECT_EQ(o.thrown, mc.thrown ? QString::fromLatin1(mc.thrown) : QString());
        if (mc.shown) {
            EXPECT_EQ(o.shown, std::vector<QString>{QString::fromLatin1(mc.shown)});
        } else {
            EXPECT_TRUE(o.shown.empty());
        }
        // The whole sandbox must match, so a replaced database, a leftover temporary file or a
        // file beside the target all fail.
        EXPECT_EQ(snapshot(sandbox), before) << "full path " << fullPath;
    }
}

// Test names come from the labels, so each label must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Archives, MalformedTableTest, ::testing::ValuesIn(kMalformed),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(MalformedTest, TruncationAtEveryFieldFails)
{
    // Two files, the second split over raw and packed chunks, then the end mark.
    const QByteArray whole = base()
                                 .file("a.ovd", "first")
                                 .text("Stockora.ovd").int32(0x5A8F6000).magic()
                                 .rawChunk("raw part").packedChunk("packed part").int32(0)
                                 .end().bytes();
    // The uncut archive must succeed first; the second file's raw and packed chunks join, giving
    // "raw partpacked part".
    ASSERT_TRUE(restore(whole).result);
    EXPECT_EQ(readFileBytes(into + "/Stockora.ovd"), QByteArray("raw partpacked part"));
    // Puts the sandbox back to its starting state before the cuts begin.
    QFile::remove(into + "/a.ovd");
    writeFileBytes(into + "/Stockora.ovd", kOld);

    // A 4-byte title length, the 13 bytes of the title and two 32-bit fields make 25 header bytes.
    const qsizetype headerSize = 4 + 13 + 8;
    // Every prefix from the empty file up to all but the last byte, so the end mark itself is cut
    // too.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        const Outcome o = restore(whole.left(cut));
        EXPECT_FALSE(o.result) << cut;
        // A cut at 24 bytes ends inside the header and throws "Cannot read archive"; a cut at 25
        // leaves a whole header with no entry and throws "Invalid archive type".
        EXPECT_EQ(o.thrown, cut < headerSize ? QStringLiteral("Cannot read archive") : QStringLiteral("Invalid archive type")) << cut;
        // The database is never replaced by a cut archive; a.ovd only once its entry is whole.
        EXPECT_EQ(readFileBytes(into + "/Stockora.ovd"), kOld) << cut;
        const auto now = snapshot(sandbox);
        for (const auto &[name, bytes] : now)
            EXPECT_TRUE(name == "/into/Stockora.ovd" || (name == "/into/a.ovd" && bytes == "first")) << cut << " " << name.toStdString();
        // Removed so that each cut starts without it.
        QFile::remove(into + "/a.ovd");
    }
}

struct HostileCase {
    const char *label;
    const char *name; // "@" stands for the sandbox folder
    bool fullPath;
    const char *restoredAs; // below the target folder, or nullptr when refused
};

// Without the full path only the last name component is kept, so "../x" becomes "x" and "a/./b"
// becomes "b". With it the root or drive is dropped and the rest kept, while any "." or ".."
// component, or an empty one as in a UNC or double-slash name, is refused. Names that are only
// dots or end in a separator are refused in both modes.
const HostileCase kHostile[] = {
    {"parentSlash", "../x", false, "x"},
    {"parentSlashFull", "../x", true, nullptr},
    {"parentBackslash", "..\\x", false, "x"},
    {"parentBackslashFull", "..\\x", true, nullptr},
    {"deepParentFull", "C:\\data\\..\\..\\x", true, nullptr},
    {"absolute", "/etc/x", false, "x"},
    {"absoluteFull", "/etc/x", true, "etc/x"},
    {"driveFile", "C:\\x", false, "x"},
    {"driveFileFull", "C:\\x", true, "x"},
    {"drivePathFull", "C:\\data\\Stockora.ovd", true, "data/Stockora.ovd"},
    {"sandboxAbsolute", "@/outside.ovd", false, "outside.ovd"},
    {"sandboxAbsoluteFull", "@/outside.ovd", true, "@/outside.ovd"},
    {"dotDot", "..", false, nullptr},
    {"endsInDotDot", "x/..", false, nullptr},
    {"dot", ".", false, nullptr},
    {"trailingSlash", "dir/", false, nullptr},
    {"trailingBackslash", "dir\\", false, nullptr},
    {"dotInsideFull", "a/./b", true, nullptr},
    {"dotInside", "a/./b", false, "b"},
    {"uncFull", "\\\\server\\share\\x", true, nullptr},
    {"doubleSlashFull", "//server/share/x", true, nullptr},
    {"unc", "\\\\server\\share\\x", false, "x"},
};

class HostileNameTest : public MalformedTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNameTest, NothingLeavesTheFolder)
{
    const HostileCase &hc = GetParam();
    // The sandbox path without its leading slash, the form it takes below the target in full path
    // mode; a sandbox at /s/box would be expected at "/into/s/box/outside.ovd".
    const QString sandboxNoRoot = sandbox.mid(1);
    // The real sandbox path is put in at run time, so the case names an existing absolute folder
    // outside the target.
    QString name = QString::fromLatin1(hc.name).replace(u'@', sandbox);
    const Outcome o = restore(base().file(name.toUtf8(), "evil").end().bytes(), hc.fullPath);
    auto now = snapshot(sandbox);
    // A refused name gives no exception, one dialog message and no change at all to the sandbox.
    if (!hc.restoredAs) {
        EXPECT_FALSE(o.result);
        EXPECT_TRUE(o.thrown.isEmpty());
        EXPECT_EQ(o.shown, std::vector<QString>{QStringLiteral("Cannot read file")});
        EXPECT_EQ(now, before);
    } else {
        EXPECT_TRUE(o.result) << o.thrown.toStdString();
        const QString rel = QString::fromLatin1(hc.restoredAs).replace(u'@', sandboxNoRoot);
        // A kept name adds exactly one file below the target and changes nothing else.
        auto expected = before;
        expected["/into/" + rel] = "evil";
        EXPECT_EQ(now, expected);
    }
    // A file at /etc/x may already exist; only one written in the last minute counts.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/etc/x")) && QFileInfo(QStringLiteral("/etc/x")).lastModified().secsTo(QDateTime::currentDateTime()) < 60);
    EXPECT_FALSE(QFile::exists(path("x")));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(MalformedTest, ProgressStaysInRangeWithAZeroOrWrongTotal)
{
    // The header's second value runs from zero to INT_MIN while three full 16384-byte chunks are
    // restored, so the bytes done pass any total given; each percentage must still lie in 0..100
    // and the restore must succeed.
    for (std::int32_t total : {0, 1, -5, INT_MIN}) {
        std::vector<int> seen;
        backup.OnProgress = [&](TBackupFile *, const QString &, int pct, bool &) { seen.push_back(pct); };
        ArchiveBuilder b;
        b.header("Backup Orvane", total, 1).text("Stockora.ovd").int32(0).magic();
        for (int i = 0; i < 3; ++i)
            b.packedChunk(textBytes(16384));
        b.int32(0).end();
        ASSERT_TRUE(restore(b.bytes()).result) << total;
        ASSERT_FALSE(seen.empty());
        for (int pct : seen) {
            EXPECT_GE(pct, 0) << total;
            EXPECT_LE(pct, 100) << total;
        }
    }
}

// GetArchiveTitle returns the title read so far even when later bytes are damaged, and reports the
// damage with "Invalid archive type".
TEST_F(MalformedTest, TitleReaderReportsDamage)
{
    struct Case { QByteArray bytes; const char *title; bool error; };
    // In order: a whole archive, a negative title length, a header with no entry after it, and a
    // skipped entry whose chunk length is INT_MIN.
    const Case cases[] = {
        {ArchiveBuilder().header("T", 7, 1).end().bytes(), "T", false},
        {ArchiveBuilder().int32(-1).bytes(), "", true},
        {ArchiveBuilder().header("T", 7, 1).bytes(), "T", true}, // no entry length
        {ArchiveBuilder().header("T", 7, 1).text("FILE:LIST").int32(0).magic().int32(INT_MIN).bytes(), "T", true},
    };
    for (const Case &c : cases) {
        writeFileBytes(path("t.ovk"), c.bytes);
        answered.errors.clear();
        // The title starts as "stale" so the test shows it is overwritten, and set to empty when
        // the title itself cannot be read.
        QStringList ids{"stale"};
        QString title = "stale";
        backup.GetArchiveTitle(path("t.ovk"), &ids, title);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        if (c.error) {
            EXPECT_EQ(answered.errors, std::vector<QString>{QStringLiteral("Invalid archive type")});
        } else {
            EXPECT_TRUE(answered.errors.empty());
        }
    }
    // A missing archive: an empty title and no message.
    QString title = "stale";
    answered.errors.clear();
    // A null id list is accepted.
    backup.GetArchiveTitle(path("none.ovk"), nullptr, title);
    EXPECT_TRUE(title.isEmpty());
    EXPECT_TRUE(answered.errors.empty());
}

} // namespace
