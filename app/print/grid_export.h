#pragma once
// Export of a printed grid: which columns leave the program, the comma-separated
// file's bytes, and the spreadsheet. Rows go out in grid order, the title row and a
// closing total row included; columns 5 pixels wide or less (the "ID" column) never do.
// Both files are written block by block of rows, telling the progress after each
// block, which may cancel; the file takes its name only once complete, so that a
// failed or cancelled export leaves no file and an older file of that name untouched.

#include "kit/progress.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kit {
class StringGrid;
}

namespace print {

// Rows written between two progress steps.
inline constexpr int exportRowBlock = 1024;

// The columns wider than 5 pixels, in grid order.
std::vector<int> exportedColumns(const kit::StringGrid &grid);

struct CsvBytes {
    QByteArray bytes;   // the file's content when ok
    QString badChar;    // a character the stored code page cannot hold
    int badRow = -1;
    int badCol = -1;
    bool ok() const { return badRow < 0; }
};

// One line per row: the exported cells without their commas, each line break in
// them written as a space, joined by ",", ended by CR LF, in the stored code page;
// no byte-order mark, no quoting.
CsvBytes csvBytes(const kit::StringGrid &grid);

struct ExportOutcome {
    enum Status { Written, Cancelled, Failed };
    Status status = Written;
    QString message; // Failed: what to tell the user (empty when already told)
};

// Writes the comma-separated file, streamed to it. Progress in rows.
ExportOutcome writeCsv(const kit::StringGrid &grid, const QString &fileName,
                       const kit::ProgressStep &rowsDone = {});

// Writes the spreadsheet through TOrvExcel. A workbook that cannot be created the user
// has seen in the spreadsheet's own message; one that cannot be written out is told
// as for the comma-separated file. Progress in rows.
ExportOutcome writeWorkbook(const kit::StringGrid &grid, const QString &fileName,
                            const kit::ProgressStep &rowsDone = {});

enum class ExportKind { None, Csv, Spreadsheet };
// By the last three characters of the name, letter case as typed.
ExportKind exportKind(const QString &fileName);

// The closing question after a successful export.
QString exportedQuestion(int rowCount, const QString &fileName);

} // namespace print
