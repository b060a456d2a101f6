/*
 * parseArchive moves a ByteCursor through the header, then through name, date and segment records
 * until a zero name length. When it meets a volume-change record it swaps the cursor for the next
 * volume file and adds a new segment to the last entry. ArchiveBuilder writes the same
 * little-endian records in the same order, so tests can build archives byte for byte. ArchiveTest
 * gives every test a fresh temporary folder and a TBackupFile whose error and disk dialogs record
 * their texts in Answered.
 */
#pragma once

// Helpers shared by the archive tests: a reader of the archive bytes written
// here from the format table alone (not through TBackupFile), a builder of
// hand-made archives, and a fixture with a component whose dialogs are answered.

#include "backup/backup_file.h"
#include "temp_dir.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace archive_test {

inline QByteArray readFileBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives empty bytes, which parseArchive reports as "no header".
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failed ASSERT returns only from this helper; the calling test still runs its next line.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray randomBytes(qsizetype n, unsigned seed = 7)
{
    // With a fixed seed the bytes are the same on every run, because mt19937's output is fixed by
    // the standard.
    std::mt19937 gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = static_cast<char>(gen() & 0xFF);
    return b;
}

// Compressible but not trivial: text-like lines with numbers.
inline QByteArray textBytes(qsizetype n)
{
    QByteArray b;
    int i = 0;
    while (b.size() < n)
        b += "line " + QByteArray::number(i++) + " of the stock table\n";
    b.truncate(n);
    return b;
}

// ---- independent parser

struct ParsedChunk {
    std::int32_t count = 0;  // as stored: > 0 zlib stream, < 0 raw
    QByteArray plain;        // the block after inflating (or raw)
};

struct ParsedSegment {
    int volume = 1;
    qint64 offset = 0; // of the magic within its volume
    std::vector<ParsedChunk> chunks;
};

struct ParsedEntry {
    QByteArray name;
    std::int32_t date = 0;
    std::vector<ParsedSegment> segments;
    // Joins the chunks of all segments, so an entry split across volumes reads back as one file.
    QByteArray data() const
    {
        QByteArray all;
        for (const auto &s : segments)
            for (const auto &c : s.chunks)
                all += c.plain;
        return all;
    }
};

struct ParsedArchive {
    QByteArray title;
    std::int32_t totalSize = 0;
    std::int32_t fileCount = 0;
    std::vector<ParsedEntry> entries;
    std::vector<QByteArray> volumeChanges;
    bool endMark = false;
    std::string error; // empty when the bytes follow the format
};

class ByteCursor {
public:
    explicit ByteCursor(QByteArray b) : bytes_(std::move(b)) {}
    // Callers check has() before each int32() or take(); neither of those checks the length
    // itself.
    bool has(qint64 n) const { return pos_ + n <= bytes_.size(); }
    // Little-endian: the bytes 01 00 00 00 give 1, and FF FF FF FF give -1.
    std::int32_t int32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
        pos_ += 4;
        return static_cast<std::int32_t>(v);
    }
    QByteArray take(qint64 n)
    {
        QByteArray r = bytes_.mid(pos_, n);
        pos_ += n;
        return r;
    }
    qint64 pos() const { return pos_; }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    QByteArray bytes_;
    qint64 pos_ = 0;
};

// The output has room for exactly one 16384-byte block. A stream that inflates to more makes
// uncompress return Z_BUF_ERROR, so ok is false.
inline QByteArray inflateWhole(const QByteArray &stream, bool &ok)
{
    QByteArray out(16384, Qt::Uninitialized);
    uLongf outLen = static_cast<uLongf>(out.size());
    const int rc = uncompress(reinterpret_cast<Bytef *>(out.data()), &outLen,
                              reinterpret_cast<const Bytef *>(stream.constData()), static_cast<uLong>(stream.size()));
    ok = rc == Z_OK;
    out.truncate(static_cast<qsizetype>(outLen));
    return out;
}

