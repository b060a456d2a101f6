// Feeds arbitrary bytes to the archive reader. Whatever the bytes, the reader
// must not crash, must write nothing outside its target folder, must leave no
// temporary file behind and must keep its progress within 0..100.

#include "backup/backup_file.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Made once in LLVMFuzzerInitialize and shared by every input; each input reuses the same folder
// paths inside it.
QTemporaryDir *sandbox = nullptr;

// Aborts rather than returning, so the fuzzer counts the current input as a crash and keeps it.
[[noreturn]] void broken(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "archive reader: %s %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

// Each pass starts from an emptied target folder that holds one file with 12 known bytes, so a
// later check can tell whether a failed restore replaced it.
void resetTarget(const QString &into)
{
    QDir(into).removeRecursively();
    QDir().mkpath(into);
    QFile f(into + QStringLiteral("/Stockora.ovd"));
    if (!f.open(QIODevice::WriteOnly) || f.write("old database") != 12)
        broken("cannot prepare", into);
}

// Walks every entry under the sandbox, hidden and system ones included. Only the archive, the
// target folder and what lies inside it may exist, and a name starting with ".restore-" anywhere
// means a temporary file was left behind.
void checkSandbox(const QString &root, const QString &into, const QString &archive)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p != archive && p != into && !p.startsWith(into + u'/'))
            broken("wrote outside the target folder:", p);
        if (it.fileName().startsWith(QStringLiteral(".restore-")))
            broken("left a temporary file:", p);
    }
}

// A file that cannot be opened reads as "(missing)", which differs from the old contents.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sandbox = new QTemporaryDir();
    if (!sandbox->isValid())
        broken("no temporary folder");
    return 0;
}

// Writes the input as an archive file, restores it twice (without and with full paths), then reads
// its title from an in-memory buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString root = sandbox->path();
    const QString into = root + QStringLiteral("/into");

    const QString archive = root + QStringLiteral("/archive.ovk");
    const QString existing = into + QStringLiteral("/Stockora.ovd");
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            broken("cannot write the archive");
    }

    for (bool fullPath : {false, true}) {
        resetTarget(into);
        TBackupFile reader;
        reader.setRestoreFullPath(fullPath);
        QStringList shown;
        reader.setErrorDialog([&](const QString &text) { shown << text; });
        reader.setDiskDialog([](const QString &) { return false; });
        bool cancelled = false;
        int asked = 0;
        // The first request gets go = true (asked becomes 1); the second gets false and marks the
        // restore as cancelled by the user.
        reader.OnNeedDisk = [&](TBackupFile *, std::uint16_t, bool &go) {
            go = ++asked < 2;
            cancelled = !go;
        };
        reader.OnProgress = [](TBackupFile *, const QString &, int percent, bool &) {
            if (percent < 0 || percent > 100)
                broken("progress out of range");
        };
        // No further volume ever comes here, so a part that was read whole is a whole file.
        QList<QByteArray> wholeData;
        // For the file being replaced, the whole stream is copied and its position is put back, so
        // the reader carries on exactly where it was.
        reader.OnFileRestored = [&](TBackupFile *, QString &name, QIODevice *stream) {
            if (name != existing)
                return;
            const qint64 end = stream->pos();
            stream->seek(0);
            wholeData << stream->readAll();
            stream->seek(end);
        };
        bool ok = false;
        QString thrown;
        try {
            ok = reader.Restore(archive, into);
        } catch (const EBackupError &e) {
            thrown = QString::fromStdString(e.what());
            // Only errorText(3) and errorText(5) may leave Restore as exceptions; any other text
            // counts as a fault.
            if (thrown != TBackupFile::errorText(3) && thrown != TBackupFile::errorText(5))
                broken("unexpected exception", thrown);
        }
        if (reader.Busy())
            broken("still busy");
        if (ok && (reader.errorNumber() != 0 || !shown.isEmpty()))
            broken("success with an error");
        // A failure must be explained by one of these: an exception, a single dialog message or a
        // cancellation.
        if (!ok && thrown.isEmpty() && shown.size() != 1 && !cancelled)
            broken("failure without its message");
        if (shown.size() > 1)
            broken("more than one message");
        for (const QString &text : shown) {
            // Each shown message must be the exact text for the reader's current error number,
            // which must lie in 1..7.
            if (text.isEmpty() || reader.errorNumber() < 1 || reader.errorNumber() > 7 || text != TBackupFile::errorText(reader.errorNumber()))
                broken("unknown message", text);
        }
        checkSandbox(root, into, archive);
        // A failed restore may replace the existing file only with the data of an entry
        // whose segment was read whole; never with a part of one.
        if (!ok && contents(existing) != "old database" && !wholeData.contains(contents(existing)))
            broken("failed restore replaced the existing file with partial data");
    }

    // A separate reader parses the same bytes from a QBuffer; here only the absence of a crash is
    // checked, and the outputs are ignored.
    TBackupFile titles;
    titles.setErrorDialog([](const QString &) {});
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QStringList ids;
    QString title;
    titles.GetArchiveTitleFromStream(&buffer, &ids, title);
    return 0;
}
