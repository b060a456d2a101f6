/*
 * Tests the grid export behind the print preview, which writes comma-separated bytes in the stored
 * code page or an xlsx workbook. Each test drives it either through the print functions directly
 * or by clicking the preview form's export button. Scoped handlers stand in for modal boxes, the
 * save dialog, the desktop opener and the progress window: they record what the user would have
 * seen and answer from lists set before the click. Workbooks are checked by unpacking them with
 * the unzip tool and reading the sheet XML into a map keyed by cell reference, and tests that need
 * this skip when unzip is absent. Failure, cancel and permission cases check that the target keeps
 * its old bytes or mode and that no staged or still-open file is left in the temporary folder.
 */
#include "print/grid_export.h"
#include "print/orv_excel.h"
#include "print/xlsx_stream.h"
#include "print/print_preview_form.h"

#include "preview_support.h"

#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/widgets.h"
#include "boxes/boxes.h"
#include "boxes/yes_no_form.h"
#include "kit/progress.h"
#include "kit/stored_text.h"
#include "print/cell_number.h"
#include "full_disk.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <cmath>
#include <map>

#include <sys/stat.h>

namespace {

// Gives a marker text instead of empty bytes when the file cannot be opened, so a missing file
// never compares equal to an expected empty one.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// ASSERT_TRUE in a void helper returns only from this helper, so the calling test goes on even
// when the file could not be created.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A price list: the "ID" column, a 5-pixel column, names and prices.
std::unique_ptr<kit::StringGrid> priceGrid()
{
    // Header row 0 plus three data rows; setCell takes the column first and then the row. The
    // export must skip column 0 and the 5-pixel column, leaving columns 1 and 3.
    auto grid = printtest::listGrid({{"名稱", 250}, {"hidden", 5}, {"價錢", 100}}, 3);
    grid->setCell(1, 1, QStringLiteral("油漆"));
    grid->setCell(3, 1, QStringLiteral("1,234"));
    grid->setCell(1, 2, QStringLiteral("a,b,,c"));
    // The third data row ends up empty in both exported columns, but it still counts as a record
    // and still gets a line.
    grid->setCell(3, 2, QString());
    grid->setCell(1, 3, QString());
    grid->setCell(3, 3, QString());
    // Text in the narrow column must appear in neither the comma-separated file nor the workbook.
    grid->setCell(2, 1, QStringLiteral("secret"));
    return grid;
}

// Commas inside a cell are dropped rather than quoted, so "1,234" becomes 1234 and "a,b,,c"
// becomes abc. An empty cell leaves only its separator, and every row ends with CR LF.
const QByteArray priceCsv = QByteArray::fromHex("a657bad9") + ","      // 名稱
                            + QByteArray::fromHex("bbf9bffa") + "\r\n" // 價錢
                            + QByteArray::fromHex("aa6fbaa3") + ",1234\r\n" // 油漆
                            + "abc,\r\n"
                            + ",\r\n";

// What the user saw during one export.
struct Boxes {
    std::vector<QString> texts;                // notices and questions
    std::vector<QString> errors;               // the spreadsheet's own box: title | text
    std::vector<bool> answers;                 // for the yes/no questions, in order
    // Sees every modal dialog while this object lives. Yes/no forms take their answer from the
    // front of the list, and spreadsheet error boxes must be critical with Ok and Cancel. Anything
    // else fails the test.
    kit::ScopedModalHandler scope{[this](QDialog &d) {
        if (dynamic_cast<TYesNoForm *>(&d)) {
            texts.push_back(boxMessage(d));
            // Once the answer list runs out, every further question is answered no.
            bool yes = !answers.empty() && answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            yes ? d.accept() : d.reject();
        } else if (auto *box = dynamic_cast<QMessageBox *>(&d)) {
            errors.push_back(box->windowTitle() + "|" + box->text());
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            // Rejecting stands for pressing Cancel on the error box.
            d.reject();
        } else {
            ADD_FAILURE() << "unexpected window";
            d.reject();
        }
    }};
};

// Runs the export of the form with the dialog answering the given name (none: cancel).
struct ExportRun {
    // Left empty, the save dialog returns nothing, just as when the user cancels it.
    std::optional<QString> chosen;
    std::vector<kit::FileDialogSpec> specs;
    std::vector<QUrl> opened;
    void run(TPrintPreviewForm &form)
    {
        // These handlers last only for the click, so the dialog and the opener are replaced during
        // this one export.
        kit::ScopedFileDialogHandler files([this](const kit::FileDialogSpec &spec) {
            specs.push_back(spec);
            return chosen;
        });
        kit::ScopedDesktopOpener opener([this](const QUrl &url) {
            opened.push_back(url);
            // Reporting success means no "cannot open" notice follows an opened file.
            return true;
        });
        form.exportButton->click();
    }
};

QString path(const stockora::test::TempDir &dir, const char *name)
{
    // Builds a path inside the temporary folder, whether or not that file exists.
    return QString::fromStdString(dir.file(name));
}

TEST(ExportCsv, BytesOfTheFile)
{
    auto grid = priceGrid();
    print::CsvBytes csv = print::csvBytes(*grid);
    ASSERT_TRUE(csv.ok());
    EXPECT_EQ(csv.bytes, priceCsv);
    // Column 0 and the 5-pixel column are left out, leaving only the columns shown to the user.
    EXPECT_EQ(print::exportedColumns(*grid), (std::vector<int>{1, 3}));

    // With no data rows, the output is the header line alone.
    auto header = printtest::listGrid({{"總數", 80}, {"白", 40}}, 0);
    EXPECT_EQ(print::csvBytes(*header).bytes,
              QByteArray::fromHex("c160bcc6") + "," + QByteArray::fromHex("a5d5") + "\r\n");
}

TEST(ExportCsv, WrittenThroughTheWindowWithTheClosingQuestion)
{
    stockora::test::TempDir dir;
    auto grid = priceGrid();
    TPrintPreviewForm form;
    form.drawGrid(50, 150, grid.get(), -1);
    ExportRun run;
    run.chosen = path(dir, "list.csv");
    Boxes boxes;
    // The only question here is the closing "open it?" one, and the yes answer makes the opener
    // run once with the file's URL.
    boxes.answers = {true};
    run.run(form);
    EXPECT_EQ(readFile(*run.chosen), priceCsv);
    ASSERT_EQ(run.specs.size(), 1u);
    EXPECT_EQ(run.specs[0].mode, kit::FileDialogSpec::Save);
    // The filter alternates description and pattern, separated by pipes.
    EXPECT_EQ(run.specs[0].filter, QStringLiteral("Comma 分隔檔案|*.csv|Excel File|*.xls"));
    EXPECT_EQ(run.specs[0].defaultExt, QStringLiteral(".csv"));
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The count is 3, so the empty third data row counts as a record too.
    EXPECT_EQ(boxes.texts[0], QStringLiteral("3 個資料已成功輸出到") + *run.chosen
                                  + QStringLiteral(", 開啟嗎?"));
    ASSERT_EQ(run.opened.size(), 1u);
    EXPECT_EQ(run.opened[0], QUrl::fromLocalFile(*run.chosen));
    // Only the file itself is left in the folder.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("list.csv")});
}

TEST(ExportCsv, HeaderOnlyGridCountsNoRecordsAndNoOpensNothing)
{
    stockora::test::TempDir dir;
    auto grid = printtest::listGrid({{"名稱", 250}}, 0);
    TPrintPreviewForm form;
    form.drawGrid(50, 150, grid.get(), -1);
    ExportRun run;
    run.chosen = path(dir, "empty.csv");
    Boxes boxes;
    // The answer no to the closing question must leave the opener untouched.
    boxes.answers = {false};
    run.run(form);
    // Even with no records the header line is written, in the stored encoding.
    EXPECT_EQ(readFile(*run.chosen), QByteArray::fromHex("a657bad9") + "\r\n");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("0 個資料已成功輸出到")));
    EXPECT_TRUE(run.opened.empty());
}

