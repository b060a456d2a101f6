#pragma once
// A workbook read back once written: how many cells its sheet holds. The spreadsheet
// library does not notice when the disk stops taking the rows it keeps in temporary
// files while it writes, and puts together a workbook without them; the count shows it.

#include <QString>

#include <cstddef>
#include <optional>

namespace print {

// The cells in the zip file's member (the sheet's XML), read readBlock bytes at a
// time; nothing when the file cannot be read as a zip holding that member whole.
std::optional<qint64> sheetCellCount(const QString &workbook,
                                     const char *member = "xl/worksheets/sheet1.xml",
                                     size_t readBlock = 1 << 18);

} // namespace print
