// The read-back that tells a whole workbook from one the disk cut short: it refuses a
// sheet that is not as zipped, and counts every cell however the sheet falls into the
// blocks it reads.
#include "print/grid_export.h"
#include "print/sheet_cells.h"

#include "preview_support.h"
#include "temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

namespace {

constexpr const char *sheetMember = "xl/worksheets/sheet1.xml";

// A sheet of inline texts whose cells differ in length, so that their tags fall at
// every place of a read block.
QByteArray sheetXml(int cells)
{
    QByteArray xml = "<?xml version=\"1.0\"?><worksheet><sheetData>";
    for (int i = 0; i < cells; ++i) {
        const QByteArray ref = "A" + QByteArray::number(i + 1);
        xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + QByteArray(i % 7, 'x') + QByteArray::number(i)
               + "</t></is></c>";
    }
    return xml + "</sheetData></worksheet>";
}

// A workbook whose sheet is stored as it is, not compressed: its bytes in the file are
// the sheet's, and can be changed after zipping.
void writeStoredWorkbook(const QString &file, const QByteArray &xml)
{
    zipFile zip = zipOpen64(QFile::encodeName(file).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zipOpenNewFileInZip64(zip, sheetMember, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, xml.constData(), unsigned(xml.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

TEST(SheetCells, ASheetChangedAfterZippingIsRefused)
{
    stockora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("book.xls"));
    const QByteArray xml = sheetXml(50);
    writeStoredWorkbook(file, xml);
    ASSERT_EQ(print::sheetCellCount(file), std::optional<qint64>(50));

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // One text's digit, as a failing disk may leave it: the cells are still there to count.
    const qsizetype at = bytes.indexOf("<t>xxx31</t>");
    ASSERT_GE(at, 0);
    bytes[at + 7] = '7';
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    EXPECT_EQ(print::sheetCellCount(file), std::nullopt);
}

TEST(SheetCells, EveryCellOfASheetLargerThanItsReadBlockIsCounted)
{
    stockora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("book.xls"));
    constexpr int cells = 100000;
    const QByteArray xml = sheetXml(cells);
    writeStoredWorkbook(file, xml);
    ASSERT_GT(xml.size(), 10 * (1 << 18));
    // Blocks shorter than a tag, about as long, and the export's own.
    for (size_t block : {size_t(2), size_t(5), size_t(7), size_t(4093), size_t(1) << 18}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(print::sheetCellCount(file, sheetMember, block), std::optional<qint64>(cells));
    }
}

// The export's own workbook, compressed, of 100,000 cells: written, not taken for a
// workbook the disk cut short.
TEST(SheetCells, ASoundLargeExportIsWritten)
{
    stockora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("report.xls"));
    auto grid = printtest::listGrid({{"A", 60}, {"B", 60}, {"C", 60}, {"D", 60}}, 25000);
    for (int r = 1; r <= 25000; ++r)
        for (int c = 1; c <= 4; ++c)
            grid->setCell(c, r, QStringLiteral("油漆 %1-%2").arg(r).arg(c));
    const print::ExportOutcome outcome = print::writeWorkbook(*grid, file);
    EXPECT_EQ(outcome.status, print::ExportOutcome::Written) << outcome.message.toStdString();
    EXPECT_EQ(print::sheetCellCount(file), std::optional<qint64>(4 + 100000));
}

} // namespace