TEST(Export, ExistingFileReplacedOnlyAfterYes)
{
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        stockora::test::TempDir dir;
        auto grid = priceGrid();
        TPrintPreviewForm form;
        form.drawGrid(50, 150, grid.get(), -1);
        ExportRun run;
        run.chosen = path(dir, "old.csv");
        writeFile(*run.chosen, "old content");
        Boxes boxes;
        // The first answer goes to the replace question. The second goes to the closing question,
        // which only comes once the file has been written.
        boxes.answers = {replace, false};
        run.run(form);
        ASSERT_GE(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], QStringLiteral("檔案存在, 取代它嗎?"));
        if (replace) {
            EXPECT_EQ(boxes.texts.size(), 2u);
            EXPECT_EQ(readFile(*run.chosen), priceCsv);
        } else {
            // Refusing to replace stops the export before anything is written, so the old bytes
            // stay.
            EXPECT_EQ(boxes.texts.size(), 1u); // no further question
            EXPECT_EQ(readFile(*run.chosen), QByteArray("old content"));
        }
    }
}

TEST(Export, NothingToExportOrCancelled)
{
    // The same form is used twice: first with no grid drawn, then with one.
    TPrintPreviewForm form;
    {
        ExportRun run;
        Boxes boxes;
        run.run(form);
        EXPECT_TRUE(run.specs.empty());
        // Without a drawn grid the notice comes before any file dialog opens.
        EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("無法使用這功能.")});
    }
    auto grid = priceGrid();
    form.drawGrid(50, 150, grid.get(), -1);
    // chosen stays empty, so the dialog counts as cancelled, and a cancel shows no notice.
    ExportRun run; // the dialog is cancelled
    Boxes boxes;
    run.run(form);
    EXPECT_EQ(run.specs.size(), 1u);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(Export, FailuresAreToldAndLeaveNoFile)
{
    struct Case {
        const char *name;
        const char *file;        // in the test folder
        // Compared as a prefix because the full notice contains the temporary path.
        const char *notice;      // start of the notice, or nullptr
        bool spreadsheetError;
    } cases[] = {
        {"csv in a missing folder", "missing/list.csv", "檔案 '", false},
        {"csv over a folder", "folder.csv", "檔案 '", false},
        // No workbook can be made where the folder is missing.
        {"xls in a missing folder", "missing/list.xls", nullptr, true},
        // One is made, but cannot take the name: not written, as for the other file.
        {"xls over a folder", "folder.xls", "檔案 '", false},
        {"neither csv nor xls", "list.txt", "檔案名稱必須以 csv 或 xls 結尾, 沒有輸出資料.", false},
        {"capital XLS counts as neither", "list.XLS", "檔案名稱必須以 csv 或 xls 結尾", false},
    };
    // Each case gets a fresh folder, so files from one case cannot affect the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stockora::test::TempDir dir;
        // Folders carry the names of some targets, so that opening them as files fails.
        QDir(QString::fromStdString(dir.path().string())).mkdir(QStringLiteral("folder.csv"));
        QDir(QString::fromStdString(dir.path().string())).mkdir(QStringLiteral("folder.xls"));
        auto grid = priceGrid();
        TPrintPreviewForm form;
        form.drawGrid(50, 150, grid.get(), -1);
        ExportRun run;
        run.chosen = path(dir, c.file);
        Boxes boxes;
        // Yes goes to the replace question that folder targets raise. The closing question never
        // comes, because no case writes a file.
        boxes.answers = {true, true};
        run.run(form);
        // Tells apart the cases whose target path already exists as a folder.
        bool existedAsFolder = QString::fromUtf8(c.file).startsWith(QStringLiteral("folder"));
        if (c.notice) {
            // A folder under the name is "existing": the replace question comes first.
            ASSERT_EQ(boxes.texts.size(), existedAsFolder ? 2u : 1u);
            EXPECT_TRUE(boxes.texts.back().startsWith(QString::fromUtf8(c.notice)))
                << boxes.texts.back().toStdString();
        } else {
            // A workbook that cannot be made reports through its own error box, not through a
            // notice.
            EXPECT_EQ(boxes.texts.size(), existedAsFolder ? 1u : 0u);
        }
        if (c.spreadsheetError) {
            EXPECT_EQ(boxes.errors,
                      std::vector<QString>{QStringLiteral("Error|Could not create new workbook!!")});
        } else {
            EXPECT_TRUE(boxes.errors.empty());
        }
        // isFile rather than exists, since in the folder cases the path remains as a directory.
        EXPECT_FALSE(QFileInfo(*run.chosen).isFile());
        EXPECT_TRUE(run.opened.empty());
        // Hidden and system entries are listed too, so a leftover staged file would fail the case.
        QStringList left = QDir(QString::fromStdString(dir.path().string()))
                               .entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

TEST(ExportCsv, TextTheStoredCodePageCannotHoldIsRefused)
{
    stockora::test::TempDir dir;
    auto grid = priceGrid();
    // Cell (1, 2) is grid row 2, the second data row. The added emoji has no form in the stored
    // code page.
    grid->setCell(1, 2, QStringLiteral("油漆\U0001F600"));
    print::CsvBytes csv = print::csvBytes(*grid);
    EXPECT_FALSE(csv.ok());
    EXPECT_EQ(csv.badRow, 2);
    EXPECT_EQ(csv.badChar, QStringLiteral("\U0001F600"));
    EXPECT_EQ(csv.badCol, 1);
    QString file = path(dir, "bad.csv");
    print::ExportOutcome outcome = print::writeCsv(*grid, file);
    EXPECT_EQ(outcome.status, print::ExportOutcome::Failed);
    EXPECT_EQ(outcome.message, QStringLiteral("第 3 行的 '\U0001F600' 不能存入檔案, 沒有輸出資料."));
    // The refused text is found before anything is written, so no file appears at all.
    EXPECT_FALSE(QFileInfo::exists(file));
}

// The cells of the first sheet of an xlsx file, by reference ("A1"), read from its XML:
// texts as they are (shared or inline), numbers as "#" and the number's text.
std::map<QString, QString> sheetCells(const QString &file)
{
    auto unzip = [&](const char *member) {
        QProcess p;
        // unzip -p sends the member's bytes to standard output. A missing member gives empty
        // bytes, and the XML reader then finds no elements.
        p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QString::fromLatin1(member)});
        p.waitForFinished(60000);
        return p.readAllStandardOutput();
    };
    std::vector<QString> shared;
    // Shared strings are collected in document order, so a cell's index picks its text from this
    // vector.
    QXmlStreamReader strings(unzip("xl/sharedStrings.xml"));
    QString current;
    bool inSi = false;
    while (!strings.atEnd()) {
        strings.readNext();
        if (strings.isStartElement() && strings.name() == QLatin1String("si")) {
            inSi = true;
            current.clear();
        } else if (strings.isStartElement() && strings.name() == QLatin1String("t") && inSi) {
            // A rich-text item may hold several t runs, and they are joined into one string.
            current += strings.readElementText();
        } else if (strings.isEndElement() && strings.name() == QLatin1String("si")) {
            shared.push_back(current);
            inSi = false;
        }
    }
    std::map<QString, QString> cells;
    QXmlStreamReader sheet(unzip("xl/worksheets/sheet1.xml"));
    QString ref, type;
    while (!sheet.atEnd()) {
        sheet.readNext();
        // Each c element resets the reference and type that the following v or t element uses.
        if (sheet.isStartElement() && sheet.name() == QLatin1String("c")) {
            ref = sheet.attributes().value(QLatin1String("r")).toString();
            type = sheet.attributes().value(QLatin1String("t")).toString();
        } else if (sheet.isStartElement() && sheet.name() == QLatin1String("v")) {
            QString v = sheet.readElementText();
            // A type of "s" looks up the shared string by index. Every other type, numbers
            // included, is kept as "#" followed by the raw value text.
            cells[ref] = type == QLatin1String("s") ? shared.at(v.toULongLong()) : QStringLiteral("#") + v;
        } else if (sheet.isStartElement() && sheet.name() == QLatin1String("t")
                   && type == QLatin1String("inlineStr")) {
            // Inline strings are built from their t elements. A cell with neither v nor t never
            // enters the map.
            cells[ref] += sheet.readElementText();
        }
    }
    return cells;
}

