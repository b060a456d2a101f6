/*
 * Writes and reads a volume-split archive: backup expands mask entries into file paths, writes a
 * header of title, total size and file count, then for each file a name record, a packed date and
 * one or more segments of 16384-byte blocks, each deflated as its own zlib stream or stored raw
 * when deflate does not fit it into the block buffer. Restore reads the same records through
 * Reader, which decompresses each file into a temporary file beside its target and renames it over
 * the target only after all its segments, possibly spread over several volumes, were read.
 * Cancellation, progress and errors run through shared members (continueFlag_, errorNumber_, the
 * size counters) and the callback or dialog hooks, and only the first error number recorded is
 * reported at the end. Title reading parses just the header and an optional leading file-ID list.
 */
#include "backup/backup_file.h"

#include "backup/backup_support.h"
#include "backup/page_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

using namespace stockora::backup;

namespace {

// Both the unit source files are read in and the size of the deflate and inflate output buffers;
// restore rejects any chunk larger than this.
constexpr qint64 kBlockSize = 16384;
// A volume stops taking blocks once its position reaches maxSize_ minus this, which leaves room
// for one more raw block record, the zero end marker and the 16-byte NEXT:DISK record; e.g.
// maxSize_ 1,000,000 stops at 983,516.
constexpr qint64 kVolumeReserve = kBlockSize + 100;
// Upper bound on stored names and titles, checked when a name is written and on every length field
// read back.
constexpr std::int32_t kMaxNameLength = 4096;
// Opens every data segment; deCompress throws an invalid-archive error when a segment does not
// start with these four bytes.
const QByteArray kMagic("EC2\0", 4);
// Record name used for the file-ID list in place of a path; GetArchiveTitle looks for it only as
// the first record.
const QByteArray kFileList("FILE:LIST");
// Prefix of the record that ends a volume; three decimal digits naming the next volume follow it,
// twelve bytes in all.
const QByteArray kNextDisk("NEXT:DISK");
const QString kStreamName = QStringLiteral(":STREAM");

// Internal signals: runBackup turns SourceFailed into error 1 and WriteFailed into error 4,
// runRestore turns a ShortRead into an invalid-archive error.
struct ShortRead {};
struct WriteFailed {};
struct SourceFailed {};

// The 32-bit counters wrap as the stored format's counts do.
void addTo(std::int32_t &counter, qint64 n)
{
    // Adding as unsigned keeps the wrap defined: a counter at 2147483647 plus 1 becomes
    // -2147483648 instead of overflowing a signed int.
    counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(n));
}

// Loops over partial reads; a read returning zero or less throws ShortRead, so a truncated archive
// never yields a short buffer.
QByteArray readExact(QIODevice *dev, qint64 n)
{
    QByteArray bytes;
    bytes.resize(n);
    qint64 got = 0;
    while (got < n) {
        const qint64 r = dev->read(bytes.data() + got, n - got);
        if (r <= 0)
            throw ShortRead{};
        got += r;
    }
    return bytes;
}

// Every integer field of the format is little-endian, whatever the host order.
std::int32_t readInt32(QIODevice *dev)
{
    const QByteArray b = readExact(dev, 4);
    return qFromLittleEndian<qint32>(b.constData());
}

// Discards n bytes by reading rather than seeking, so skipped segments of a stream are passed over
// the same way as those of a file.
void skipExact(QIODevice *dev, qint64 n)
{
    char buf[4096];
    while (n > 0) {
        const qint64 r = dev->read(buf, qMin<qint64>(n, sizeof buf));
        if (r <= 0)
            throw ShortRead{};
        n -= r;
    }
}

// Loops over partial writes; a write returning zero or less throws WriteFailed.
void writeAll(QIODevice *dev, const char *p, qint64 n)
{
    while (n > 0) {
        const qint64 w = dev->write(p, n);
        if (w <= 0)
            throw WriteFailed{};
        p += w;
        n -= w;
    }
}

void writeAll(QIODevice *dev, const QByteArray &bytes)
{
    writeAll(dev, bytes.constData(), bytes.size());
}

void writeInt32(QIODevice *dev, std::int32_t v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    writeAll(dev, b, 4);
}

// A failed fstat falls back to the current time, so every written entry still carries a date.
std::int32_t packedDateOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return packDosDate(std::time(nullptr));
    return packDosDate(st.st_mtime);
}

