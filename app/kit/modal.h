#pragma once
// Modal windows and the system dialogs pass through these seams, so that a test
// can answer a box, a file dialog or a font dialog without a person at the screen.

#include <QFont>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace kit {

// Shows a dialog modally and returns its result (QDialog::Accepted / Rejected or a
// done() code). With a handler installed, the handler is called with the dialog
// once it is on the screen; when the handler leaves it open, it is rejected.
int execModal(QDialog &dialog);

using ModalHandler = std::function<void(QDialog &dialog)>;

// Installs a handler for every modal window shown while it lives (nested ones too).
class ScopedModalHandler {
public:
    explicit ScopedModalHandler(ModalHandler handler);
    ~ScopedModalHandler();
    ScopedModalHandler(const ScopedModalHandler &) = delete;
    ScopedModalHandler &operator=(const ScopedModalHandler &) = delete;

private:
    ModalHandler previous_;
};

// Answers the modal windows in the order they appear, one handler each; a window
// beyond the queue is rejected and counted as unexpected.
class ModalQueue {
public:
    ModalQueue();
    ~ModalQueue();
    ModalQueue(const ModalQueue &) = delete;
    ModalQueue &operator=(const ModalQueue &) = delete;

    void push(ModalHandler handler);
    void accept();  // the next window closes with Accepted
    void reject();  // the next window closes with Rejected
    int shown() const { return shown_; }
    int unexpected() const { return unexpected_; }
    bool empty() const { return queue_.empty(); }

private:
    std::deque<ModalHandler> queue_;
    int shown_ = 0;
    int unexpected_ = 0;
    ScopedModalHandler scope_;
};

// File dialogs. The filter is written as the windows give it: "text|*.ext|text|*.ext".
struct FileDialogSpec {
    enum Mode { Open, Save };
    Mode mode = Open;
    QString title;
    QString filter;
    QString defaultExt;  // ".ovk"; added to a name typed without an extension
    QString initialDir;
    QString fileName;
};
using FileDialogHandler = std::function<std::optional<QString>(const FileDialogSpec &spec)>;

// The chosen file, or nothing when cancelled. The overwrite question is the caller's.
std::optional<QString> runFileDialog(QWidget *owner, const FileDialogSpec &spec);
// "a|*.x|b|*.y" as Qt writes it: "a (*.x);;b (*.y)".
QString qtFileFilter(const QString &filter);
// The extension of the filter entry's pattern ("*.csv" gives ".csv"; "*.*" none).
QString filterExtension(const QString &pattern);
// The name with the extension added when it has none.
QString withDefaultExtension(const QString &fileName, const QString &defaultExt);

class ScopedFileDialogHandler {
public:
    explicit ScopedFileDialogHandler(FileDialogHandler handler);
    ~ScopedFileDialogHandler();
    ScopedFileDialogHandler(const ScopedFileDialogHandler &) = delete;
    ScopedFileDialogHandler &operator=(const ScopedFileDialogHandler &) = delete;

private:
    FileDialogHandler previous_;
};

// The font dialog: the chosen font, or nothing when cancelled.
using FontDialogHandler = std::function<std::optional<QFont>(const QFont &initial)>;
std::optional<QFont> chooseFont(QWidget *owner, const QFont &initial);

class ScopedFontDialogHandler {
public:
    explicit ScopedFontDialogHandler(FontDialogHandler handler);
    ~ScopedFontDialogHandler();
    ScopedFontDialogHandler(const ScopedFontDialogHandler &) = delete;
    ScopedFontDialogHandler &operator=(const ScopedFontDialogHandler &) = delete;

private:
    FontDialogHandler previous_;
};

} // namespace kit