bool canReadWorkbooks()
{
    // Workbooks are read only through the unzip program, so it has to be findable on the PATH.
    return !QStandardPaths::findExecutable("unzip").isEmpty();
}

TEST(ExportSpreadsheet, CellsInColumnsWithoutGapsAndPlainNumbersAsNumbers)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    auto grid = priceGrid();
    // Grid row 3 becomes sheet row 4, and its priced cell lands in column B because the narrow
    // column is skipped.
    grid->setCell(3, 3, QStringLiteral("12.50"));
    TPrintPreviewForm form;
    form.drawGrid(50, 150, grid.get(), -1);
    ExportRun run;
    run.chosen = path(dir, "list.xls");
    // An existing file raises the replace question, answered yes; the later closing question is
    // answered no.
    writeFile(*run.chosen, "an older workbook");
    Boxes boxes;
    boxes.answers = {true, false};
    run.run(form);
    EXPECT_TRUE(boxes.errors.empty());
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], QStringLiteral("3 個資料已成功輸出到") + *run.chosen
                                  + QStringLiteral(", 開啟嗎?"));
    // An xlsx is a zip archive, which starts with "PK", even when saved under a .xls name.
    EXPECT_TRUE(readFile(*run.chosen).startsWith("PK"));
    // Cells left empty, like A4 and B3, are not written and so are missing from the map.
    std::map<QString, QString> expected = {
        {"A1", "名稱"}, {"B1", "價錢"},
        {"A2", "油漆"}, {"B2", "1,234"}, // not a plain number: a text
        {"A3", "a,b,,c"},
        {"B4", "#12.5"}, // a plain number becomes a number, as typed
    };
    EXPECT_EQ(sheetCells(*run.chosen), expected);
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("list.xls")});
}

