/*
 * Runs modal, file and font dialogs, each through a function-local static handler that a scoped
 * object swaps in and restores on destruction. A handler can therefore answer in place of the
 * user. execModal schedules the modal handler to run once the dialog's event loop has started.
 * ModalQueue answers each shown dialog with its next queued handler. The file helpers turn
 * description|patterns filters into Qt's form and add a default extension.
 */
#include "kit/modal.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace kit {
namespace {

ModalHandler &modalHandler()
{
    static ModalHandler handler;
    return handler;
}

FileDialogHandler &fileHandler()
{
    static FileDialogHandler handler;
    return handler;
}

FontDialogHandler &fontHandler()
{
    static FontDialogHandler handler;
    return handler;
}

} // namespace

int execModal(QDialog &dialog)
{
    // Copied, so the scheduled call keeps its handler even if the scope ends while the dialog is
    // open.
    ModalHandler handler = modalHandler();
    if (handler) {
        QPointer<QDialog> guard(&dialog);
        // A zero timer fires only once exec runs its event loop. The guard skips a dialog already
        // gone, and a dialog the handler leaves open is rejected so that exec returns.
        QTimer::singleShot(0, &dialog, [guard, handler] {
            if (!guard)
                return;
            handler(*guard);
            if (guard && guard->isVisible())
                guard->reject();
        });
    }
    return dialog.exec();
}

ScopedModalHandler::ScopedModalHandler(ModalHandler handler) : previous_(modalHandler())
{
    modalHandler() = std::move(handler);
}

ScopedModalHandler::~ScopedModalHandler()
{
    modalHandler() = std::move(previous_);
}

ModalQueue::ModalQueue()
    : scope_([this](QDialog &dialog) {
          ++shown_;
          if (queue_.empty()) {
              ++unexpected_;
              dialog.reject();
              return;
          }
          // Taken off before it runs, so a dialog it opens meets the next queued handler.
          ModalHandler next = std::move(queue_.front());
          queue_.pop_front();
          next(dialog);
      })
{
}

ModalQueue::~ModalQueue() = default;

void ModalQueue::push(ModalHandler handler)
{
    queue_.push_back(std::move(handler));
}

void ModalQueue::accept()
{
    push([](QDialog &d) { d.accept(); });
}

void ModalQueue::reject()
{
    push([](QDialog &d) { d.reject(); });
}

QString qtFileFilter(const QString &filter)
{
    // "Text|*.txt;*.csv|All|*.*" gives "Text (*.txt *.csv);;All (*.*)"; an unpaired last part is
    // dropped.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries << QStringLiteral("%1 (%2)").arg(parts.at(i), patterns);
    }
    return entries.join(QStringLiteral(";;"));
}

QString filterExtension(const QString &pattern)
{
    // Only the first pattern counts: "*.csv;*.txt" gives ".csv", while "*.*", "data*" and "*.c?"
    // give nothing.
    QString first = pattern.split(QRegularExpression(QStringLiteral("[ ;]")), Qt::SkipEmptyParts)
                        .value(0);
    if (!first.startsWith(QStringLiteral("*.")))
        return QString();
    QString ext = first.mid(1);
    if (ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?')))
        return QString();
    return ext;
}

QString withDefaultExtension(const QString &fileName, const QString &defaultExt)
{
    if (fileName.isEmpty() || defaultExt.isEmpty())
        return fileName;
    // A name with any suffix is kept as it is; the default may be given with or without its dot.
    if (!QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    QString ext = defaultExt.startsWith(QLatin1Char('.')) ? defaultExt : QLatin1Char('.') + defaultExt;
    return fileName + ext;
}

std::optional<QString> runFileDialog(QWidget *owner, const FileDialogSpec &spec)
{
    if (FileDialogHandler handler = fileHandler()) {
        std::optional<QString> chosen = handler(spec);
        // A handler's empty or absent answer counts as cancelled, and its name gets only the
        // spec's default extension.
        if (!chosen || chosen->isEmpty())
            return std::nullopt;
        return withDefaultExtension(*chosen, spec.defaultExt);
    }
    QFileDialog dialog(owner, spec.title);
    dialog.setAcceptMode(spec.mode == FileDialogSpec::Save ? QFileDialog::AcceptSave
                                                           : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QString filters = qtFileFilter(spec.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    if (!spec.initialDir.isEmpty())
        dialog.setDirectory(spec.initialDir);
    if (!spec.fileName.isEmpty())
        dialog.selectFile(spec.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    QString chosen = dialog.selectedFiles().first();
    // As on Windows: a name without an extension takes the chosen filter's, else the default.
    QString ext;
    const QStringList parts = spec.filter.split(QLatin1Char('|'));
    const QStringList names = filters.split(QStringLiteral(";;"));
    // The Qt filter at position index comes from the pair whose patterns sit at 2 × index + 1.
    qsizetype index = names.indexOf(dialog.selectedNameFilter());
    if (index >= 0 && 2 * index + 1 < parts.size())
        ext = filterExtension(parts.at(2 * index + 1));
    return withDefaultExtension(chosen, ext.isEmpty() ? spec.defaultExt : ext);
}

ScopedFileDialogHandler::ScopedFileDialogHandler(FileDialogHandler handler)
    : previous_(fileHandler())
{
    fileHandler() = std::move(handler);
}

ScopedFileDialogHandler::~ScopedFileDialogHandler()
{
    fileHandler() = std::move(previous_);
}

std::optional<QFont> chooseFont(QWidget *owner, const QFont &initial)
{
    if (FontDialogHandler handler = fontHandler())
        return handler(initial);
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, initial, owner);
    if (!ok)
        return std::nullopt;
    return font;
}

ScopedFontDialogHandler::ScopedFontDialogHandler(FontDialogHandler handler)
    : previous_(fontHandler())
{
    fontHandler() = std::move(handler);
}

ScopedFontDialogHandler::~ScopedFontDialogHandler()
{
    fontHandler() = std::move(previous_);
}

} // namespace kit