// Volumes: archive.ovk, then the name with its extension replaced by .002, .003, ...
inline QString volumePath(const QString &first, int volume)
{
    if (volume == 1)
        return first;
    const qsizetype dot = first.lastIndexOf(u'.');
    const QString digits = QString::number(volume).rightJustified(3, u'0');
    // "dir/backup.ovk" with volume 2 gives "dir/backup.002". A dot counts only after the last
    // slash, so "a.b/backup" gives "a.b/backup.002".
    return (dot > first.lastIndexOf(u'/') ? first.left(dot) : first) + u'.' + digits;
}

inline ParsedArchive parseArchive(const QString &firstVolume)
{
    ParsedArchive a;
    int volume = 1;
    ByteCursor c(readFileBytes(firstVolume));
    // Records the reason together with the volume and cursor offset. Callers join it with the
    // comma operator to return false or the partial archive.
    auto fail = [&](const std::string &why) { a.error = why + " (volume " + std::to_string(volume) + ", offset " + std::to_string(c.pos()) + ")"; };

    // A segment is the magic followed by chunks, each with a signed count in front, and ends at a
    // zero count. A positive count is the length of a zlib stream; a negative one is the length of
    // raw bytes.
    auto segment = [&](ParsedEntry &e) -> bool {
        ParsedSegment s;
        s.volume = volume;
        s.offset = c.pos();
        if (!c.has(4) || c.take(4) != QByteArray("EC2\0", 4))
            return fail("no magic"), false;
        for (;;) {
            if (!c.has(4))
                return fail("segment cut"), false;
            const std::int32_t n = c.int32();
            if (n == 0)
                break;
            // Negating in 64 bits keeps even the lowest int32 positive; -16384 means 16384 raw
            // bytes.
            const qint64 len = n < 0 ? -static_cast<qint64>(n) : n;
            // No stored chunk may be longer than one block of 16384 bytes.
            if (len > 16384 || !c.has(len))
                return fail("bad chunk"), false;
            ParsedChunk chunk;
            chunk.count = n;
            const QByteArray bytes = c.take(len);
            if (n > 0) {
                bool ok = false;
                chunk.plain = inflateWhole(bytes, ok);
                if (!ok)
                    return fail("chunk does not inflate"), false;
            } else {
                chunk.plain = bytes;
            }
            s.chunks.push_back(chunk);
        }
        // A segment is added only after its terminating zero count has been read.
        e.segments.push_back(s);
        return true;
    };

    if (!c.has(4))
        return fail("no header"), a;
    const std::int32_t titleLen = c.int32();
    // titleLen + 8 covers the title and the total-size and file-count fields after it.
    if (titleLen < 0 || !c.has(titleLen + 8))
        return fail("bad header"), a;
    a.title = c.take(titleLen);
    a.totalSize = c.int32();
    a.fileCount = c.int32();
    for (;;) {
        if (!c.has(4))
            return fail("no end mark"), a;
        const std::int32_t n = c.int32();
        // A zero name length ends the archive, and it must be the last byte of the last volume.
        if (n == 0) {
            a.endMark = true;
            if (!c.atEnd())
                fail("bytes after the end mark");
            return a;
        }
        if (n < 0 || !c.has(n))
            return fail("bad name"), a;
        const QByteArray name = c.take(n);
        // A volume change is a 12-byte name: "NEXT:DISK" and three digits. It must come after at
        // least one entry and be the last thing in its volume.
        if (name.startsWith("NEXT:DISK")) {
            if (n != 12 || a.entries.empty())
                return fail("bad volume change"), a;
            a.volumeChanges.push_back(name);
            if (!c.atEnd())
                return fail("bytes after a volume change"), a;
            ++volume;
            // "NEXT:DISK002" read from volume 1 gives 2, which must equal the volume just counted
            // up.
            if (name.mid(9).toInt() != volume)
                return fail("volume number out of order"), a;
            // The next volume has no header and starts with a segment that continues the last
            // entry.
            c = ByteCursor(readFileBytes(volumePath(firstVolume, volume)));
            if (!segment(a.entries.back()))
                return a;
            continue;
        }
        ParsedEntry e;
        e.name = name;
        if (!c.has(4))
            return fail("no date"), a;
        e.date = c.int32();
        if (!segment(e))
            return a;
        a.entries.push_back(e);
    }
}