// A stored value may hold a line break (typed before the boxes kept to one line):
// the comma-separated row stays one line under its headings, as its commas are
// dropped; the spreadsheet keeps the cell as it is.
TEST(Export, ALineBreakInACellKeepsTheCommaSeparatedRowOnOneLine)
{
    auto grid = printtest::listGrid({{"名稱", 250}, {"電話", 100}, {"地址", 100}}, 2);
    // Cells are set with LF, CR LF, lone CR and U+2028 breaks, to check how each kind of break is
    // handled.
    grid->setCell(1, 1, QStringLiteral("立邦\n油漆"));
    grid->setCell(2, 1, QStringLiteral("2345\r\n6789"));
    grid->setCell(3, 1, QStringLiteral("灣仔\r道,47號"));
    grid->setCell(1, 2, QStringLiteral("\n\n"));
    grid->setCell(3, 2, QStringLiteral("a\u2028b"));
    print::CsvBytes csv = print::csvBytes(*grid);
    ASSERT_TRUE(csv.ok());
    const QList<QByteArray> lines = csv.bytes.split('\n');
    // Splitting on LF leaves an empty last piece, since the output ends with a line end.
    ASSERT_EQ(lines.size(), 4); // three rows, then nothing after the last line end
    // Each break becomes one space, CR LF included, and the comma in the address is dropped as
    // usual.
    EXPECT_EQ(kit::decodeStored(lines[1]), QStringLiteral("立邦 油漆,2345 6789,灣仔 道47號\r"));
    // The two LFs give two spaces. The cell not set here keeps the text listGrid gave it.
    EXPECT_EQ(kit::decodeStored(lines[2]), QStringLiteral("  ,r2c2,a b\r"));

    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    const QString file = path(dir, "list.xls");
    ASSERT_EQ(print::writeWorkbook(*grid, file).status, print::ExportOutcome::Written);
    const std::map<QString, QString> cells = sheetCells(file);
    // The workbook keeps the original LF inside the cell.
    EXPECT_EQ(cells.at(QStringLiteral("A2")), QStringLiteral("立邦\n油漆"));
}

TEST(ExportSpreadsheet, HeaderOnlyGridIsOneRow)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    auto grid = printtest::listGrid({{"名稱", 250}, {"總承建商", 300}}, 0);
    // A width of 0 hides the first column, so the second heading moves to column A.
    grid->setColWidth(1, 0);
    QString file = path(dir, "sites.xls");
    ASSERT_EQ(print::writeWorkbook(*grid, file).status, print::ExportOutcome::Written);
    EXPECT_EQ(sheetCells(file), (std::map<QString, QString>{{"A1", "總承建商"}}));
}

TEST(ExportSpreadsheet, ACellTheSheetRefusesIsLeftOutAndTheRestWritten)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    auto grid = priceGrid();
    // Longer than a cell may hold.
    grid->setCell(1, 2, QString(40000, QLatin1Char('x')));
    const QString file = path(dir, "list.xls");
    ASSERT_EQ(print::writeWorkbook(*grid, file).status, print::ExportOutcome::Written);
    // Besides the refused cell, row 3's other cell and all of row 4 are empty, so nothing from
    // those rows appears.
    EXPECT_EQ(sheetCells(file), (std::map<QString, QString>{
                                    {"A1", "名稱"}, {"B1", "價錢"}, {"A2", "油漆"}, {"B2", "1,234"}}));
}

TEST(OrvExcel, WithoutTheApplicationEveryWorkbookStepIsSkipped)
{
    stockora::test::TempDir dir;
    std::vector<QString> errors;
    // Every dialog is closed, and only message boxes are recorded.
    kit::ScopedModalHandler modal([&](QDialog &d) {
        if (auto *box = dynamic_cast<QMessageBox *>(&d))
            errors.push_back(box->windowTitle() + "|" + box->text());
        d.reject();
    });
    QString file = path(dir, "book.xls");
    TOrvExcel excel(file);
    EXPECT_TRUE(excel.active);
    EXPECT_TRUE(excel.workbookOpen);
    // The constructor opens a new, unnamed workbook; the name is only recorded once it is saved.
    EXPECT_TRUE(excel.fileName.isEmpty()); // a new workbook, not the named one
    EXPECT_TRUE(errors.empty());

    excel.quitApplication();
    EXPECT_FALSE(excel.active);
    EXPECT_FALSE(excel.workbookOpen);
    // Once the application has quit, making a workbook fails and shows the error box once.
    excel.newWorkbook();
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Error|Could not create new workbook!!")});
    EXPECT_FALSE(excel.workbookOpen);
    EXPECT_TRUE(excel.failed());
    // After that failure, each later step must do nothing and raise no further boxes, so no file
    // is saved.
    excel.selectSheet(1);
    excel.setCellValue(1, 1, QStringLiteral("x"));
    excel.saveWorkbook(file);
    excel.setVisible(false);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(OrvExcel, SheetAndCellBoundsAreIgnored)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    QString file = path(dir, "book.xls");
    TOrvExcel excel(file);
    // Only sheet 1 is used: selecting sheets 0 and 2 changes nothing.
    excel.selectSheet(0);
    excel.selectSheet(2);
    // Column and row are 1-based, with the column first, so index 0 on either side is dropped and
    // (2, 3) becomes B3.
    excel.setCellValue(0, 1, QStringLiteral("off"));
    excel.setCellValue(1, 0, QStringLiteral("off"));
    excel.setCellValue(2, 3, QStringLiteral("地盤"));
    excel.saveWorkbook(file);
    EXPECT_FALSE(excel.failed());
    // saveWorkbook records the name it saved under.
    EXPECT_EQ(excel.fileName, file);
    excel.quitApplication();
    EXPECT_EQ(sheetCells(file), (std::map<QString, QString>{{"B3", "地盤"}}));
}