// A failed stat yields 0, which decide then compares against the stored date.
std::int32_t packedDateOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return packDosDate(st.st_mtime);
}

// Access and modification time both become the unpacked date, in whole seconds.
void setPackedDate(int fd, std::int32_t packed)
{
    const std::optional<std::time_t> t = unpackDosDate(packed);
    if (!t)
        return; // a date that is no date leaves the file's own
    const struct timespec times[2] = {{*t, 0}, {*t, 0}};
    ::futimens(fd, times);
}

// Structural faults found while reading past the header all raise number 5.
EBackupError invalidArchive()
{
    return EBackupError(5, TBackupFile::errorText(5));
}

} // namespace

EBackupError::EBackupError(int number, const QString &text)
    : std::runtime_error(text.toStdString()), number_(number)
{
}

TBackupFile::TBackupFile(QObject *parent) : QObject(parent) {}

TBackupFile::~TBackupFile() = default;

QString TBackupFile::Version() const
{
    return QStringLiteral("5.10");
}

// Choosing incremental mode also forces setArchiveFlag_ on; switching back to bmAll leaves it as
// it is.
void TBackupFile::setBackupMode(TBackupMode mode)
{
    backupMode_ = mode;
    if (mode == bmIncremental)
        setArchiveFlag_ = true;
}

// Any number outside 1 to 7 gives an empty string, which MessageError then shows as it is.
QString TBackupFile::errorText(int error)
{
    switch (error) {
    case 1: return QStringLiteral("Cannot read file");
    case 2: return QStringLiteral("Overwriting file failed");
    case 3: return QStringLiteral("Cannot read archive");
    case 4: return QStringLiteral("Cannot write to archive");
    case 5: return QStringLiteral("Invalid archive type");
    case 6: return QStringLiteral("Compression error");
    case 7: return QStringLiteral("Cannot create temporary file to save the file IDs");
    default: return QString();
    }
}

// Exactly one receiver gets the message: OnError if set, else the error dialog seam, else the
// default QMessageBox.
void TBackupFile::MessageError(int error)
{
    const QString text = errorText(error);
    if (OnError)
        OnError(this, error, text);
    else if (errorDialog_)
        errorDialog_(text);
    else
        backupShowErrorDialog(text);
}

// Percentage saved: 100 minus written size as a rounded percent of total size, e.g. 2500 written
// of 10000 gives 25 and a rate of 75; the sign is moved onto the numerator because wrapped
// counters can be negative.
int TBackupFile::CompressionRate() const
{
    if (totalSize_ == 0)
        return 0;
    std::int64_t num = static_cast<std::int64_t>(writtenSize_) * 100;
    std::int64_t den = totalSize_;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return static_cast<int>(100 - roundHalfEven(num, den));
}

// clNone maps to level 0, which zlib stores without compressing; a value outside the enum falls
// back to level 1.
int TBackupFile::zlibLevel() const
{
    switch (compressionLevel_) {
    case clFastest: return 1;
    case clNone: return 0;
    case clDefault: return Z_DEFAULT_COMPRESSION;
    case clMax: return 9;
    }
    return 1;
}

// Runs pending events between blocks so the interface stays live and a Stop() call can take effect
// mid-run; nothing happens without an application object.
void TBackupFile::pumpMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// The handler can only cancel: a false continueOn clears continueFlag_, a true one never sets it
// again.
void TBackupFile::progress(const QString &name, int percent)
{
    if (!OnProgress)
        return;
    bool continueOn = true;
    OnProgress(this, name, percent, continueOn);
    if (!continueOn)
        continueFlag_ = false;
}

// continueOn starts false, so an OnNeedDisk handler that leaves it untouched cancels the run; the
// disk number is cut to 16 bits for the handler.
bool TBackupFile::askForDisk(unsigned number)
{
    bool continueOn = false;
    if (OnNeedDisk) {
        OnNeedDisk(this, static_cast<std::uint16_t>(number), continueOn);
    } else {
        const QString text = QStringLiteral("Please insert disk %1 and click OK to continue.").arg(number);
        continueOn = diskDialog_ ? diskDialog_(text) : backupAskDiskDialog(text);
    }
    if (!continueOn)
        continueFlag_ = false;
    return continueOn;
}

// ---------------------------------------------------------------- collecting

