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

QTemporaryDir *sandbox = nullptr;

[[noreturn]] void broken(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "archive reader: %s %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

void resetTarget(const QString &into)
{
    QDir(into).removeRecursively();
    QDir().mkpath(into);
    QFile f(into + QStringLiteral("/Stockora.ovd"));
    if (!f.open(QIODevice::WriteOnly) || f.write("old database") != 12)
        broken("cannot prepare", into);
}

void checkSandbox(const QString &root, const QString &into)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p != into && !p.startsWith(into + u'/'))
            broken("wrote outside the target folder:", p);
        if (it.fileName().startsWith(QStringLiteral(".restore-")))
            broken("left a temporary file:", p);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sandbox = new QTemporaryDir();
    if (!sandbox->isValid())
        broken("no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString root = sandbox->path();
    const QString into = root + QStringLiteral("/into");

    for (bool fullPath : {false, true}) {
        resetTarget(into);
        TBackupFile reader;
        reader.setRestoreFullPath(fullPath);
        reader.setErrorDialog([](const QString &) {});
        reader.setDiskDialog([](const QString &) { return false; });
        int asked = 0;
        reader.OnNeedDisk = [&](TBackupFile *, std::uint16_t, bool &go) { go = ++asked < 2; };
        reader.OnProgress = [](TBackupFile *, const QString &, int percent, bool &) {
            if (percent < 0 || percent > 100)
                broken("progress out of range");
        };
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const bool ok = reader.RestoreFromStream(&buffer, into);
        if (reader.Busy())
            broken("still busy");
        if (ok && reader.errorNumber() != 0)
            broken("success with an error");
        checkSandbox(root, into);
    }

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