int openDescriptors()
{
    // Counts this process's open descriptors through /proc, so this helper works on Linux only.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                                .size());
}

TEST(OrvExcel, AWorkbookDroppedOrSavedKeepsNoFileOpen)
{
    // The sheet's temporary file is closed through the library's inner layout, known
    // for one version only: another one needs checking again.
    ASSERT_TRUE(print::XlsxStream::closesSheetFile())
        << "libxlsxwriter " << lxw_version() << " is not the version whose layout was checked";
    stockora::test::TempDir dir;
    const QString file = path(dir, "book.xls");
    auto fill = [&](TOrvExcel &excel) {
        // 3000 rows per workbook, so that the sheet's rows go through the library's temporary
        // file.
        for (int r = 1; r <= 3000; ++r)
            excel.setCellValue(1, r, QStringLiteral("油漆"));
    };
    {
        // A first save takes any one-time descriptors of the library or Qt before the count is
        // taken.
        TOrvExcel warmUp(file);
        fill(warmUp);
        warmUp.saveWorkbook(file);
    }
    const int before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        // Each of these workbooks is destroyed without being saved.
        TOrvExcel dropped(file);
        fill(dropped);
    }
    {
        TOrvExcel saved(file);
        fill(saved);
        saved.saveWorkbook(file);
        EXPECT_FALSE(saved.failed());
    }
    // The rows of a dropped workbook sat in an unlinked temporary file: an open one
    // would keep their room on the disk until the program ends.
    EXPECT_EQ(openDescriptors(), before);
    // Hidden files are listed too, so a staged file left behind by any workbook would fail this.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("book.xls")});
}

TEST(ExportKind, LastThreeCharactersAsTyped)
{
    // Only the last three characters count, and case matters: "axls" is accepted, while ".xlsx",
    // ".CSV" and an empty name give None.
    EXPECT_EQ(print::exportKind("a.csv"), print::ExportKind::Csv);
    EXPECT_EQ(print::exportKind("a.xls"), print::ExportKind::Spreadsheet);
    EXPECT_EQ(print::exportKind("axls"), print::ExportKind::Spreadsheet);
    EXPECT_EQ(print::exportKind("a.xlsx"), print::ExportKind::None);
    EXPECT_EQ(print::exportKind("a.CSV"), print::ExportKind::None);
    EXPECT_EQ(print::exportKind("a.txt"), print::ExportKind::None);
    EXPECT_EQ(print::exportKind(""), print::ExportKind::None);
}

TEST(PlainNumber, TextsThatBecomeNumbersAsTyped)
{
    struct Case {
        const char *text;
        // An empty optional means the text must stay text.
        std::optional<double> number;
    } cases[] = {
        {"12", 12},
        {"0012", 12}, // leading zeros go, as when typed
        {"12.50", 12.5},
        {"-3", -3},
        {"+5", 5},
        {"12.", 12},
        {".5", 0.5},
        {"-0", 0},
        {"0", 0},
        {"20050003", 20050003},
        {"123456789012345", 123456789012345.0},
        {"0.000000000000001", 1e-15},
        {"1234567890123456", std::nullopt}, // more digits than a cell keeps
        {"1000000000000000", std::nullopt}, // an integer's trailing zeros are digits
        {"100000000000000", 1e14},
        {"120000000000000.000", 1.2e14},   // a fraction's trailing zeros are not
        {"0001.234567890123450", 1.23456789012345},
        {"1,234", std::nullopt},
        {"1e5", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"2026/3/14", std::nullopt},
        {"0x1A", std::nullopt},
        {"１２", std::nullopt}, // full-width digits are text
        {"總數:", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> got = print::plainNumber(QString::fromUtf8(c.text));
        ASSERT_EQ(got.has_value(), c.number.has_value());
        if (got) {
            // Compared exactly, so the conversion must give the same double as the decimal
            // literal.
            EXPECT_EQ(*got, *c.number);
            // "-0" must come back as positive zero.
            EXPECT_FALSE(std::signbit(*got) && *got == 0);
        }
    }
}

// A report of several blocks of rows: dates, numbers, names, a total row.
std::unique_ptr<kit::StringGrid> reportGrid(int rows)
{
    // Seven columns and the given number of data rows, then one added total row.
    auto grid = printtest::listGrid({{"日期", 100}, {"編號", 80}, {"材料名稱", 280}, {"顏色", 60},
                                     {"單價", 60}, {"數量", 40}, {"金額", 80}},
                                    rows);
    for (int r = 1; r <= rows; ++r) {
        // Date-like texts must stay text in the workbook.
        grid->setCell(1, r, QStringLiteral("2026/3/%1").arg(r % 28 + 1));
        grid->setCell(2, r, QString::number(20260000 + r));
        // Each name holds a comma, which the comma-separated file drops.
        grid->setCell(3, r, QStringLiteral("乳膠漆, 第%1號").arg(r));
        grid->setCell(4, r, r % 3 ? QStringLiteral("白") : QStringLiteral("灰白"));
        grid->setCell(5, r, QStringLiteral("12.5"));
        grid->setCell(6, r, QString::number(r % 40));
        // Amount is count times 12.5; for r = 2 it is 25, which is what G3 is checked against.
        grid->setCell(7, r, QString::number((r % 40) * 12.5));
    }
    // addRow returns the new row's index, which here is rows + 1.
    const int total = grid->addRow();
    grid->setCell(2, total, QStringLiteral("總數:"));
    grid->setCell(3, total, QString::number(rows));
    return grid;
}

// The file as the export has always written it: each cell encoded on its own.
QByteArray csvOneCellAtATime(const kit::StringGrid &grid)
{
    QByteArray out;
    // Built from the same column choice as the export, so only encoding and row handling are
    // compared.
    const std::vector<int> cols = print::exportedColumns(grid);
    for (int r = 0; r < grid.rowCount(); ++r) {
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i > 0)
                out += ',';
            QString text = grid.cell(cols[i], r);
            text.remove(QLatin1Char(','));
            // Encoding each cell alone keeps a character from combining with the start of the next
            // cell.
            out += kit::encodeStored(text).bytes;
        }
        out += "\r\n";
    }
    return out;
}