void TBackupFile::collectFiles(const QString &entry, const QString &archiveName, QStringList &out) const
{
    // Linux keeps no archive attribute, so an incremental backup finds nothing.
    if (backupMode_ == bmIncremental)
        return;
    QString path = entry.trimmed();
    // Only a trailing " /s" asks for subfolders: "/s" alone begins many Linux paths.
    const bool recursive = path.endsWith(QStringLiteral(" /s"));
    if (recursive)
        path = path.left(path.size() - 3).trimmed();
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
    const QString mask = path.mid(slash + 1);
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);

    if (recursive) {
        // Symbolic links to folders are not followed, so a loop cannot recurse forever.
        const QStringList subs = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QString &sub : subs) {
            // Each subfolder gets the same mask with " /s" put back, so recursion goes all the way
            // down.
            const QString next = QDir::cleanPath(QFileInfo(dir, sub).absoluteFilePath()) + u'/' + mask;
            collectFiles(next + QStringLiteral(" /s"), archiveName, out);
        }
    }

    const QString archiveFull = QDir::cleanPath(QFileInfo(archiveName).absoluteFilePath());
    auto add = [&](const QString &name) {
        const QString full = QDir::cleanPath(QFileInfo(dir, name).absoluteFilePath()).trimmed();
        // Duplicates and the archive itself are left out, compared both as given and as an
        // absolute path, so an archive written inside a backed-up folder is not packed into
        // itself.
        if (out.contains(full) || full == archiveName || full == archiveFull)
            return;
        out.append(full);
    };
    if (mask.isEmpty())
        return;
    // Without wildcards the mask names one file, taken only if it is a regular file.
    if (!mask.contains(u'*') && !mask.contains(u'?')) {
        if (QFileInfo(dir, mask).isFile())
            add(mask);
        return;
    }
    // Wildcard masks are tried against every regular file, hidden ones included, in name order.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (matchFileMask(mask, name))
            add(name);
    }
}

// -------------------------------------------------------------------- backup

bool TBackupFile::Backup(const QStringList &files, const QString &archiveName)
{
    return runBackup(files, archiveName, nullptr);
}

// A stream is never split into volumes; clearing maxSize_ also removes the limit for later Backup
// calls. Any exception escaping runBackup becomes a false result.
bool TBackupFile::BackupToStream(const QStringList &files, QIODevice *stream)
{
    maxSize_ = 0;
    try {
        return runBackup(files, kStreamName, stream);
    } catch (...) {
        busy_ = false;
        return false;
    }
}

