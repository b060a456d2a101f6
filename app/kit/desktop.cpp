/*
 * Opens local files through a replaceable opener. A function-local static holds the current
 * opener, and ScopedDesktopOpener swaps a new one in and restores the old one on destruction.
 * openIfExists falls back to QDesktopServices while the opener is empty.
 */
#include "kit/desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace kit {
namespace {

DesktopOpener &opener()
{
    static DesktopOpener current;
    return current;
}

} // namespace

QString dataFolder()
{
    return QDir::currentPath();
}

QString dataFile(const QString &relative)
{
    return QDir(dataFolder()).filePath(relative);
}

bool openIfExists(const QString &path)
{
    QFileInfo info(path);
    // An empty path, a missing file or a folder gives false without reaching any opener.
    if (path.isEmpty() || !info.exists() || !info.isFile())
        return false;
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    if (DesktopOpener open = opener())
        return open(url);
    return QDesktopServices::openUrl(url);
}

bool openHelpPage(const QString &page)
{
    return openIfExists(dataFile(QStringLiteral("help/") + page + QStringLiteral(".htm")));
}

ScopedDesktopOpener::ScopedDesktopOpener(DesktopOpener open) : previous_(opener())
{
    opener() = std::move(open);
}

ScopedDesktopOpener::~ScopedDesktopOpener()
{
    opener() = std::move(previous_);
}

} // namespace kit