TEST(ExportCsv, StreamedInBlocksTheBytesAreTheSame)
{
    stockora::test::TempDir dir;
    // Three full blocks plus 17 rows, so the last block is partial; the header and the total row
    // are added on top.
    auto grid = reportGrid(3 * print::exportRowBlock + 17);
    // A character the code page may compose with the next one ends a cell, and a
    // composed pair fills another.
    grid->setCell(3, 5, QStringLiteral("\u00CA"));
    grid->setCell(4, 6, QStringLiteral("\u00CA\u0304"));
    // Makes sure the composed pair can be encoded, so the comparison below really covers it.
    ASSERT_TRUE(kit::encodeStored(grid->cell(4, 6)).ok());
    const QByteArray expected = csvOneCellAtATime(*grid);
    EXPECT_EQ(print::csvBytes(*grid).bytes, expected);
    const QString file = path(dir, "report.csv");
    std::vector<qint64> told;
    const print::ExportOutcome outcome = print::writeCsv(*grid, file, [&](qint64 done) {
        told.push_back(done);
        return true;
    });
    EXPECT_EQ(outcome.status, print::ExportOutcome::Written);
    EXPECT_EQ(readFile(file), expected);
    // The callback is told rows done after each full block, then the full row count, header and
    // total included.
    EXPECT_EQ(told, (std::vector<qint64>{1024, 2048, 3072, grid->rowCount()}));
}

TEST(ExportSpreadsheet, StreamedInBlocksEveryCellIsThere)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    // Two full blocks plus five rows, so that at least two progress steps come before the end.
    auto grid = reportGrid(2 * print::exportRowBlock + 5);
    const QString file = path(dir, "report.xls");
    std::vector<qint64> told;
    const print::ExportOutcome outcome = print::writeWorkbook(*grid, file, [&](qint64 done) {
        told.push_back(done);
        return true;
    });
    ASSERT_EQ(outcome.status, print::ExportOutcome::Written);
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0], 1024);
    EXPECT_EQ(told[1], 2048);
    std::map<QString, QString> expected;
    const char *letters = "ABCDEFG";
    for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 1; c <= 7; ++c) {
            const QString text = grid->cell(c, r);
            // Empty cells are not written, so they are not expected.
            if (text.isEmpty())
                continue;
            const std::optional<double> number = print::plainNumber(text);
            expected[QString(QLatin1Char(letters[c - 1])) + QString::number(r + 1)] =
                number ? QStringLiteral("#") + QString::number(*number, 'g', 16) : text;
        }
    }
    const std::map<QString, QString> cells = sheetCells(file);
    EXPECT_EQ(cells.size(), expected.size());
    EXPECT_EQ(cells, expected);
    // B2 is the first data row's number, 20260001.
    EXPECT_EQ(cells.at("B2"), QStringLiteral("#20260001"));
    // G3 is row 2's amount, 2 × 12.5 = 25.
    EXPECT_EQ(cells.at("G3"), QStringLiteral("#25"));
    EXPECT_EQ(cells.at("A3"), QStringLiteral("2026/3/3"));
}

// Makes the workbook's file, once the export has staged it, a way into a full disk:
// every write of the finished workbook is refused with "no space left".
void stagedFileOnAFullDisk(const QString &folder)
{
    // The export stages its work in a single hidden ".part" file in the target's folder.
    const QStringList staged = QDir(folder).entryList({QStringLiteral(".stockora-*.part")},
                                                      QDir::Files | QDir::Hidden | QDir::System);
    ASSERT_EQ(staged.size(), 1);
    const QString part = QDir(folder).filePath(staged.first());
    ASSERT_TRUE(QFile::remove(part));
    // Replaces the part file with a symbolic link to /dev/full. Any later open by that name writes
    // into a device that always reports no space.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), part));
}