bool TBackupFile::runBackup(const QStringList &files, const QString &archiveName, QIODevice *stream)
{
    errorNumber_ = 0;
    busy_ = true;
    QStringList collected;
    for (const QString &entry : files)
        collectFiles(entry, archiveName, collected);

    continueFlag_ = true;
    progress(QString(), 0);
    totalSize_ = 0;
    processedCount_ = 0;
    currentName_.clear();

    // Records only the first error number; later failures just stop the run.
    auto fail = [this](int error) {
        continueFlag_ = false;
        if (errorNumber_ == 0)
            errorNumber_ = error;
    };

    QByteArray fileIDs;
    bool fileIDsOk = true;
    // First pass: each readable file's size goes into totalSize_ for progress, and with
    // saveFileID_ a line "name TAB packed date = size CRLF" into the ID list. Unreadable files are
    // skipped here but still counted in fileCount_.
    for (const QString &name : collected) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        addTo(totalSize_, file.size());
        if (saveFileID_) {
            const std::optional<QByteArray> stored = encodeArchiveText(name);
            if (!stored)
                fileIDsOk = false;
            else
                fileIDs += *stored + '\t' + QByteArray::number(packedDateOf(file.handle())) + '='
                    + QByteArray::number(file.size()) + "\r\n";
        }
    }
    // Counts every collected name, readable or not, and never the ID list.
    fileCount_ = static_cast<std::int32_t>(collected.size());

    QTemporaryFile fileIDFile(QDir::tempPath() + QStringLiteral("/FIDXXXXXX.tmp"));
    bool withFileIDs = false;
    if (saveFileID_) {
        // Any failure building or writing the ID list is error 7 and cancels before the archive is
        // opened.
        if (!fileIDsOk || !fileIDFile.open() || fileIDFile.write(fileIDs) != fileIDs.size() || !fileIDFile.flush()) {
            fail(7);
        } else {
            fileIDFile.close();
            // Put first so GetArchiveTitle finds it right after the header; withFileIDs marks
            // index 0 as the list.
            collected.prepend(fileIDFile.fileName());
            addTo(totalSize_, fileIDs.size());
            withFileIDs = true;
        }
    }

    // A failure before this point leaves an existing archive of that name alone.
    unsigned volume = 1;
    QFile archiveFile;
    QIODevice *out = nullptr;
    if (continueFlag_) {
        if (stream) {
            out = stream;
        } else {
            archiveFile.setFileName(archiveName);
            if (archiveFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out = &archiveFile;
            else
                fail(4);
        }
    }
    if (out) {
        try {
            // A title that cannot be encoded is stored as UTF-8. Header layout: title length,
            // title bytes, total size, file count.
            const QByteArray title = encodeArchiveText(backupTitle_).value_or(backupTitle_.toUtf8());
            writeInt32(out, static_cast<std::int32_t>(title.size()));
            writeAll(out, title);
            writeInt32(out, totalSize_);
            writeInt32(out, fileCount_);
        } catch (const WriteFailed &) {
            fail(4);
        }
    }
    // doneSize_ counts source bytes read and writtenSize_ archive bytes produced; CompressionRate
    // relates the latter to totalSize_.
    doneSize_ = 0;
    writtenSize_ = 0;

    QByteArray block(kBlockSize, Qt::Uninitialized);
    QByteArray packed(kBlockSize, Qt::Uninitialized);
    const int level = zlibLevel();

    // One data segment of the current file; a full volume ends it and asks for the next.
    auto writeSegment = [&](QFile &source, PageReadAhead &readAhead, qint64 &remaining) {
        writeAll(out, kMagic);
        addTo(writtenSize_, 4);
        while (remaining > 0 && continueFlag_) {
            // Checked only for file output with a limit, before each block, so a volume passes the
            // threshold by at most one block record.
            if (!stream && maxSize_ != 0 && out->pos() >= static_cast<qint64>(maxSize_) - kVolumeReserve)
                break;
            const qint64 want = qMin(remaining, kBlockSize);
            readAhead.before(source.pos());
            qint64 n = 0;
            while (n < want) {
                const qint64 r = source.read(block.data() + n, want - n);
                // A source that ends before its size was reached, such as a file that shrank,
                // throws SourceFailed and becomes error 1.
                if (r <= 0)
                    throw SourceFailed{};
                n += r;
            }
            remaining -= n;
            addTo(doneSize_, n);

            // A fresh stream per block lets restore inflate each chunk on its own.
            z_stream zs{};
            if (deflateInit(&zs, level) != Z_OK) {
                fail(6);
                break;
            }
            zs.next_in = reinterpret_cast<Bytef *>(block.data());
            zs.avail_in = static_cast<uInt>(n);
            zs.next_out = reinterpret_cast<Bytef *>(packed.data());
            zs.avail_out = static_cast<uInt>(kBlockSize);
            // With Z_FINISH and an output buffer as large as the input block, Z_STREAM_END means
            // the deflated form fitted; Z_OK or Z_BUF_ERROR means it ran out of room.
            const int rc = deflate(&zs, Z_FINISH);
            const qint64 packedSize = static_cast<qint64>(zs.total_out);
            deflateEnd(&zs);
            if (rc == Z_STREAM_END) {
                // The sign of the length tells the kinds apart: positive is deflated, negative
                // raw, e.g. a raw full block is stored as -16384.
                writeInt32(out, static_cast<std::int32_t>(packedSize));
                writeAll(out, packed.constData(), packedSize);
                addTo(writtenSize_, packedSize + 4);
            } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
                // The deflated form does not fit: the block goes in raw.
                writeInt32(out, static_cast<std::int32_t>(-n));
                writeAll(out, block.constData(), n);
                addTo(writtenSize_, n + 4);
            } else {
                fail(6);
                break;
            }
            pumpMessages();
            progress(currentName_, progressPercent(doneSize_, totalSize_));
        }
        // A zero length ends the segment, both at the end of a file and at a volume break.
        writeInt32(out, 0);

        // Data left while still running means the volume filled up: a NEXT:DISK record with the
        // digits closes it, and its length of 12 holds only if volumeDigits gives three
        // characters, as nextDisk demands.
        if (remaining > 0 && continueFlag_) {
            ++volume;
            const QString digits = volumeDigits(volume);
            writeInt32(out, 12);
            writeAll(out, kNextDisk + digits.toLatin1());
            if (!archiveFile.flush())
                throw WriteFailed{};
            archiveFile.close();
            // Left null if the user refuses the disk; continueFlag_ is then false, so the loops
            // end and no end marker is written.
            out = nullptr;
            if (askForDisk(volume)) {
                // The next volume is the archive name with its extension replaced by the digits.
                archiveFile.setFileName(changeFileExt(archiveName, u'.' + digits));
                if (!archiveFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw WriteFailed{};
                out = &archiveFile;
            }
        }
    };

    for (qsizetype i = 0; i < collected.size() && continueFlag_; ++i) {
        const QString &name = collected[i];
        // Files gone since the sizing pass are skipped without an error.
        if (!QFileInfo::exists(name))
            continue;
        const bool isFileIDs = withFileIDs && i == 0;
        currentName_ = name.trimmed();
        try {
            QByteArray stored = kFileList;
            if (!isFileIDs) {
                const std::optional<QByteArray> encoded = encodeArchiveText(currentName_);
                // A name that cannot be encoded or is too long is error 1 and, like every failure,
                // stops the whole backup.
                if (!encoded || encoded->size() > kMaxNameLength)
                    throw SourceFailed{}; // a name the archive cannot hold
                stored = *encoded;
            }
            writeInt32(out, static_cast<std::int32_t>(stored.size()));
            writeAll(out, stored);
            QFile source(name);
            if (!source.open(QIODevice::ReadOnly))
                throw SourceFailed{};
            writeInt32(out, packedDateOf(source.handle()));
            qint64 remaining = source.size();
            PageReadAhead readAhead(source.handle(), remaining);
            // do-while so an empty file still gets one segment: the magic and a zero length.
            do {
                writeSegment(source, readAhead, remaining);
            } while (remaining > 0 && continueFlag_);
            if (!isFileIDs)
                ++processedCount_;
            // Clearing the archive attribute has no Linux counterpart.
        } catch (const SourceFailed &) {
            fail(1);
        } catch (const WriteFailed &) {
            fail(4);
        }
    }

    bool result = false;
    // The final zero length marks the end of the archive; it is written only when the run
    // completed, so a cancelled archive lacks it.
    if (continueFlag_ && out) {
        try {
            writeInt32(out, 0);
            if (!stream && !archiveFile.flush())
                throw WriteFailed{};
            result = true;
        } catch (const WriteFailed &) {
            fail(4);
        }
    }
    // Closes whichever volume is open even after a failure; a flush failure here only matters when
    // success was about to be reported.
    if (!stream && archiveFile.isOpen()) {
        if (!archiveFile.flush() && result) {
            result = false;
            fail(4);
        }
        archiveFile.close();
    }
    progress(QString(), 100);
    busy_ = false;
    if (errorNumber_ != 0)
        MessageError(errorNumber_);
    return result;
}