// ---- hand-made archives

class ArchiveBuilder {
public:
    // Writes the value little-endian, the reverse of ByteCursor::int32. Each call returns the
    // builder so calls can be chained.
    ArchiveBuilder &int32(std::int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_ += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    ArchiveBuilder &raw(const QByteArray &b)
    {
        bytes_ += b;
        return *this;
    }
    // A length-prefixed byte string, the form used for the title and for entry names.
    ArchiveBuilder &text(const QByteArray &t) { return int32(static_cast<std::int32_t>(t.size())).raw(t); }
    ArchiveBuilder &header(const QByteArray &title = "Backup Orvane", std::int32_t total = 0, std::int32_t count = 1)
    {
        return text(title).int32(total).int32(count);
    }
    ArchiveBuilder &magic() { return raw(QByteArray("EC2\0", 4)); }
    // Compresses at zlib level 1 and stores the stream length as a positive count.
    ArchiveBuilder &packedChunk(const QByteArray &plain)
    {
        QByteArray out(static_cast<qsizetype>(compressBound(static_cast<uLong>(plain.size()))), Qt::Uninitialized);
        uLongf len = static_cast<uLongf>(out.size());
        compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(plain.constData()),
                  static_cast<uLong>(plain.size()), 1);
        out.truncate(static_cast<qsizetype>(len));
        return int32(static_cast<std::int32_t>(out.size())).raw(out);
    }
    ArchiveBuilder &rawChunk(const QByteArray &plain)
    {
        // A negative count marks the bytes as raw.
        return int32(-static_cast<std::int32_t>(plain.size())).raw(plain);
    }
    // A whole file entry with its data in one packed chunk.
    ArchiveBuilder &file(const QByteArray &name, const QByteArray &data, std::int32_t date = 0x5A8F6000)
    {
        // Name, date, magic, then one chunk and a zero count. Empty data gives a segment with no
        // chunks at all.
        text(name).int32(date).magic();
        if (!data.isEmpty())
            packedChunk(data);
        return int32(0);
    }
    // A zero name length, the end mark that parseArchive expects.
    ArchiveBuilder &end() { return int32(0); }
    QByteArray bytes() const { return bytes_; }
    qsizetype size() const { return bytes_.size(); }

private:
    QByteArray bytes_;
};

// ---- fixture

struct Answered {
    std::vector<QString> errors;    // texts shown in the error dialog
    std::vector<QString> diskAsks;  // texts of the disk dialog
    // What the recording disk dialog answers; false declines a request for another disk.
    bool diskAnswer = false;
};

class ArchiveTest : public ::testing::Test {
protected:
    // A fixed title lets the tests compare the parsed title, and both dialogs only record their
    // texts.
    void SetUp() override
    {
        backup.setBackupTitle(QStringLiteral("Backup Orvane"));
        backup.setErrorDialog([this](const QString &t) { answered.errors.push_back(t); });
        backup.setDiskDialog([this](const QString &t) {
            answered.diskAsks.push_back(t);
            return answered.diskAnswer;
        });
    }

    QString path(const std::string &name) const { return QString::fromStdString(dir.file(name)); }
    // Creates the subfolder and any missing parents under the temporary folder, then returns its
    // path.
    QString folder(const std::string &name) const
    {
        std::filesystem::create_directories(dir.path() / name);
        return QString::fromStdString((dir.path() / name).string());
    }

    // Declared before backup, so the folder is created before the component and removed after it.
    stockora::test::TempDir dir;
    TBackupFile backup;
    Answered answered;
};

} // namespace archive_test
