#include "print/orv_excel.h"

#include "kit/modal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace print {

struct ExcelApplication {
    bool visible = true;
    int workbooks = 0;
};

struct ExcelSheet {
    std::map<std::pair<int, int>, QVariant> cells; // (row, column), 1-based
};

struct ExcelWorkbook {
    std::vector<ExcelSheet> sheets{1};
    int activeSheet = 0;
};

namespace {

// Writes the workbook's sheets beside the target and moves the file into place
// only when it is complete, so a failure leaves nothing under the name.
bool writeXlsx(const ExcelWorkbook &book, const QString &target)
{
    QFileInfo info(target);
    if (target.isEmpty() || !info.absoluteDir().exists() || info.isDir())
        return false;
    QTemporaryFile temp(info.absoluteDir().filePath(QStringLiteral(".stockora-XXXXXX.xlsx")));
    temp.setAutoRemove(false);
    if (!temp.open())
        return false;
    const QString tempName = temp.fileName();
    temp.close();
    const QByteArray tempPath = QFile::encodeName(tempName);

    bool ok = false;
    if (lxw_workbook *wb = workbook_new(tempPath.constData())) {
        ok = true;
        for (const ExcelSheet &sheet : book.sheets) {
            lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
            if (!ws) {
                ok = false;
                break;
            }
            for (const auto &[at, value] : sheet.cells) {
                const lxw_row_t row = static_cast<lxw_row_t>(at.first - 1);
                const lxw_col_t col = static_cast<lxw_col_t>(at.second - 1);
                const auto type = value.typeId();
                if (type == QMetaType::Int || type == QMetaType::Double
                    || type == QMetaType::LongLong || type == QMetaType::UInt) {
                    worksheet_write_number(ws, row, col, value.toDouble(), nullptr);
                } else {
                    const QByteArray text = value.toString().toUtf8();
                    // A cell the format cannot hold is skipped, as the application would.
                    worksheet_write_string(ws, row, col, text.constData(), nullptr);
                }
            }
        }
        if (workbook_close(wb) != LXW_NO_ERROR)
            ok = false;
    }
    if (ok)
        ok = std::rename(tempPath.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok)
        QFile::remove(tempName);
    return ok;
}

} // namespace
} // namespace print

TOrvExcel::TOrvExcel(const QString &name) : fileName(name)
{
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
    if (!application) {
        showFailure();
        workbookOpen = false;
        return;
    }
    workbook = std::make_unique<print::ExcelWorkbook>();
    ++application->workbooks;
    workbookOpen = true;
    fileName.clear();
}

void TOrvExcel::selectSheet(int index)
{
    if (!workbookOpen)
        return;
    const int count = static_cast<int>(workbook->sheets.size());
    if (index >= 1 && index <= count)
        workbook->activeSheet = index - 1;
}

void TOrvExcel::setCellValue(int column, int row, const QVariant &value)
{
    if (!workbookOpen)
        return;
    // Outside the sheet the application refuses the cell.
    if (column < 1 || column > 16384 || row < 1 || row > 1048576)
        return;
    workbook->sheets[workbook->activeSheet].cells[{row, column}] = value;
}

void TOrvExcel::saveWorkbook(const QString &name)
{
    if (!workbookOpen)
        return;
    // SaveAs under a new name and Save under the workbook's own write the same file here.
    if (print::writeXlsx(*workbook, name))
        fileName = name;
    else
        showFailure();
}

void TOrvExcel::closeWorkbook()
{
    if (!workbookOpen)
        return;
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