TEST(Export, AWriteThatFailsIsToldInChineseAndTheOldFileStaysWithNothingLeftOpen)
{
    struct Case {
        const char *name;
        const char *file;
        int rows;
        rlim_t limit;      // files stop growing there; 0: the comma-separated file's size less one byte
        bool fullDiskLast; // no limit: the finished workbook meets a full disk
    } cases[] = {
        // Only the last block of rows does not fit.
        {"csv, last of several blocks", "list.csv", 3 * print::exportRowBlock, 0, false},
        // All of it waits in the file's buffer and fails when written out.
        {"csv, one small block", "list.csv", 20, 0, false},
        // The disk stops taking the sheet's rows while they are handed over.
        {"xls, rows refused", "list.xls", 2 * print::exportRowBlock, 8 * 1024, false},
        // The rows are all kept, then the workbook itself finds the disk full.
        {"xls, workbook refused", "list.xls", 2 * print::exportRowBlock, RLIM_INFINITY, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without /dev/full the full-disk case cannot be set up, so it is skipped.
        if (c.fullDiskLast && !QFileInfo::exists(QStringLiteral("/dev/full")))
            continue;
        stockora::test::TempDir dir;
        const QString folder = QString::fromStdString(dir.path().string());
        auto grid = reportGrid(c.rows);
        const QString file = path(dir, c.file);
        writeFile(file, "old content");
        std::vector<QString> boxes;
        kit::ScopedModalHandler modal([&](QDialog &d) {
            if (auto *box = dynamic_cast<QMessageBox *>(&d))
                boxes.push_back(box->text());
            d.reject();
        });
        bool diskFilled = false;
        // On the first progress step of the full-disk case, swaps the staged file for the full
        // device. Every step answers go on.
        auto step = [&](qint64) {
            if (c.fullDiskLast && !diskFilled) {
                diskFilled = true;
                stagedFileOnAFullDisk(folder);
            }
            return true;
        };
        print::ExportOutcome outcome;
        {
            // Limit 0 means the comma-separated size minus one, so every byte but the last can be
            // written.
            const rlim_t limit = c.limit ? c.limit : print::csvBytes(*grid).bytes.size() - 1;
            // While this object lives, files stop growing at the limit. Its scope ends before the
            // checks, so those checks can read and list freely.
            stockora::test::FileSizeLimit full(limit);
            outcome = print::exportKind(file) == print::ExportKind::Csv ? print::writeCsv(*grid, file, step)
                                                                         : print::writeWorkbook(*grid, file, step);
        }
        EXPECT_EQ(outcome.status, print::ExportOutcome::Failed);
        // The same notice is expected whether the failure came from the file limit or from the
        // full disk.
        EXPECT_EQ(outcome.message, QStringLiteral("檔案 '") + file + QStringLiteral("' 不能寫入, 沒有輸出資料."));
        // "Could not create new workbook!!" is for a workbook that cannot be made.
        EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        EXPECT_EQ(readFile(file), QByteArray("old content"));
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Only the old file is left; no staged part remains.
        EXPECT_EQ(left, QStringList{QString::fromUtf8(c.file)});
        // A file without a name still open would hold its room on the full disk.
        EXPECT_EQ(stockora::test::openFilesIn(folder), QStringList());
    }
}

struct CancelCase {
    const char *name;
    const char *file;
    // Compared with the rows-done value each progress step reports.
    qint64 cancelAt; // the step whose answer is Cancel; -1: the last one, all rows done
    // Three full blocks, so a cancel at the first block leaves later blocks unwritten.
    int rows = 3 * print::exportRowBlock;
};

class CancelledExport : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledExport, LeavesNoFileAndTheOldOneUntouched)
{
    const CancelCase &c = GetParam();
    // Skipped only for workbook cases; comma-separated cases always run.
    if (QString::fromUtf8(c.file).endsWith(QStringLiteral("xls")) && !canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old file" : "a new file");
        stockora::test::TempDir dir;
        auto grid = reportGrid(c.rows);
        // -1 becomes the full row count, which is the last step, after every row.
        const qint64 cancelAt = c.cancelAt < 0 ? grid->rowCount() : c.cancelAt;
        TPrintPreviewForm form;
        form.drawGrid(50, 150, grid.get(), 4);
        ExportRun run;
        run.chosen = path(dir, c.file);
        if (existing)
            writeFile(*run.chosen, "old content");
        Boxes boxes;
        // Answers yes to the replace question when an old file exists. Since the export is
        // cancelled, no closing question follows.
        boxes.answers = {true, true};
        std::vector<qint64> told;
        QString label;
        kit::ScopedProgressHandler progress([&](const QString &text, qint64 done, qint64 total) {
            label = text;
            EXPECT_EQ(total, grid->rowCount());
            told.push_back(done);
            // Answers go on until the reported count reaches cancelAt, where a false answer
            // cancels.
            return done < cancelAt;
        });
        run.run(form);
        EXPECT_EQ(label, QStringLiteral("匯出中…"));
        ASSERT_FALSE(told.empty());
        // After the cancel no further step is reported to the progress window.
        EXPECT_EQ(told.back(), cancelAt);
        // No notice, no closing question, nothing opened.
        EXPECT_EQ(boxes.texts.size(), existing ? 1u : 0u);
        EXPECT_TRUE(boxes.errors.empty());
        EXPECT_TRUE(run.opened.empty());
        const QStringList left = QDir(QString::fromStdString(dir.path().string()))
                                     .entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (existing) {
            EXPECT_EQ(left, QStringList{QString::fromUtf8(c.file)});
            EXPECT_EQ(readFile(*run.chosen), QByteArray("old content"));
        } else {
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, CancelledExport,
                         ::testing::Values(CancelCase{"csv_first_block", "list.csv", 1024},
                                           CancelCase{"csv_at_the_end", "list.csv", -1},
                                           CancelCase{"xls_first_block", "list.xls", 1024},
                                           CancelCase{"xls_while_saving", "list.xls", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The workbook the library is writing beside the target, and whether it is complete
// (a zip file ends with its directory's end record).
struct StagedWorkbook {
    explicit StagedWorkbook(const stockora::test::TempDir &dir)
        : folder(QString::fromStdString(dir.path().string()))
    {
    }
    // Opens the staged file when there is one, so that it can be followed after it
    // has lost its name.
    bool open()
    {
        // Once opened, the handle is kept, so the file stays readable after it is renamed or
        // unlinked.
        if (file.isOpen())
            return true;
        const QStringList parts = QDir(folder).entryList({QStringLiteral(".*.part")},
                                                         QDir::Files | QDir::Hidden);
        // No part file, or more than one, counts as nothing staged.
        if (parts.size() != 1)
            return false;
        file.setFileName(QDir(folder).filePath(parts[0]));
        return file.open(QIODevice::ReadOnly);
    }
    qint64 size() { return open() ? file.size() : 0; }
    bool complete()
    {
        // 22 bytes is the size of a zip end-of-directory record without a comment. A shorter file,
        // or one whose last 22 bytes lack the record, is not complete.
        if (!open() || file.size() < 22 || !file.seek(file.size() - 22))
            return false;
        // The record's signature bytes.
        return file.read(4) == QByteArray("PK\x05\x06", 4);
    }
    QString folder;
    QFile file;
};

TEST(ExportSpreadsheet, ACancelOnceTheWorkbookIsCompleteStillLeavesTheOldFile)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    stockora::test::TempDir dir;
    // Three rows fit in one block, so the last progress step comes after the library has finished.
    auto grid = reportGrid(3);
    const QString file = path(dir, "list.xls");
    writeFile(file, "old content");
    StagedWorkbook staged(dir);
    bool cancelled = false;
    const print::ExportOutcome outcome = print::writeWorkbook(*grid, file, [&](qint64) {
        // Asked when the library is done, just before the file takes its name.
        cancelled = staged.complete();
        // The first step that finds the staged file complete cancels the export.
        return !cancelled;
    });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(outcome.status, print::ExportOutcome::Cancelled);
    EXPECT_EQ(readFile(file), QByteArray("old content"));
    // The staged file is gone, and the old target is left with its bytes.
    EXPECT_EQ(QDir(staged.folder).entryList(QDir::Files | QDir::Hidden), QStringList{"list.xls"});
}

TEST(ExportSpreadsheet, CancelledWhileTheLibraryAssemblesTheFileTheWindowKeepsBeingAsked)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    // The window is asked between the library's waits; on a busy machine the library may
    // end before the next one, so the sheet grows until one lasts past a wait.
    for (int blocks : {20, 60, 180}) {
        SCOPED_TRACE(blocks);
        stockora::test::TempDir dir;
        // A larger sheet takes longer to assemble, which makes it likelier that a step falls
        // inside the assembly.
        auto grid = reportGrid(blocks * print::exportRowBlock);
        const QString file = path(dir, "list.xls");
        writeFile(file, "old content");
        StagedWorkbook staged(dir);
        bool cancelled = false;
        bool stagedGoneAtOnce = false;
        int askedAfter = 0;
        int askedWhileAssembling = 0;
        const print::ExportOutcome outcome = print::writeWorkbook(*grid, file, [&](qint64 done) {
            // Steps asked after the cancel record whether the part file lost its name at once, and
            // whether the staged file was still incomplete.
            if (cancelled) {
                if (++askedAfter == 1)
                    stagedGoneAtOnce = QDir(staged.folder)
                                           .entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden)
                                           .isEmpty();
                // complete() reads through the handle opened before the cancel, so it works after
                // the name is gone.
                if (!staged.complete())
                    ++askedWhileAssembling;
                return false;
            }
            // Cancelled once the library has begun writing the file, which it cannot stop.
            if (done < grid->rowCount() || staged.size() == 0 || staged.complete())
                return true;
            cancelled = true;
            return false;
        });
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(outcome.status, print::ExportOutcome::Cancelled);
        EXPECT_EQ(readFile(file), QByteArray("old content"));
        EXPECT_EQ(QDir(staged.folder).entryList(QDir::Files | QDir::Hidden), QStringList{"list.xls"});
        // A run with no step during assembly proves nothing, so the next larger size is tried; the
        // last size must prove it.
        if (askedWhileAssembling == 0 && blocks < 180)
            continue;
        EXPECT_GE(askedAfter, 1);
        EXPECT_GE(askedWhileAssembling, 1);
        EXPECT_TRUE(stagedGoneAtOnce);
        // One conclusive run is enough.
        break;
    }
}

TEST(Export, NewFilesGetTheUsualPermissionsAndReplacedOnesKeepTheirs)
{
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed";
    auto grid = priceGrid();
    auto modeOf = [](const QString &file) {
        // Zero-filled, so a failed stat leaves mode 0.
        struct stat st {};
        ::stat(QFile::encodeName(file).constData(), &st);
        // Only the permission bits are kept.
        return st.st_mode & 07777;
    };
    // Saves the current umask so it can be restored after the loop.
    const mode_t saved = ::umask(022);
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        stockora::test::TempDir dir;
        const QString csv = path(dir, "a.csv");
        const QString xls = path(dir, "a.xls");
        ASSERT_EQ(print::writeCsv(*grid, csv).status, print::ExportOutcome::Written);
        ASSERT_EQ(print::writeWorkbook(*grid, xls).status, print::ExportOutcome::Written);
        // New files get 0666 less the umask; with 027 that is 0640.
        EXPECT_EQ(modeOf(csv), 0666 & ~mask);
        EXPECT_EQ(modeOf(xls), 0666 & ~mask);
        // Replacing a file keeps its permissions, whatever the umask.
        for (const QString &file : {csv, xls})
            ::chmod(QFile::encodeName(file).constData(), 0604);
        ASSERT_EQ(print::writeCsv(*grid, csv).status, print::ExportOutcome::Written);
        ASSERT_EQ(print::writeWorkbook(*grid, xls).status, print::ExportOutcome::Written);
        EXPECT_EQ(modeOf(csv), 0604u);
        EXPECT_EQ(modeOf(xls), 0604u);
        // The replaced workbook still holds the new cells, not only the old mode.
        EXPECT_EQ(sheetCells(xls).at("A2"), QStringLiteral("油漆"));
    }
    ::umask(saved);
}

TEST(Export, AFileNoProgramOpensIsTold)
{
    stockora::test::TempDir dir;
    auto grid = priceGrid();
    TPrintPreviewForm form;
    form.drawGrid(50, 150, grid.get(), -1);
    const QString file = path(dir, "list.csv");
    // The dialog always chooses the same file.
    kit::ScopedFileDialogHandler files([&](const kit::FileDialogSpec &) { return std::optional<QString>(file); });
    std::vector<QUrl> tried;
    kit::ScopedDesktopOpener opener([&](const QUrl &url) {
        tried.push_back(url);
        // Reporting failure makes the export say that no program opens the file.
        return false;
    });
    Boxes boxes;
    // Yes to the closing question leads to the open attempt and then to the notice.
    boxes.answers = {true};
    form.exportButton->click();
    ASSERT_EQ(tried.size(), 1u);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], QStringLiteral("檔案 '") + file + QStringLiteral("' 不能開啟."));
    // The file stays written even though it could not be opened.
    EXPECT_EQ(readFile(file), priceCsv);
}

} // namespace
