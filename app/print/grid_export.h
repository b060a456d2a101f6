#pragma once
// Export of a printed grid: which columns leave the program, the comma-separated
// file's bytes, and the spreadsheet. Rows go out in grid order, the title row and a
// closing total row included; columns 5 pixels wide or less (the "ID" column) never do.

#include <QByteArray>
#include <QString>

#include <vector>

namespace kit {
class StringGrid;
}

namespace print {

// The columns wider than 5 pixels, in grid order.
std::vector<int> exportedColumns(const kit::StringGrid &grid);

struct CsvBytes {
    QByteArray bytes;   // the file's content when ok
    QString badChar;    // a character the stored code page cannot hold
    int badRow = -1;
    int badCol = -1;
    bool ok() const { return badRow < 0; }
};

// One line per row: the exported cells without their commas, joined by ",", ended
// by CR LF, in the stored code page; no byte-order mark, no quoting.
CsvBytes csvBytes(const kit::StringGrid &grid);

// Writes the comma-separated file; the file appears under the name only when it is
// complete. Empty on success, else the message for the user.
QString writeCsv(const kit::StringGrid &grid, const QString &fileName);

// Writes the spreadsheet through TOrvExcel; false when the workbook could not be
// created or written (the user has then seen the spreadsheet's own message).
bool writeWorkbook(const kit::StringGrid &grid, const QString &fileName);

enum class ExportKind { None, Csv, Spreadsheet };
// By the last three characters of the name, letter case as typed.
ExportKind exportKind(const QString &fileName);

// The closing question after a successful export.
QString exportedQuestion(int rowCount, const QString &fileName);

} // namespace print
