#include "print/grid_export.h"

#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "print/orv_excel.h"

#include <QSaveFile>

namespace print {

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
        bool first = true;
        for (int c : cols) {
            if (!first)
                out.bytes += ',';
            first = false;
            QString text = grid.cell(c, r);
            text.remove(QLatin1Char(','));
            kit::StoredBytes stored = kit::encodeStored(text);
            if (!stored.ok()) {
                out.bytes.clear();
                out.badChar = stored.badChar;
                out.badRow = r;
                out.badCol = c;
                return out;
            }
            out.bytes += stored.bytes;
        }
        out.bytes += "\r\n";
    }
    return out;
}

QString writeCsv(const kit::StringGrid &grid, const QString &fileName)
{
    const QString failed = QStringLiteral("檔案 '") + fileName + QStringLiteral("' 不能寫入, 沒有輸出資料.");
    CsvBytes csv = csvBytes(grid);
    if (!csv.ok())
        return QStringLiteral("第 ") + QString::number(csv.badRow + 1) + QStringLiteral(" 行的 '")
               + csv.badChar + QStringLiteral("' 不能存入檔案, 沒有輸出資料.");
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failed;
    // Uncommitted, the partial file is dropped with the object.
    if (file.write(csv.bytes) != csv.bytes.size() || !file.commit())
        return failed;
    return QString();
}

bool writeWorkbook(const kit::StringGrid &grid, const QString &fileName)
{
    TOrvExcel excel(fileName);
    excel.setVisible(false);
    const std::vector<int> cols = exportedColumns(grid);
    for (int r = 0; r < grid.rowCount(); ++r) {
        int c = 1;
        for (int col : cols)
            excel.setCellValue(c++, r + 1, QVariant(grid.cell(col, r)));
    }
    excel.saveWorkbook(fileName);
    excel.quitApplication();
    return !excel.failed();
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
