#include "print/orv_excel.h"

#include "kit/modal.h"
#include "kit/staged_file.h"
#include "print/cell_number.h"
#include "print/xlsx_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace print {

struct ExcelApplication {
    bool visible = true;
    int workbooks = 0;
};

struct ExcelWorkbook {
    int sheets = 1;
    int activeSheet = 0;
    std::unique_ptr<kit::StagedFile> staged;
    std::unique_ptr<XlsxStream> stream;
    QString savedAt; // where the finished workbook is, once saved
};

namespace {

bool sameFile(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// A saved workbook saved again under another name.
bool copyInto(const QString &from, const QString &to)
{
    kit::StagedFile staged(to);
    QFile source(from);
    if (!staged.create() || !source.open(QIODevice::ReadOnly))
        return false;
    QFile target(staged.path());
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size())
            return false;
    }
    if (!target.flush())
        return false;
    target.close();
    return staged.commit();
}

} // namespace
} // namespace print

TOrvExcel::TOrvExcel(const QString &name) : fileName(name)
{
    const QFileInfo info(name.isEmpty() ? QStringLiteral("workbook.xlsx") : name);
    folder_ = info.absolutePath();
    target_ = info.absoluteFilePath();
    createApplication();
    openWorkbook();
    selectSheet(1);
}

TOrvExcel::~TOrvExcel()
{
    quitApplication();
    workbook.reset();
    application.reset();
}

void TOrvExcel::createApplication()
{
    application = std::make_unique<print::ExcelApplication>();
    active = true;
}

void TOrvExcel::setVisible(bool visible)
{
    if (active && application)
        application->visible = visible;
}

void TOrvExcel::openWorkbook()
{
    if (!active)
        return;
    closeWorkbook();
    // Reading workbooks is beyond this application: the open always fails.
    newWorkbook();
}

void TOrvExcel::newWorkbook()
{
    auto book = std::make_unique<print::ExcelWorkbook>();
    if (application) {
        book->staged = std::make_unique<kit::StagedFile>(target_);
        if (book->staged->create()) {
            // The library's own temporary files go beside the workbook too, on a disk
            // that has room for it, rather than in a memory-backed /tmp.
            book->stream = std::make_unique<print::XlsxStream>(book->staged->path(), folder_);
            if (!book->stream->ok())
                book->stream.reset();
        }
    }
    if (!book->stream) {
        showFailure();
        workbookOpen = false;
        return;
    }
    workbook = std::move(book);
    ++application->workbooks;
    workbookOpen = true;
    fileName.clear();
}

void TOrvExcel::selectSheet(int index)
{
    if (!workbookOpen)
        return;
    if (index >= 1 && index <= workbook->sheets)
        workbook->activeSheet = index - 1;
}

void TOrvExcel::setCellValue(int column, int row, const QVariant &value)
{
    if (!workbookOpen || !workbook->stream)
        return;
    // Outside the sheet the application refuses the cell.
    if (column < 1 || column > 16384 || row < 1 || row > 1048576)
        return;
    print::XlsxStream &sheet = *workbook->stream;
    const auto type = value.typeId();
    if (type == QMetaType::Int || type == QMetaType::Double || type == QMetaType::LongLong
        || type == QMetaType::UInt) {
        sheet.number(row - 1, column - 1, value.toDouble());
        return;
    }
    const QString text = value.toString();
    if (std::optional<double> number = print::plainNumber(text))
        sheet.number(row - 1, column - 1, *number);
    else
        sheet.text(row - 1, column - 1, text.toStdString());
}

void TOrvExcel::saveWorkbook(const QString &name)
{
    if (!workbookOpen)
        return;
    print::ExcelWorkbook &book = *workbook;
    if (book.stream) {
        // Asked until the library is done, and once more just before the file takes
        // its name: a Cancel taken by then leaves an older file as it was. Asked after
        // a Cancel too, so that the window answers while the library ends.
        auto stillWanted = [this, &book] {
            if (busy_ && !busy_() && !cancelled_) {
                cancelled_ = true;
                book.staged->cancel();
            }
            return !cancelled_;
        };
        const bool written = book.stream->finish(stillWanted);
        book.stream.reset();
        if (!cancelled_)
            stillWanted();
        if (cancelled_) {
            book.staged->discard();
            return;
        }
        if (!written) {
            book.staged->discard();
            failed_ = writeFailed_ = true;
            return;
        }
    }
    // SaveAs under a new name and Save under the workbook's own write the same file here.
    bool placed = false;
    if (book.savedAt.isEmpty()) {
        kit::StagedFile &staged = *book.staged;
        if (!staged.path().isEmpty()) {
            placed = print::sameFile(staged.target(), name) ? staged.commit()
                                                            : print::copyInto(staged.path(), name);
            staged.discard();
        }
        if (placed)
            book.savedAt = name;
    } else {
        placed = print::sameFile(book.savedAt, name) || print::copyInto(book.savedAt, name);
    }
    if (!placed) {
        failed_ = writeFailed_ = true;
        return;
    }
    fileName = name;
}

void TOrvExcel::closeWorkbook()
{
    if (!workbookOpen)
        return;
    // Closed without saving: nothing is left of it.
    workbook.reset();
    if (application && application->workbooks > 0)
        --application->workbooks;
    workbookOpen = false;
}

void TOrvExcel::quitApplication()
{
    if (!active)
        return;
    closeWorkbook();
    application.reset();
    active = false;
}

void TOrvExcel::showFailure()
{
    failed_ = true;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Could not create new workbook!!"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    kit::execModal(box);
}
