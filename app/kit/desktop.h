#pragma once
// Files and help pages opened with the desktop's handler, and the data folder
// (the program's working folder) they are found in.

#include <QString>
#include <QUrl>

#include <functional>

namespace kit {

// The data folder: the current working folder.
QString dataFolder();
// A file of the data folder, given with "/" separators ("help/index.htm").
QString dataFile(const QString &relative);

// Opens an existing local file with the desktop's handler; nothing (false) when the
// file does not exist or no handler takes it.
bool openIfExists(const QString &path);
// The help page <data folder>/help/<page>.htm ("Supplier", "PO", "index").
bool openHelpPage(const QString &page);

// What opens a URL; tests replace it so that nothing is launched.
using DesktopOpener = std::function<bool(const QUrl &url)>;
class ScopedDesktopOpener {
public:
    explicit ScopedDesktopOpener(DesktopOpener opener);
    ~ScopedDesktopOpener();
    ScopedDesktopOpener(const ScopedDesktopOpener &) = delete;
    ScopedDesktopOpener &operator=(const ScopedDesktopOpener &) = delete;

private:
    DesktopOpener previous_;
};

} // namespace kit