// ------------------------------------------------------------------- restore

struct TBackupFile::Reader {
    // The owner whose flags, counters, modes and callbacks the reader updates and consults.
    TBackupFile &self;
    QString archiveName;
    QString folder;
    // The volume being read when restoring from files; unused for streams.
    QFile volumeFile;
    // The device records are read from, the stream or volumeFile; null between volumes.
    QIODevice *source = nullptr;

    // The file being restored: written to a temporary file beside its target,
    // renamed over the target only when all its parts were read.
    std::unique_ptr<QTemporaryFile> temp;
    QString target;
    // Reapplied after each part, so writes of later parts do not leave the file with the restore
    // time.
    std::int32_t storedDate = 0;

    Reader(TBackupFile &owner, const QString &name) : self(owner), archiveName(name) {}

    void fail(int error)
    {
        self.continueFlag_ = false;
        if (self.errorNumber_ == 0)
            self.errorNumber_ = error;
    }

    // Reads one segment: the magic, then chunks until a zero length. A null into skips the data;
    // intoFile says whether the bytes count toward progress, which the file-ID buffer does not.
    void deCompress(QIODevice *into, bool intoFile)
    {
        if (readExact(source, 4) != kMagic)
            throw invalidArchive();
        QByteArray raw;
        QByteArray plain(kBlockSize, Qt::Uninitialized);
        do {
            const std::int32_t s = readInt32(source);
            qint64 produced = 0;
            if (s != 0) {
                // Widened before negating, so the most negative 32-bit length cannot overflow.
                const qint64 size = s < 0 ? -static_cast<qint64>(s) : static_cast<qint64>(s);
                // The writer never produces a chunk above the block size, and the check bounds the
                // raw read.
                if (size > kBlockSize)
                    throw invalidArchive();
                if (into) {
                    raw = readExact(source, size);
                    bool ok = true;
                    const char *data = raw.constData();
                    if (s > 0) {
                        z_stream zs{};
                        if (inflateInit(&zs) != Z_OK) {
                            ok = false;
                        } else {
                            zs.next_in = reinterpret_cast<Bytef *>(raw.data());
                            zs.avail_in = static_cast<uInt>(size);
                            zs.next_out = reinterpret_cast<Bytef *>(plain.data());
                            zs.avail_out = static_cast<uInt>(kBlockSize);
                            const int rc = inflate(&zs, Z_FINISH);
                            // One chunk is one whole stream: it must end and use all its bytes.
                            ok = rc == Z_STREAM_END && zs.avail_in == 0;
                            produced = kBlockSize - zs.avail_out;
                            inflateEnd(&zs);
                        }
                        data = plain.constData();
                    } else {
                        produced = size;
                    }
                    // A chunk that fails to inflate or to write writes nothing and records an
                    // error; the loop then stops at its next check.
                    if (!ok) {
                        produced = 0;
                        fail(6);
                    } else {
                        try {
                            writeAll(into, data, produced);
                        } catch (const WriteFailed &) {
                            produced = 0;
                            fail(1);
                        }
                    }
                } else {
                    skipExact(source, size);
                }
            }
            self.pumpMessages();
            if (into && intoFile) {
                addTo(self.doneSize_, produced);
                self.progress(self.currentName_, progressPercent(self.doneSize_, self.totalSize_));
            }
            // Checked after progress so the zero length also ends a skipped segment.
            if (s == 0)
                break;
        } while (self.continueFlag_);
    }

