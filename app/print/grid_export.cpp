#include "print/grid_export.h"

#include "kit/one_line_text.h"
#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "print/orv_excel.h"

#include <QSaveFile>

#include <algorithm>

namespace print {
namespace {

struct BadCell {
    QString badChar;
    int col = -1;
};

// Appends the row's line. The row is encoded as one text: the commas between its
// cells end any character the code page composes, so the bytes are those of the
// cells encoded one by one.
bool appendCsvLine(const kit::StringGrid &grid, const std::vector<int> &cols, int row,
                   QByteArray &out, BadCell &bad)
{
    QString line;
    std::vector<qsizetype> starts;
    starts.reserve(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        starts.push_back(line.size());
        QString text = kit::lineBreaksAsSpaces(grid.cell(cols[i], row));
        text.remove(QLatin1Char(','));
        line += text;
    }
    const kit::StoredBytes stored = kit::encodeStored(line);
    if (!stored.ok()) {
        const auto at = std::upper_bound(starts.begin(), starts.end(), stored.badPos);
        bad.col = cols[std::max<qsizetype>(at - starts.begin() - 1, 0)];
        bad.badChar = stored.badChar;
        return false;
    }
    out += stored.bytes;
    out += "\r\n";
    return true;
}

QString notWrittenMessage(const QString &fileName)
{
    return QStringLiteral("檔案 '") + fileName + QStringLiteral("' 不能寫入, 沒有輸出資料.");
}

ExportOutcome outcome(ExportOutcome::Status status, const QString &message = QString())
{
    ExportOutcome result;
    result.status = status;
    result.message = message;
    return result;
}

} // namespace

std::vector<int> exportedColumns(const kit::StringGrid &grid)
{
    std::vector<int> cols;
    for (int c = 0; c < grid.colCount(); ++c)
        if (grid.colWidth(c) > 5)
            cols.push_back(c);
    return cols;
}

CsvBytes csvBytes(const kit::StringGrid &grid)
{
    CsvBytes out;
    const std::vector<int> cols = exportedColumns(grid);
    for (int r = 0; r < grid.rowCount(); ++r) {
        BadCell bad;
        if (!appendCsvLine(grid, cols, r, out.bytes, bad)) {
            out.bytes.clear();
            out.badChar = bad.badChar;
            out.badRow = r;
            out.badCol = bad.col;
            return out;
        }
    }
    return out;
}

ExportOutcome writeCsv(const kit::StringGrid &grid, const QString &fileName,
                       const kit::ProgressStep &rowsDone)
{
    const QString failed = notWrittenMessage(fileName);
    // Uncommitted, the partial file is dropped with the object.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return outcome(ExportOutcome::Failed, failed);
    const std::vector<int> cols = exportedColumns(grid);
    const int rows = grid.rowCount();
    QByteArray block;
    for (int r = 0; r < rows; ++r) {
        BadCell bad;
        if (!appendCsvLine(grid, cols, r, block, bad))
            return outcome(ExportOutcome::Failed,
                           QStringLiteral("第 ") + QString::number(r + 1) + QStringLiteral(" 行的 '")
                               + bad.badChar + QStringLiteral("' 不能存入檔案, 沒有輸出資料."));
        if ((r + 1) % exportRowBlock == 0 || r + 1 == rows) {
            if (file.write(block) != block.size())
                return outcome(ExportOutcome::Failed, failed);
            block.clear();
            if (rowsDone && !rowsDone(r + 1))
                return outcome(ExportOutcome::Cancelled);
        }
    }
    // QSaveFile's commit does not tell of a failure to write out what it still
    // buffers, and would put the short file in place.
    if (!file.flush() || !file.commit())
        return outcome(ExportOutcome::Failed, failed);
    return outcome(ExportOutcome::Written);
}

ExportOutcome writeWorkbook(const kit::StringGrid &grid, const QString &fileName,
                            const kit::ProgressStep &rowsDone)
{
    TOrvExcel excel(fileName);
    excel.setVisible(false);
    const std::vector<int> cols = exportedColumns(grid);
    const int rows = grid.rowCount();
    for (int r = 0; r < rows; ++r) {
        int c = 1;
        for (int col : cols)
            excel.setCellValue(c++, r + 1, QVariant(grid.cell(col, r)));
        // The workbook is dropped with the object: nothing is written.
        if ((r + 1) % exportRowBlock == 0 && rowsDone && !rowsDone(r + 1))
            return outcome(ExportOutcome::Cancelled);
    }
    // The file is assembled in the spreadsheet's own time; the window stays alive.
    excel.setBusyHandler([&rowsDone, rows] { return !rowsDone || rowsDone(rows); });
    excel.saveWorkbook(fileName);
    excel.quitApplication();
    if (excel.cancelled())
        return outcome(ExportOutcome::Cancelled);
    if (excel.writeFailed())
        return outcome(ExportOutcome::Failed, notWrittenMessage(fileName));
    return outcome(excel.failed() ? ExportOutcome::Failed : ExportOutcome::Written);
}

ExportKind exportKind(const QString &fileName)
{
    const QString tail = fileName.right(3);
    if (tail == QStringLiteral("xls"))
        return ExportKind::Spreadsheet;
    if (tail == QStringLiteral("csv"))
        return ExportKind::Csv;
    return ExportKind::None;
}

QString exportedQuestion(int rowCount, const QString &fileName)
{
    return QString::number(rowCount - 1) + QStringLiteral(" 個資料已成功輸出到") + fileName
           + QStringLiteral(", 開啟嗎?");
}

} // namespace print