    bool beginFile(const QString &path, std::int32_t date)
    {
        const QFileInfo info(path);
        // Created in the target's own folder so the later rename stays on one filesystem.
        auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.restore-XXXXXX"));
        if (!file->open())
            return false;
        // The restored file keeps the replaced file's permissions, or gets the usual ones.
        struct stat st {};
        mode_t mode;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so it is set and immediately restored.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(file->handle(), mode);
        temp = std::move(file);
        target = path;
        storedDate = date;
        return true;
    }

    // Runs after every part of the file: OnFileRestored gets a copy of the target name and the
    // temporary file, which is then flushed and dated.
    void finishPart()
    {
        QString name = target;
        if (self.OnFileRestored)
            self.OnFileRestored(&self, name, temp.get());
        if (!temp->flush()) {
            fail(1);
            return;
        }
        setPackedDate(temp->handle(), storedDate);
    }

    void commit()
    {
        if (!temp)
            return;
        // Data is synced before the rename, so the target is never replaced by a partly written
        // file.
        bool ok = temp->flush() && ::fsync(temp->handle()) == 0;
        // The next open of the file reads it into the page cache itself.
        if (ok)
            dropSyncedPages(temp->handle());
        if (ok)
            ok = ::rename(QFile::encodeName(temp->fileName()).constData(), QFile::encodeName(target).constData()) == 0;
        // Auto-removal is switched off only after a successful rename; otherwise reset deletes the
        // temporary file.
        if (ok)
            temp->setAutoRemove(false);
        temp.reset();
        if (!ok)
            fail(1);
    }

    // Compares packed date values directly; a missing file counts as date 0.
    bool decide(const QString &path, std::int32_t date) const
    {
        const bool exists = QFileInfo::exists(path);
        const std::int32_t existing = exists ? packedDateOf(path) : 0;
        switch (self.restoreMode_) {
        case rmAll: return true;
        case rmNoOverwrite: return !exists;
        case rmNewer: return !exists || existing < date;
        case rmExisting: return exists;
        case rmExistingNewer: return exists && existing < date;
        }
        return true;
    }

    void fileEntry(const QByteArray &storedName)
    {
        const std::int32_t date = readInt32(source);
        bool restoreThis = false;
        QString path;
        // The ID list is never restored: restoreThis stays false and its segment is skipped.
        if (storedName == kFileList) {
            path = folder + QString::fromLatin1(kFileList);
            self.currentName_ = path;
        } else {
            const std::optional<QString> name = decodeArchiveText(storedName);
            const std::optional<QString> checked =
                name ? restoreTargetPath(*name, folder, self.restoreFullPath_) : std::nullopt;
            if (!checked) {
                // A name that would leave the folder, or none at all: nothing is written.
                fail(1);
                return;
            }
            path = *checked;
            self.currentName_ = path;
            restoreThis = decide(path, date);
            // The handler may change both the path and the decision; decide's answer is only its
            // starting point.
            if (self.OnRestoreFile)
                self.OnRestoreFile(&self, path, date, restoreThis);
        }
        if (!restoreThis) {
            // Skipping consumes the segment so the next record lines up; parts on later volumes
            // are skipped in nextDisk because temp is empty.
            deCompress(nullptr, false);
            return;
        }
        const QString dir = QFileInfo(path).absolutePath();
        QDir().mkpath(dir);
        // mkpath's result is not used: the folder check after it decides.
        if (!QFileInfo(dir).isDir() || !beginFile(path, date)) {
            fail(1);
            return;
        }
        deCompress(temp.get(), true);
        // Counted once the first part is read, before the file is committed.
        ++self.processedCount_;
        if (self.continueFlag_)
            finishPart();
    }

    void nextDisk(const QByteArray &name)
    {
        const QByteArray digits = name.mid(kNextDisk.size());
        // Exactly three digits must follow, the form runBackup writes.
        if (name.size() != kNextDisk.size() + 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw invalidArchive();
        if (source == &volumeFile)
            volumeFile.close();
        source = nullptr;
        // The digits become the disk number shown to the user, e.g. "002" gives 2.
        const unsigned number = digits.toUInt();
        QString volumeName;
        // Asks again until the volume file exists; a refusal clears continueFlag_ and ends the
        // loop.
        do {
            self.askForDisk(number);
            volumeName = changeFileExt(archiveName, u'.' + QString::fromLatin1(digits));
        } while (!QFileInfo::exists(volumeName) && self.continueFlag_);
        // Cancelled: source stays null and run's loop exits on the cleared flag.
        if (!self.continueFlag_)
            return;
        volumeFile.setFileName(volumeName);
        if (!volumeFile.open(QIODevice::ReadOnly))
            throw EBackupError(3, TBackupFile::errorText(3));
        source = &volumeFile;
        // The segment after the break belongs to the file in hand; it continues into temp or is
        // skipped as before.
        if (temp) {
            deCompress(temp.get(), true);
            if (self.continueFlag_)
                finishPart();
        } else {
            deCompress(nullptr, false);
        }
    }

    // The title is read and discarded; the totals feed progress. A short header becomes error 3
    // here, while truncation later on becomes error 5.
    void readHeader()
    {
        try {
            const std::int32_t titleLength = readInt32(source);
            if (titleLength < 0 || titleLength > kMaxNameLength)
                throw EBackupError(3, TBackupFile::errorText(3));
            readExact(source, titleLength);
            self.totalSize_ = readInt32(source);
            self.fileCount_ = readInt32(source);
        } catch (const ShortRead &) {
            throw EBackupError(3, TBackupFile::errorText(3));
        }
    }

    // Each record is the end marker, a volume break or a file; commit comes before each new file
    // and at the end, so a file is renamed only once the record after all its parts was reached.
    void run()
    {
        std::int32_t length = -1;
        while (length != 0 && self.continueFlag_) {
            length = readInt32(source);
            if (length < 0 || length > kMaxNameLength)
                throw invalidArchive();
            if (length == 0) {
                commit();
                break;
            }
            const QByteArray name = readExact(source, length);
            if (name.startsWith(kNextDisk)) {
                nextDisk(name);
            } else {
                commit();
                if (self.continueFlag_)
                    fileEntry(name);
            }
        }
    }
};

// Unlike the stream variant, EBackupError propagates to the caller.
bool TBackupFile::Restore(const QString &archiveName, const QString &targetFolder)
{
    return runRestore(archiveName, targetFolder, nullptr);
}

// Every exception becomes a false result.
bool TBackupFile::RestoreFromStream(QIODevice *stream, const QString &targetFolder)
{
    try {
        return runRestore(kStreamName, targetFolder, stream);
    } catch (...) {
        return false;
    }
}

bool TBackupFile::runRestore(const QString &archiveName, const QString &targetFolder, QIODevice *stream)
{
    QString folder = targetFolder;
    // A trailing slash lets names be appended to the folder directly; an empty folder stays empty.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    errorNumber_ = 0;
    processedCount_ = 0;
    continueFlag_ = true;
    Reader reader(*this, archiveName);
    reader.folder = folder;
    if (stream) {
        reader.source = stream;
    } else {
        // A missing archive returns false with no error reported.
        if (!QFileInfo::exists(archiveName))
            return false;
        reader.volumeFile.setFileName(archiveName);
    }
    busy_ = true;
    try {
        if (!stream) {
            if (!reader.volumeFile.open(QIODevice::ReadOnly))
                throw EBackupError(3, errorText(3));
            reader.source = &reader.volumeFile;
        }
        reader.readHeader();
        doneSize_ = 0;
        reader.run();
    } catch (const ShortRead &) {
        // Truncated: the file in hand is dropped with its temporary file.
        busy_ = false;
        throw invalidArchive();
    } catch (...) {
        busy_ = false;
        throw;
    }
    // Deletes a temporary file left uncommitted by a cancel or error, since its auto-removal is
    // still on.
    reader.temp.reset();
    reader.volumeFile.close();
    // Success needs both no recorded error and no cancellation.
    const bool result = errorNumber_ == 0 && continueFlag_;
    progress(QString(), 100);
    busy_ = false;
    if (errorNumber_ != 0)
        MessageError(errorNumber_);
    return result;
}

// --------------------------------------------------------------------- title

void TBackupFile::GetArchiveTitle(const QString &archiveName, QStringList *fileIDs, QString &title)
{
    title.clear();
    totalSize_ = 0;
    fileCount_ = 0;
    processedCount_ = 0;
    // A missing archive returns silently with everything cleared.
    if (!QFileInfo::exists(archiveName))
        return;
    QFile file(archiveName);
    if (!file.open(QIODevice::ReadOnly)) {
        errorNumber_ = 3;
        MessageError(3);
        return;
    }
    runGetArchiveTitle(&file, fileIDs, title);
}

void TBackupFile::GetArchiveTitleFromStream(QIODevice *stream, QStringList *fileIDs, QString &title)
{
    title.clear();
    totalSize_ = 0;
    fileCount_ = 0;
    processedCount_ = 0;
    runGetArchiveTitle(stream, fileIDs, title);
    // Error 5 clears a title that may already have been decoded; the file variant keeps it.
    if (errorNumber_ == 5)
        title.clear();
}

void TBackupFile::runGetArchiveTitle(QIODevice *source, QStringList *fileIDs, QString &title)
{
    errorNumber_ = 0;
    continueFlag_ = true;
    try {
        const std::int32_t titleLength = readInt32(source);
        if (titleLength < 0 || titleLength > kMaxNameLength)
            throw ShortRead{};
        const std::optional<QString> decoded = decodeArchiveText(readExact(source, titleLength));
        if (!decoded)
            throw ShortRead{};
        title = *decoded;
        totalSize_ = readInt32(source);
        fileCount_ = readInt32(source);
        const std::int32_t length = readInt32(source);
        // Only the first record is checked; without a FILE:LIST record there or with fileIDs null
        // the list is left untouched.
        if (length > 0 && fileIDs) {
            if (length > kMaxNameLength)
                throw ShortRead{};
            if (readExact(source, length) == kFileList) {
                readInt32(source); // its date
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                // A reader with no archive name is enough here, because the list lies in the first
                // volume.
                Reader reader(*this, QString());
                reader.source = source;
                reader.deCompress(&buffer, false);
                // A failed chunk inside the list clears continueFlag_ and is turned into the same
                // error 5.
                if (!continueFlag_)
                    throw ShortRead{};
                const std::optional<QString> text = decodeArchiveText(buffer.data());
                if (!text)
                    throw ShortRead{};
                QString all = *text;
                // CRLF and lone CR both become LF and the empty tail after the last line break is
                // dropped, e.g. "a\r\nb\r\n" gives ["a", "b"].
                all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                all.replace(u'\r', u'\n');
                QStringList lines = all.split(u'\n');
                if (!lines.isEmpty() && lines.last().isEmpty())
                    lines.removeLast();
                *fileIDs = lines;
            }
        }
    } catch (...) {
        // Any failure, including a reader error already recorded, ends up as error 5.
        errorNumber_ = 5;
        MessageError(5);
    }
}
