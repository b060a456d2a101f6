/*
 * Tests of the printing kit from drawing to the print queue. PageDocument records each drawing
 * call as a PageOp on its current page, carrying the font, pen, brush and scale in force at the
 * time. GridPrinter lays a StringGrid out over those pages, either at once or deferred until a
 * page is read or rendered. The renderer turns pages into images or PDF files and reports
 * progress, cancellation and write failures. CupsPrintSystem turns listed destinations and print
 * jobs into CUPS calls, which a recording fake captures so that no server is needed.
 */
#include "kit/fonts.h"
#include "kit/grid_printer.h"
#include "kit/mm_canvas.h"
#include "kit/number_fit.h"
#include "kit/page_document.h"
#include "kit/page_renderer.h"
#include "kit/print_system.h"
#include "kit/string_grid.h"

#include "temp_dir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

using kit::PageDocument;
using kit::PageOp;

// Keeps only the Text and TextBox operations of a page, in drawing order, so that tests can index
// a row's text boxes while skipping lines, rectangles and polygons.
std::vector<const PageOp *> textsOf(const PageDocument &doc, int page)
{
    std::vector<const PageOp *> out;
    for (const PageOp &op : doc.pageOps(page))
        if (op.kind == PageOp::Text || op.kind == PageOp::TextBox)
            out.push_back(&op);
    return out;
}

// A new document is A4 portrait at 96 units per inch: 210 mm becomes 793.7 units, rounded to 794,
// and 297 mm becomes 1122.5, rounded to 1123. Margins are kept in millimetres, and the fourth
// argument of setMargins is the bottom one. Without a caption, footerTop is the page height less
// that bottom margin: 794 − 75.59 ≈ 718.4 in landscape.
TEST(PageDocument, PaperOrientationAndMargins)
{
    PageDocument doc;
    EXPECT_EQ(doc.pageWidth(), 794);
    EXPECT_EQ(doc.pageHeight(), 1123);
    EXPECT_EQ(doc.margins(), QMarginsF(5, 5, 5, 5));
    doc.setOrientation(kit::PageOrientation::Landscape);
    EXPECT_EQ(doc.pageWidth(), 1123);
    EXPECT_EQ(doc.pageHeight(), 794);
    doc.setMargins(10, 15, 10, 20);
    EXPECT_NEAR(doc.footerTop(), 794 - kit::mmToUnits(20), 1e-9);
    EXPECT_NEAR(kit::mmToUnits(25.4), 96.0, 1e-9);
    EXPECT_NEAR(kit::unitsToMm(50), 13.229, 1e-3);
}

// setFontSize takes points and stores pixels: 14 pt × 96/72 = 18.67, rounded to 19. Each op keeps
// a copy of the canvas state at the moment it is drawn. newPage returns the new page's number and
// makes it current, and setCurrentPage(1) sends later drawing back to page 1, so the text box
// becomes that page's third op.
TEST(PageDocument, DrawingGoesToTheCurrentPageWithTheCanvasState)
{
    PageDocument doc;
    doc.setFont(kit::mingFont(16));
    doc.setFontSize(14);
    EXPECT_EQ(doc.font().pixelSize(), 19);
    doc.setFontStyle(true, false, true);
    doc.textOut(50, 145, QStringLiteral("訂貨日期: "));
    doc.setPen(QPen(Qt::black, 5));
    // The line runs to 794 − 50 = 744, the value checked below.
    doc.line(50, 300, doc.pageWidth() - 50, 300);
    EXPECT_EQ(doc.newPage(), 2);
    doc.textOut(10, 20, "second");
    doc.setCurrentPage(1);
    doc.textBox(QRectF(0, 0, 100, 20), "box", Qt::AlignRight | Qt::AlignVCenter);

    const auto &first = doc.pageOps(1);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].kind, PageOp::Text);
    EXPECT_EQ(first[0].pos, QPointF(50, 145));
    EXPECT_EQ(first[0].font.pixelSize(), 19);
    EXPECT_TRUE(first[0].font.bold());
    EXPECT_TRUE(first[0].font.underline());
    EXPECT_EQ(first[1].kind, PageOp::Line);
    EXPECT_EQ(first[1].line, QLineF(50, 300, 744, 300));
    EXPECT_EQ(first[1].pen.widthF(), 5);
    EXPECT_EQ(first[2].alignment, int(Qt::AlignRight | Qt::AlignVCenter));
    ASSERT_EQ(doc.pageOps(2).size(), 1u);
    EXPECT_EQ(doc.pageOps(2)[0].text, "second");
    // Asking for a page past the last one gives an empty list rather than failing.
    EXPECT_TRUE(doc.pageOps(3).empty());

    doc.clear();
    // clear leaves one empty page, not zero pages.
    EXPECT_EQ(doc.pageCount(), 1);
    EXPECT_TRUE(doc.pageOps(1).empty());
}

// Seven Ming characters at 24 px are expected to measure about one em each, so the width falls
// between 6 and 8 times 24.
TEST(PageDocument, TextWidthCentresAndBatchUpdatesSignalOnce)
{
    PageDocument doc;
    doc.setFont(kit::mingFont(24));
    double w = doc.textWidth(QStringLiteral("雲朗坊有限公司"));
    EXPECT_GT(w, 24 * 6);
    EXPECT_LT(w, 24 * 8);
    EXPECT_GT(doc.textWidth("WWW"), doc.textWidth("W"));

    int changes = 0;
    // Counts how many times the document reports a change.
    QObject::connect(&doc, &PageDocument::changed, [&] { ++changes; });
    // beginUpdate and endUpdate nest: only the outermost endUpdate emits changed, and it emits it
    // once however many calls came in between. Outside a batch, every drawing call signals on its
    // own.
    doc.beginUpdate();
    doc.textOut(1, 1, "a");
    doc.beginUpdate();
    doc.line(0, 0, 1, 1);
    doc.endUpdate();
    EXPECT_EQ(changes, 0);
    doc.endUpdate();
    EXPECT_EQ(changes, 1);
    doc.textOut(1, 1, "b");
    EXPECT_EQ(changes, 2);
}

// centredTextOut centres a line that fits between the margins. A line that does not fit is cut,
// ends in an ellipsis, and starts at the left margin. The default 5 mm margin is 18.9 units, and
// after setMargins(20, …) it is 75.6.
TEST(PageDocument, ACentredLineStaysWhereItFitsAndIsCutToThePrintableArea)
{
    PageDocument doc;
    doc.setFont(kit::mingFont(18));
    const QString name = QStringLiteral("雲朗坊有限公司");
    doc.centredTextOut(50, name);
    // 300 copies of one full-width character, far wider than any page, so that both calls below
    // must cut the line.
    const QString longName = QString(300, QChar(0x5730));
    doc.centredTextOut(75, longName);
    doc.setMargins(20, 5, 5, 5);
    doc.centredTextOut(100, longName);

    const std::vector<PageOp> &ops = doc.pageOps(1);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].text, name);
    // Positions are kept in whole page units.
    EXPECT_NEAR(ops[0].pos.x(), (doc.pageWidth() - doc.textWidth(name)) / 2, 0.5);
    // Rows 1 and 2 are the two cut lines, drawn before and after the left margin grows.
    for (size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        const PageOp &cut = ops[i];
        EXPECT_TRUE(cut.text.endsWith(QChar(0x2026))) << cut.text.size();
        EXPECT_TRUE(longName.startsWith(cut.text.chopped(1)));
    }
    EXPECT_NEAR(ops[1].pos.x(), kit::mmToUnits(5), 0.5);
    EXPECT_LE(ops[1].pos.x() + doc.textWidth(ops[1].text), doc.pageWidth() - kit::mmToUnits(5) + 0.5);
    EXPECT_NEAR(ops[2].pos.x(), kit::mmToUnits(20), 0.5);
    EXPECT_LE(ops[2].pos.x() + doc.textWidth(ops[2].text), doc.printableRight() + 0.5);
}

// The caption's {NUMPAGES} and {PAGE} fields are filled in per page when asked for, so pages added
// after setFooterCaption are counted too.
TEST(PageDocument, FooterCaptionFieldsPerPage)
{
    PageDocument doc;
    kit::PageCaption caption;
    caption.text = QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁");
    caption.font = kit::mingFont(13);
    caption.color = Qt::gray;
    doc.setFooterCaption(caption);
    doc.newPage();
    doc.newPage();
    EXPECT_EQ(doc.footerText(1), QStringLiteral("總 3 頁   第 1 頁"));
    EXPECT_EQ(doc.footerText(3), QStringLiteral("總 3 頁   第 3 頁"));
    // The footer sits above the 5 mm bottom margin by the caption's height, which is less than 25
    // units for a 13 px font.
    EXPECT_LT(doc.footerTop(), doc.pageHeight() - kit::mmToUnits(5));
    EXPECT_GT(doc.footerTop(), doc.pageHeight() - kit::mmToUnits(5) - 25);
}

// MmCanvas takes millimetres and records page units in the same document: 25.4 mm becomes 96
// units, and 50.8 mm becomes 192.
TEST(MmCanvas, MillimetresBecomePageUnits)
{
    PageDocument doc;
    kit::MmCanvas canvas(doc);
    canvas.setBrush(Qt::black);
    canvas.setPen(QPen(Qt::black, 1));
    // The corners (30, 40) and (10, 20) are normalised, so the left edge is 10 mm and the bottom
    // edge is 40 mm.
    canvas.rectangle(30, 40, 10, 20); // corners in any order
    canvas.textOut(25.4, 50.8, "123");
    canvas.line(0, 0, 25.4, 0);
    canvas.polygon(QPolygonF({QPointF(0, 0), QPointF(25.4, 0), QPointF(0, 25.4)}));
    const auto &ops = doc.pageOps(1);
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].kind, PageOp::Rectangle);
    EXPECT_NEAR(ops[0].rect.left(), kit::mmToUnits(10), 1e-9);
    EXPECT_NEAR(ops[0].rect.bottom(), kit::mmToUnits(40), 1e-9);
    EXPECT_EQ(ops[0].brush.color(), QColor(Qt::black));
    EXPECT_NEAR(ops[1].pos.x(), 96, 1e-9);
    EXPECT_NEAR(ops[1].pos.y(), 192, 1e-9);
    EXPECT_NEAR(ops[2].line.x2(), 96, 1e-9);
    EXPECT_NEAR(ops[3].polygon.at(2).y(), 96, 1e-9);
    // The canvas reports text widths in millimetres by converting the width in pixels.
    EXPECT_NEAR(canvas.textWidth("123"), kit::unitsToMm(canvas.textWidthPixels("123")), 1e-9);
    EXPECT_NEAR(canvas.pageWidth(), 210, 1e-6);
}

// A list grid of n records under its title row, rows 21 pixels high.
struct ListGrid {
    explicit ListGrid(int records, bool fixed = true)
    {
        grid.setColCount(3);
        grid.setDefaultRowHeight(21);
        grid.setFont(kit::mingFont(16));
        grid.setCell(0, 0, "ID");
        grid.setCell(1, 0, QStringLiteral("名稱"));
        grid.setCell(2, 0, QStringLiteral("實價"));
        grid.setColWidth(0, 1);
        grid.setColWidth(1, 300);
        grid.setColWidth(2, 100);
        for (int i = 0; i < records; ++i) {
            int r = grid.addRow();
            grid.setCell(0, r, QString::number(1000 + i));
            grid.setCell(1, r, QStringLiteral("材料%1").arg(i));
            grid.setCell(2, r, QString::number(i));
        }
        if (fixed && records > 0)
            grid.setFixedRows(1);
    }
    kit::StringGrid grid;
};

// Starts at x 50, y 150 and draws 120 records plus the title over several pages with the footer
// caption set. The new-page handler moves each later page's top to 15 mm, which is 56.7 units.
// Every text must end above footerTop less the 5 mm bottom margin.
TEST(GridPrinter, FlowsOverPagesRepeatingTheTitleRowAboveTheBottomMargin)
{
    PageDocument doc;
    kit::PageCaption caption;
    caption.text = QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁");
    caption.font = kit::mingFont(13);
    doc.setFooterCaption(caption);
    ListGrid list(120);
    // A column of width 0 is skipped entirely: no cell, no box and no handler call.
    list.grid.setColWidth(0, 0); // hidden in print, as the preview does for the ID column

    kit::GridPrinter printer(doc);
    printer.setGrid(&list.grid);
    printer.setCellPenColor(Qt::white);
    printer.setOptions(kit::GridPrinter::RepeatFixedRows);
    printer.setBottomMargin(5);
    std::vector<std::pair<int, int>> cells;
    printer.setDrawCellHandler([&](int col, int row, PageDocument &canvas, const QRectF &rect) {
        cells.emplace_back(col, row);
        canvas.textBox(rect, list.grid.cell(col, row), Qt::AlignLeft);
    });
    int newPages = 0;
    // The handler is called once for each page the printer moves on to. It receives the bottom
    // margin as set and may change the top, here to 15 mm.
    printer.setNewPageHandler([&](double &top, double &bottom) {
        ++newPages;
        EXPECT_DOUBLE_EQ(bottom, 5);
        top = 15;
    });
    printer.print(50, 150);

    // The lowest y any printed row may reach on a page.
    const double limit = doc.footerTop() - kit::mmToUnits(5);
    ASSERT_GT(doc.pageCount(), 2);
    // The table starts on page 1, so every later page was begun through the handler.
    EXPECT_EQ(newPages, doc.pageCount() - 1);
    EXPECT_EQ(printer.endPage(), doc.pageCount());
    EXPECT_EQ(doc.currentPage(), doc.pageCount());
    int dataRows = 0;
    for (int page = 1; page <= doc.pageCount(); ++page) {
        SCOPED_TRACE(page);
        auto texts = textsOf(doc, page);
        ASSERT_FALSE(texts.empty());
        // Every page starts with the title row: at y 150 on the first, 15 mm down after.
        EXPECT_EQ(texts[0]->text, QStringLiteral("名稱"));
        EXPECT_NEAR(texts[0]->rect.top(), page == 1 ? 150 : kit::mmToUnits(15), 1e-9);
        EXPECT_NEAR(texts[0]->rect.left(), 50, 1e-9);
        for (const PageOp *op : texts) {
            EXPECT_LE(op->rect.bottom(), limit + 1e-9);
            EXPECT_EQ(op->pen.color(), QColor(Qt::white));
            EXPECT_NE(op->text, "1000"); // the 0-width column is left out
            // Only the name column's boxes start at x 50, because column 0 is hidden; the title
            // text on each page is left out of the count.
            if (op->rect.left() == 50 && op->text != QStringLiteral("名稱"))
                ++dataRows;
        }
        // The page is full: one more row would have crossed the margin.
        if (page < doc.pageCount()) {
            // One more 21-unit row would have crossed the limit, which shows the printer moved on
            // only when it had to.
            EXPECT_GT(texts.back()->rect.bottom() + 21, limit);
        }
    }
    EXPECT_EQ(dataRows, 120);
    std::set<int> cols;
    for (auto [c, r] : cells)
        cols.insert(c);
    EXPECT_EQ(cols, (std::set<int>{1, 2}));
    // Two visible columns times the 121 rows printed once, plus one repeated title row on each
    // page after the first. With 3 pages that gives 2 × (121 + 2) = 246 handler calls.
    EXPECT_EQ(cells.size(), size_t(2 * (121 + doc.pageCount() - 1)));
}

// Each pass lacks one of the two conditions for repeating. With fixed set, the title row is fixed
// but the option is off. With fixed unset, the option is on but no row is fixed. In both cases
// page 2 starts directly with records.
TEST(GridPrinter, WithoutTheOptionOrFixedRowsNothingRepeats)
{
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed);
        PageDocument doc;
        ListGrid list(80, fixed);
        kit::GridPrinter printer(doc);
        printer.setGrid(&list.grid);
        printer.setOptions(fixed ? 0 : kit::GridPrinter::RepeatFixedRows);
        printer.print(50, 150);
        ASSERT_GE(doc.pageCount(), 2);
        auto texts = textsOf(doc, 2);
        ASSERT_FALSE(texts.empty());
        // texts[1] is the name column of page 2's first row, because the 1-unit-wide ID column
        // comes first in each row.
        EXPECT_NE(texts[1]->text, QStringLiteral("名稱"));
        // With no new-page handler, a continued table starts at the page's top margin: 5 mm, which
        // is 18.9 units.
        EXPECT_NEAR(texts[0]->rect.top(), kit::mmToUnits(5), 1e-9); // the page's top margin
        // Without a handler the kit draws left-aligned, vertically centred text boxes.
        EXPECT_EQ(texts[0]->alignment, int(Qt::AlignLeft | Qt::AlignVCenter));
    }
}

// The document already has three pages, and the table starts low on page 1. The title row spans
// 1050 to 1071 and the first record 1071 to 1092. The second record would end at 1113, past the
// 1104 footer line (1123 less 5 mm), so it moves to the existing page 2. No page is added and page
// 3 stays empty.
TEST(GridPrinter, ContinuesOnExistingPagesAndRestoresTheCanvas)
{
    PageDocument doc;
    doc.newPage();
    doc.newPage();
    doc.setCurrentPage(1);
    doc.setFont(kit::mingFont(30));
    ListGrid list(3);
    kit::GridPrinter printer(doc);
    printer.setGrid(&list.grid);
    printer.print(50, 1050); // close to the bottom: the second data row moves on
    EXPECT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(printer.endPage(), 2);
    // The printer draws with the grid's font but puts the document's 30 px font back afterwards.
    EXPECT_EQ(doc.font().pixelSize(), 30);
    EXPECT_FALSE(textsOf(doc, 2).empty());
    EXPECT_TRUE(textsOf(doc, 3).empty());
}

// renderPageImage at scale 1 gives the page at its unit size. The 5-unit line covers y 300 but not
// y 310, and not x 40, which is left of its start at 50. The glyph's ink is looked for in a
// 45-unit square from the text's position.
TEST(PageRenderer, PaintsLinesAndTextAtTheirPlaces)
{
    PageDocument doc;
    doc.setPen(QPen(Qt::black, 5));
    doc.line(50, 300, 744, 300);
    doc.setFont(kit::mingFont(40));
    doc.textOut(100, 400, QStringLiteral("訂"));
    QImage image = kit::renderPageImage(doc, 1);
    ASSERT_EQ(image.size(), QSize(794, 1123));
    EXPECT_EQ(image.pixelColor(400, 300), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(400, 310), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(40, 300), QColor(Qt::white));
    bool ink = false;
    for (int y = 400; y < 445 && !ink; ++y)
        for (int x = 100; x < 145 && !ink; ++x)
            ink = image.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(ink);
    // At scale 0.5, 1123 × 0.5 = 561.5 rounds up to 562 rows, and 794 × 0.5 = 397 columns.
    QImage half = kit::renderPageImage(doc, 1, 0.5);
    EXPECT_EQ(half.size(), QSize(397, 562));
}

// Extracts a PDF's text with pdftotext, keeping its layout and writing to standard output. If it
// has not finished within 30 s, the result is an empty string, so the tests that use it fail
// instead of waiting.
QString pdfText(const QString &file)
{
    QProcess p;
    p.start("pdftotext", {"-layout", file, "-"});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A heading and 61 rows with a repeated title fill exactly two pages. The PDF must hold the
// heading, the last record and the second page's caption, with the title printed twice. pdftotext
// ends each page with a form feed, so two form feeds mean two pages.
TEST(PageRenderer, PdfHoldsEveryPageWithItsFooterCaption)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    stockora::test::TempDir dir;
    PageDocument doc;
    kit::PageCaption caption;
    caption.text = QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁");
    caption.font = kit::mingFont(13);
    caption.color = Qt::gray;
    doc.setFooterCaption(caption);
    doc.setFont(kit::mingFont(24));
    doc.textOut(100, 50, QStringLiteral("雲朗坊有限公司"));
    ListGrid list(60);
    kit::GridPrinter printer(doc);
    printer.setGrid(&list.grid);
    printer.setOptions(kit::GridPrinter::RepeatFixedRows);
    printer.print(50, 150);
    ASSERT_EQ(doc.pageCount(), 2);

    QString file = QString::fromStdString(dir.file("out.pdf"));
    QString error;
    // A last page past the document's end is accepted and exports every page there is.
    ASSERT_EQ(kit::exportPdf(doc, file, 1, 99, &error), kit::PageRun::Completed) << error.toStdString();
    QString text = pdfText(file);
    EXPECT_TRUE(text.contains(QStringLiteral("雲朗坊有限公司"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("材料59")));
    EXPECT_TRUE(text.contains(QStringLiteral("第 2 頁")));
    EXPECT_EQ(text.count(QStringLiteral("名稱")), 2);
    EXPECT_EQ(text.count(QChar('\f')), 2);

    // Only the current page.
    QString one = QString::fromStdString(dir.file("one.pdf"));
    ASSERT_EQ(kit::exportPdf(doc, one, 2, 2), kit::PageRun::Completed);
    QString second = pdfText(one);
    EXPECT_FALSE(second.contains(QStringLiteral("雲朗坊")));
    EXPECT_TRUE(second.contains(QStringLiteral("總 2 頁   第 2 頁")));

    // A range that starts after the last page fails, as do a path in a missing folder and a path
    // naming a folder.
    EXPECT_EQ(kit::exportPdf(doc, one, 3, 9, &error), kit::PageRun::Failed);
    EXPECT_EQ(kit::exportPdf(doc, QString::fromStdString(dir.file("no/such/dir/x.pdf")), 1, 1),
              kit::PageRun::Failed);
    EXPECT_EQ(kit::exportPdf(doc, QString::fromStdString(dir.path().string()), 1, 1),
              kit::PageRun::Failed);

    // Cancelled after the first page: the file made before is as it was, nothing else is left.
    QFile before(one);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oneBytes = before.readAll();
    before.close();
    std::vector<qint64> told;
    // The progress callback receives the number of pages done so far, and returning false cancels
    // the run. It is called once here, after page 1.
    EXPECT_EQ(kit::exportPdf(doc, one, 1, 2, &error,
                             [&](qint64 done) {
                                 told.push_back(done);
                                 return false;
                             }),
              kit::PageRun::Cancelled);
    EXPECT_EQ(told, std::vector<qint64>{1});
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), oneBytes);
    // Hidden files are listed too, so any file left behind by the cancelled run would show up
    // beside the two PDFs.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"one.pdf", "out.pdf"}));
}

// Takes bytes up to its room and refuses the rest, as a file on a full disk does.
class FillingDevice : public QIODevice {
public:
    explicit FillingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }
    QByteArray bytes;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // What is left is room less what has been kept. Zero or less means the device is full.
        const qint64 taken = std::min(size, room_ - bytes.size());
        if (taken <= 0)
            return -1;
        bytes.append(data, taken);
        return taken;
    }

private:
    qint64 room_;
};

// The PDF writer itself does not look at what its writes return: a device that fills
// up at any point, the very last byte included, fails the run.
TEST(PageRenderer, APdfWrittenToADeviceThatFillsUpFails)
{
    // 110 records fill exactly three pages. Writing them to an unbounded buffer gives the full
    // size of the PDF, which the cases below use to place the point where the device fills up.
    PageDocument doc;
    ListGrid list(110);
    kit::GridPrinter printer(doc);
    printer.setGrid(&list.grid);
    printer.print(50, 150);
    ASSERT_EQ(doc.pageCount(), 3);
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    ASSERT_EQ(kit::writePdf(doc, whole, 1, 3), kit::PageRun::Completed);
    const qint64 size = whole.data().size();
    ASSERT_GT(size, 0);

    struct Case {
        const char *name;
        qint64 room;
        kit::PageRun run;
    } cases[] = {
        {"no room at all", 0, kit::PageRun::Failed},
        {"full half-way", size / 2, kit::PageRun::Failed},
        {"the last byte refused", size - 1, kit::PageRun::Failed},
        {"room for all of it", size, kit::PageRun::Completed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FillingDevice device(c.room);
        std::vector<qint64> told;
        EXPECT_EQ(kit::writePdf(doc, device, 1, 3, kit::pdfFileResolution,
                                [&](qint64 done) { return told.push_back(done), true; }),
                  c.run);
        if (c.room == 0) {
            EXPECT_TRUE(told.empty()); // the pages after a refused write are not drawn
        }
        if (c.run == kit::PageRun::Completed) {
            // A device with exactly enough room receives the same bytes count as the unbounded
            // buffer.
            EXPECT_EQ(device.bytes.size(), size);
        }
    }
}

// Two page operations equal in every field, coordinates exactly.
void expectSameOp(const PageOp &a, const PageOp &b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.pos.x(), b.pos.x());
    EXPECT_EQ(a.pos.y(), b.pos.y());
    EXPECT_EQ(a.rect.x(), b.rect.x());
    EXPECT_EQ(a.rect.y(), b.rect.y());
    EXPECT_EQ(a.rect.width(), b.rect.width());
    EXPECT_EQ(a.rect.height(), b.rect.height());
    EXPECT_EQ(a.line.x1(), b.line.x1());
    EXPECT_EQ(a.line.y1(), b.line.y1());
    EXPECT_EQ(a.line.x2(), b.line.x2());
    EXPECT_EQ(a.line.y2(), b.line.y2());
    EXPECT_EQ(a.polygon, b.polygon);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.font, b.font);
    EXPECT_EQ(a.font.pixelSize(), b.font.pixelSize());
    EXPECT_EQ(a.textScale, b.textScale);
    EXPECT_EQ(a.fontColor, b.fontColor);
    EXPECT_EQ(a.alignment, b.alignment);
    EXPECT_EQ(a.wordWrap, b.wordWrap);
    EXPECT_EQ(a.pen, b.pen);
    EXPECT_EQ(a.brush, b.brush);
}

// Checks a deferred document both ways it can be read: through pageOps, which produces the ops as
// a list, and through forEachOp, which visits them. Either way the ops must match the eager
// document's, one for one and in order.
void expectSamePages(const PageDocument &lazy, const PageDocument &eager)
{
    ASSERT_EQ(lazy.pageCount(), eager.pageCount());
    for (int page = 1; page <= eager.pageCount(); ++page) {
        SCOPED_TRACE(page);
        std::vector<PageOp> drawn;
        lazy.forEachOp(page, [&](const PageOp &op) { drawn.push_back(op); });
        const auto &expected = eager.pageOps(page);
        ASSERT_EQ(lazy.pageOps(page).size(), expected.size());
        ASSERT_EQ(drawn.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameOp(lazy.pageOps(page)[i], expected[i]);
            expectSameOp(drawn[i], expected[i]);
        }
    }
}

// A table of several hundred rows printed among other drawing: on a page with a
// heading, over pages that exist already and hold drawing of their own, with the
// title row repeated and drawing after the table; every option of the printer.
void printAmongDrawing(PageDocument &doc, const kit::StringGrid &grid, bool deferred, int options)
{
    doc.setFont(kit::mingFont(24));
    doc.textOut(100, 50, QStringLiteral("雲朗坊有限公司"));
    doc.setPen(QPen(Qt::black, 1));
    doc.line(50, 100, 744, 100);
    doc.newPage();
    doc.textOut(10, 10, QStringLiteral("已有的一頁"));
    doc.setCurrentPage(1);
    kit::GridPrinter printer(doc);
    printer.setDeferred(deferred);
    printer.setGrid(&grid);
    printer.setCellPenColor(Qt::white);
    printer.setOptions(options);
    printer.setBottomMargin(5);
    printer.setFixedFont(kit::mingFont(18, true));
    printer.setDrawCellHandler([&grid](int col, int row, PageDocument &canvas, const QRectF &rect) {
        canvas.setPenColor(Qt::white);
        canvas.textBox(rect, grid.cell(col, row),
                       col == 2 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignTop);
    });
    printer.setNewPageHandler([](double &top, double &) { top = 15; });
    printer.print(50, 150);
    EXPECT_EQ(printer.endPage(), doc.pageCount());
    doc.setFont(kit::mingFont(12));
    doc.textOut(50, printer.endY() + 10, QStringLiteral("完"));
}

// 640 records give more than ten pages. Each options value is printed once eagerly and once
// deferred, and the two documents must agree in current page, font, every op and the rendered
// images. Every page of the lazy document holds deferred content; the eager document holds none on
// page 1.
TEST(GridPrinter, PagesLaidOutLazilyEqualThoseLaidOutAtOnce)
{
    ListGrid list(640);
    list.grid.setColWidth(0, 0);
    const int all = kit::GridPrinter::RepeatFixedRows | kit::GridPrinter::VerticalLines
                    | kit::GridPrinter::HorizontalLines;
    for (int options : {int(kit::GridPrinter::RepeatFixedRows), all}) {
        SCOPED_TRACE(options);
        PageDocument eager;
        PageDocument lazy;
        printAmongDrawing(eager, list.grid, false, options);
        printAmongDrawing(lazy, list.grid, true, options);
        ASSERT_GT(eager.pageCount(), 10);
        EXPECT_EQ(lazy.currentPage(), eager.currentPage());
        EXPECT_EQ(lazy.font(), eager.font());
        for (int page = 1; page <= lazy.pageCount(); ++page)
            EXPECT_TRUE(lazy.hasDeferred(page)) << page;
        EXPECT_FALSE(eager.hasDeferred(1));
        expectSamePages(lazy, eager);
        // The rendered pages are the same too.
        for (int page : {1, 2, lazy.pageCount()})
            EXPECT_EQ(kit::renderPageImage(lazy, page, 0.5), kit::renderPageImage(eager, page, 0.5)) << page;
    }
}

// Columns 2 and 3 hold "15351009" in 40 units and "3991130044" in 80, which are too narrow, so the
// printer widens them on paper. Column 0's long site name is cut instead, and column 1's prices
// fit in 60. The grid's own widths are left unchanged.
TEST(GridPrinter, EveryCellKeepsAGapAndNumbersWidenTheirColumnOnPaper)
{
    // The ten-year report's last columns at their widths, the totals last.
    kit::StringGrid grid;
    grid.setFont(kit::mingFont(16));
    grid.setDefaultRowHeight(21);
    grid.setColCount(4);
    const int widths[] = {120, 60, 40, 80};
    const char *titles[] = {"地盤", "單價", "數量", "金額"};
    for (int c = 0; c < 4; ++c) {
        grid.setColWidth(c, widths[c]);
        grid.setCell(c, 0, QString::fromUtf8(titles[c]));
    }
    const std::vector<QStringList> rows = {
        {QStringLiteral("灣仔道47號地盤（總承建商: 總承建24）"), "12.50", "3", "37.50"},
        {QStringLiteral("九龍灣"), "7.00", "1200", "8400.00"},
        {QStringLiteral("總數"), "", "15351009", "3991130044"},
    };
    for (const QStringList &r : rows) {
        const int row = grid.addRow();
        for (int c = 0; c < 4; ++c)
            grid.setCell(c, row, r.at(c));
    }
    grid.setFixedRows(1);

    PageDocument doc;
    kit::GridPrinter printer(doc);
    printer.setGrid(&grid);
    // Each cell's box stops 4 units short of its column's right edge.
    printer.setCellGap(4);
    printer.setDrawCellHandler([&grid](int col, int row, PageDocument &canvas, const QRectF &rect) {
        canvas.textBox(rect, grid.cell(col, row),
                       col == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
    });
    printer.print(50, 150);

    const std::vector<int> &printed = printer.printedWidths();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_EQ(printed[0], 120); // a text is cut at its column, never widens it
    EXPECT_EQ(printed[1], 60);
    EXPECT_GT(printed[2], 40);
    EXPECT_GT(printed[3], 80);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(grid.colWidth(c), widths[c]); // the grid keeps its widths
    // Cumulative left edges of the printed columns, starting at x 50. With printed widths 120 and
    // 60, columns 1 and 2 start at 170 and 230.
    double columnLeft[5] = {50};
    for (int c = 0; c < 4; ++c)
        columnLeft[c + 1] = columnLeft[c] + printed[size_t(c)];
    int boxes = 0;
    for (const PageOp *op : textsOf(doc, 1)) {
        ++boxes;
        int col = 0;
        // Steps right while the box starts at or past the next column's left edge, which finds the
        // column that holds it.
        while (col < 3 && op->rect.left() >= columnLeft[col + 1])
            ++col;
        SCOPED_TRACE(op->text.toStdString());
        EXPECT_EQ(op->rect.left(), columnLeft[col]);
        // Inside its column, the gap free at its right.
        EXPECT_EQ(op->rect.right(), columnLeft[col + 1] - 4);
        if (kit::readsAsNumber(op->text)) {
            EXPECT_LE(QFontMetricsF(op->font).horizontalAdvance(op->text), op->rect.width());
        }
    }
    // Four rows (the title and three records) times four columns.
    EXPECT_EQ(boxes, 4 * 4);

    // Off, the widths are the grid's; without a gap, cells fill their columns.
    PageDocument plain;
    kit::GridPrinter narrow(plain);
    narrow.setGrid(&grid);
    narrow.setWidenForNumbers(false);
    narrow.print(50, 150);
    // With widening off and no gap set, the printed widths equal the grid's, and a cell's box
    // spans its whole column.
    EXPECT_EQ(narrow.printedWidths(), std::vector<int>(std::begin(widths), std::end(widths)));
    EXPECT_EQ(textsOf(plain, 1).front()->rect.width(), 120);
}

// The report's columns at their default widths, "ID" hidden, with rows whose numbers
// may be far wider than their columns (an item priced 3.4028e38).
struct ReportGrid {
    explicit ReportGrid(const QString &price, const QString &amount, int rows = 80)
    {
        const int widths[] = {0, 100, 80, 280, 60, 60, 40, 80};
        const char *titles[] = {"ID", "日期", "編號", "材料名稱", "顏色", "單價", "數量", "金額"};
        grid.setFont(kit::mingFont(16));
        grid.setDefaultRowHeight(21);
        grid.setColCount(8);
        for (int c = 0; c < 8; ++c) {
            grid.setColWidth(c, widths[c]);
            grid.setCell(c, 0, QString::fromUtf8(titles[c]));
        }
        for (int i = 0; i < rows; ++i) {
            const QStringList cells = {QString::number(7000 + i), "2026/3/2", QString::number(20260001 + i),
                                       QStringLiteral("乳膠漆%1").arg(i), QStringLiteral("白"), price, "1",
                                       amount};
            const int r = grid.addRow();
            for (int c = 0; c < 8; ++c)
                grid.setCell(c, r, cells.at(c));
        }
        grid.setFixedRows(1);
    }
    kit::StringGrid grid;
};

// In portrait, the paper from x 50 to 794 − 18.9 = 775.1 leaves 725 units, so the table's 700
// units fit when the numbers are short. With 39-digit numbers, the widened price and amount
// columns push the total past that width. Everything is then scaled by (right − 50) / printed
// width, so that each column and each number stays whole.
TEST(GridPrinter, ATableWiderThanThePaperIsShrunkToItWithEveryColumnAndNumberWhole)
{
    const QString huge = QStringLiteral("340282346638528859811704183484516925440"); // 3.4028e38
    struct Case {
        const char *name;
        kit::PageOrientation orientation;
        QString price, amount;
        bool shrunk;
    } cases[] = {
        {"portrait, numbers that fit", kit::PageOrientation::Portrait, "12.50", "12.50", false},
        {"portrait, 3.4028e38", kit::PageOrientation::Portrait, huge, huge, true},
        {"landscape, 3.4028e38", kit::PageOrientation::Landscape, huge, huge, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportGrid report(c.price, c.amount);
        PageDocument doc;
        doc.setOrientation(c.orientation);
        kit::GridPrinter printer(doc);
        printer.setGrid(&report.grid);
        printer.setCellGap(4);
        printer.setBottomMargin(5);
        printer.setOptions(kit::GridPrinter::RepeatFixedRows);
        printer.setDrawCellHandler([&report](int col, int row, PageDocument &canvas, const QRectF &rect) {
            canvas.textBox(rect, report.grid.cell(col, row), Qt::AlignRight | Qt::AlignVCenter);
        });
        printer.print(50, 150);

        const double right = doc.pageWidth() - kit::mmToUnits(5);
        const double limit = doc.footerTop() - kit::mmToUnits(5);
        double printedWidth = 0;
        for (int w : printer.printedWidths())
            printedWidth += w;
        EXPECT_EQ(printer.printedScale() < 1, c.shrunk) << printedWidth;
        if (c.shrunk) {
            EXPECT_NEAR(printer.printedScale(), (right - 50) / printedWidth, 1e-9);
        }
        for (int page : {1, doc.pageCount()}) {
            SCOPED_TRACE(page);
            std::set<QString> titles;
            for (const PageOp *op : textsOf(doc, page)) {
                SCOPED_TRACE(op->text.toStdString());
                EXPECT_GE(op->rect.left(), 50 - 1e-9);
                EXPECT_LE(op->rect.right(), right + 1e-9);
                EXPECT_LE(op->rect.bottom(), limit + 1e-9);
                // Every cell, the title row included, is drawn at the same scale, and row heights
                // shrink with it: 21 × scale.
                EXPECT_DOUBLE_EQ(op->textScale, printer.printedScale());
                EXPECT_NEAR(op->rect.height(), 21 * printer.printedScale(), 1e-9);
                if (kit::readsAsNumber(op->text)) {
                    EXPECT_LE(QFontMetricsF(op->font).horizontalAdvance(op->text) * op->textScale,
                              op->rect.width() + 1e-9);
                }
                // Ops whose top matches the page's first text belong to the title row, so each
                // page must repeat all seven visible titles.
                if (op->rect.top() == textsOf(doc, page).front()->rect.top())
                    titles.insert(op->text);
            }
            EXPECT_EQ(titles, (std::set<QString>{"日期", "編號", "材料名稱", "顏色", "單價", "數量", "金額"}));
        }
        // The canvas is left at its own scale.
        EXPECT_EQ(doc.textScale(), 1);
    }
}

// Measures how far right the dark ink reaches for a box at (10, 10). At scale 1, in a box twice
// the text's width, the ink spans nearly the full width. At scale 0.5, in a box exactly that wide,
// it should span about half, within 3 pixels.
TEST(PageRenderer, ScaledTextIsDrawnSmallerInsideItsBox)
{
    const QString text = QStringLiteral("3402823466385288598117");
    auto inkRight = [&text](double scale, double boxWidth) {
        PageDocument doc;
        doc.setFont(kit::mingFont(16));
        doc.setPenColor(Qt::white);
        doc.setTextScale(scale);
        doc.textBox(QRectF(10, 10, boxWidth, 30), text, Qt::AlignLeft | Qt::AlignVCenter);
        const QImage image = kit::renderPageImage(doc, 1);
        int right = -1;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 600; ++x)
                if (image.pixelColor(x, y).lightness() < 160)
                    right = std::max(right, x);
        return right - 10;
    };
    PageDocument measure;
    measure.setFont(kit::mingFont(16));
    const double full = measure.textWidth(text);
    const int whole = inkRight(1, 2 * full);
    ASSERT_GT(whole, full * 0.9);
    const int half = inkRight(0.5, full);
    EXPECT_NEAR(half, whole / 2.0, 3);
    // Measures follow the scale, so a cell's fit is judged as it is drawn.
    measure.setTextScale(0.5);
    EXPECT_DOUBLE_EQ(measure.textWidth(text), full / 2);
    // At scale 0.5 the text measures full/2, so a width of full/2 + 1 keeps it whole. A width of
    // full/4 cuts it and adds an ellipsis.
    EXPECT_EQ(measure.fittedText(text, full / 2 + 1), text);
    const QString cut = measure.fittedText(text, full / 4);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…"))) << cut.toStdString();
    EXPECT_TRUE(text.startsWith(cut.chopped(1)));
}

// A printer with no setDeferred call leaves page 1 deferred. Reading it lays out 4 rows times 3
// columns, giving 12 ops, and drawing added afterwards goes after them.
TEST(GridPrinter, APageReadOnceIsLaidOutAgainAfterNewContent)
{
    ListGrid list(3);
    PageDocument doc;
    kit::GridPrinter printer(doc);
    printer.setGrid(&list.grid);
    printer.print(50, 150);
    ASSERT_TRUE(doc.hasDeferred(1));
    const size_t before = doc.pageOps(1).size();
    ASSERT_EQ(before, 4u * 3);
    doc.textOut(50, 300, QStringLiteral("完"));
    ASSERT_EQ(doc.pageOps(1).size(), before + 1);
    EXPECT_EQ(doc.pageOps(1).back().text, QStringLiteral("完"));
    // A second table on the page already read.
    ListGrid more(1, false);
    kit::GridPrinter second(doc);
    second.setGrid(&more.grid);
    second.print(50, 400);
    ASSERT_EQ(doc.pageOps(1).size(), before + 1 + 2 * 3);
    EXPECT_EQ(doc.pageOps(1).back().text, QStringLiteral("0"));
    EXPECT_EQ(doc.pageOps(1).back().rect.top(), 400 + 21);
}

// With 400 deferred records, printing calls no cell handler. Rendering page 3 draws only the
// repeated title row and the records on that page, which lie between row 50 and row 200.
TEST(GridPrinter, CellsAreDrawnOnlyForThePagesReadOrDrawn)
{
    ListGrid list(400);
    PageDocument doc;
    kit::GridPrinter printer(doc);
    printer.setGrid(&list.grid);
    printer.setOptions(kit::GridPrinter::RepeatFixedRows);
    std::set<int> rows;
    printer.setDrawCellHandler([&](int col, int row, PageDocument &canvas, const QRectF &rect) {
        rows.insert(row);
        canvas.textBox(rect, list.grid.cell(col, row));
    });
    printer.print(50, 150);
    ASSERT_GT(doc.pageCount(), 5);
    EXPECT_TRUE(rows.empty());
    // The column widths are those at printing: a hidden column stays hidden.
    list.grid.setColWidth(0, 80);
    QImage third = kit::renderPageImage(doc, 3, 0.25);
    EXPECT_FALSE(third.isNull());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(*rows.begin(), 0); // the title row again
    const int firstOnThird = *std::next(rows.begin());
    EXPECT_GT(firstOnThird, 50);
    EXPECT_LT(*rows.rbegin(), 200);
    for (const PageOp &op : doc.pageOps(3))
        EXPECT_EQ(op.rect.width() == 80, false) << op.text.toStdString();
}

// The calls into CUPS, recorded; no print server is needed.
struct RecordingCups : kit::CupsCalls {
    std::optional<std::vector<kit::CupsDest>> dests = std::vector<kit::CupsDest>{}; // none: no answer
    kit::Submission answer;
    int listed = 0;
    std::vector<kit::CupsJob> jobs;

    std::optional<std::vector<kit::CupsDest>> destinations() override
    {
        ++listed;
        return dests;
    }
    kit::Submission printFile(const kit::CupsJob &job) override
    {
        jobs.push_back(job);
        return answer;
    }
};

// Each case must list destinations exactly once. An instance is named "queue/instance", and the
// default is the destination whose flag is true, instance included. With no answer, queues reports
// answered false and an empty list.
TEST(CupsPrintSystem, QueuesAndTheDefaultAreNamedAsQtNamesThemFromOneAnswer)
{
    struct Case {
        const char *name;
        std::optional<std::vector<kit::CupsDest>> dests;
        bool answered;
        QStringList names;
        QString defaultName;
    } cases[] = {
        {"no answer", std::nullopt, false, {}, {}},
        {"no queue", std::vector<kit::CupsDest>{}, true, {}, {}},
        {"queues, instances and a default",
         std::vector<kit::CupsDest>{{"HP", "", false, {}}, {"HP", "draft", false, {}}, {"辦公室", "", true, {}}},
         true,
         {"HP", "HP/draft", "辦公室"},
         "辦公室"},
        {"an instance as the default",
         std::vector<kit::CupsDest>{{"HP", "", false, {}}, {"HP", "A3", true, {}}},
         true,
         {"HP", "HP/A3"},
         "HP/A3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCups cups;
        cups.dests = c.dests;
        kit::CupsPrintSystem system(cups);
        const kit::PrintQueues queues = system.queues();
        EXPECT_EQ(cups.listed, 1);
        EXPECT_EQ(queues.answered, c.answered);
        QStringList names;
        for (const kit::PrintQueue &queue : queues.list)
            names << queue.name;
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(queues.defaultName, c.defaultName);
    }
}

// Each queue or instance comes with saved options, including its own print quality. Saved sides
// and colour mode are set to the opposite of the job's, so the results show the job's settings
// winning. The destination sent is the queue name without the instance. Duplex maps to
// two-sided-long-edge, and landscape is sent only when true.
TEST(CupsPrintSystem, AJobReachesTheQueueWithItsOrientationSidesAndColourAsCupsRecordsThem)
{
    struct Case {
        const char *queue;
        bool landscape;
        bool duplex;
        bool color;
        std::string destination;
        std::string landscapeOption; // empty: none sent
        std::string sides;
        std::string colorMode;
        std::string quality; // the listed queue's own
    } cases[] = {
        {"HP", false, false, true, "HP", "", "one-sided", "color", "4"},
        {"HP", true, false, true, "HP", "true", "one-sided", "color", "4"},
        {"HP", false, true, false, "HP", "", "two-sided-long-edge", "monochrome", "4"},
        {"HP/draft", true, true, true, "HP", "true", "two-sided-long-edge", "color", "3"},
        {"辦公室/A3", false, false, false, "辦公室", "", "one-sided", "monochrome", "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.queue) + (c.landscape ? " landscape" : "") + (c.duplex ? " duplex" : ""));
        RecordingCups cups;
        // The options kept for each queue and instance go with its jobs; the job's own settings win.
        const kit::CupsOptions saved = {{"sides", "two-sided-short-edge"},
                                        {"print-color-mode", c.color ? "monochrome" : "color"}};
        auto withQuality = [&saved](const char *quality) {
            kit::CupsOptions options = saved;
            options.emplace_back("print-quality", quality);
            return options;
        };
        cups.dests = std::vector<kit::CupsDest>{{"HP", "", false, withQuality("4")},
                                                {"HP", "draft", false, withQuality("3")},
                                                {"辦公室", "A3", false, withQuality("5")}};
        kit::CupsPrintSystem system(cups);
        const kit::PrintQueues queues = system.queues();
        const kit::PrintQueue *queue = queues.find(QString::fromUtf8(c.queue));
        ASSERT_NE(queue, nullptr);
        kit::PrintJob job;
        job.title = QStringLiteral("訂貨單");
        job.media = QStringLiteral("A4");
        job.landscape = c.landscape;
        job.duplex = c.duplex;
        job.color = c.color;
        const kit::Submission submitted = system.submit(*queue, QStringLiteral("/tmp/job.pdf"), job);
        EXPECT_EQ(submitted.status, kit::Submission::Taken);
        EXPECT_EQ(cups.listed, 1); // the job asks for no list of its own
        ASSERT_EQ(cups.jobs.size(), 1u);
        const kit::CupsJob &sent = cups.jobs[0];
        EXPECT_EQ(sent.destination.toStdString(), c.destination);
        EXPECT_EQ(sent.file.toStdString(), "/tmp/job.pdf");
        EXPECT_EQ(sent.title.toStdString(), "訂貨單");
        EXPECT_EQ(sent.option("media").toStdString(), "A4");
        EXPECT_EQ(sent.option("sides").toStdString(), c.sides);
        EXPECT_EQ(sent.option("print-quality").toStdString(), c.quality);
        EXPECT_EQ(sent.option("landscape").toStdString(), c.landscapeOption);
        EXPECT_EQ(sent.option("print-color-mode").toStdString(), c.colorMode);
        // An option sent without a value reaches CUPS as its negation ("nolandscape").
        for (const auto &[name, value] : sent.options)
            EXPECT_FALSE(value.isEmpty()) << name.toStdString();
    }
}

// A job with no paper of its own leaves the paper to the queue (or the instance's
// saved options): no media option goes out, and none with an empty value.
TEST(CupsPrintSystem, AJobWithoutAPaperSizeCarriesNoMediaOption)
{
    kit::PrintJob job;
    job.title = QStringLiteral("報表");
    ASSERT_TRUE(job.media.isEmpty());
    const kit::CupsJob sent = kit::cupsJob(QStringLiteral("HP"), QStringLiteral("/tmp/job.pdf"), job, {});
    for (const auto &[name, value] : sent.options) {
        EXPECT_NE(name, QByteArray("media"));
        EXPECT_FALSE(value.isEmpty()) << name.toStdString();
    }
    const kit::CupsJob withSaved =
        kit::cupsJob(QStringLiteral("HP/A3"), QStringLiteral("/tmp/job.pdf"), job, {{"media", "A3"}});
    EXPECT_EQ(withSaved.option("media"), QByteArray("A3"));
}

// Every submit reaches CUPS, which makes four recorded jobs. A refusal keeps CUPS's reason;
// without one, the system supplies a non-empty reason of its own. Unanswered passes through, and a
// default answer reads as taken.
TEST(CupsPrintSystem, AJobCupsRefusesIsNeverTakenAsPrinted)
{
    RecordingCups cups;
    kit::CupsPrintSystem system(cups);
    const kit::PrintQueue hp{QStringLiteral("HP"), {}};
    cups.answer = {kit::Submission::Refused, QStringLiteral("Destination \"HP\" is not accepting jobs.")};
    kit::Submission submitted = system.submit(hp, "/tmp/job.pdf", kit::PrintJob());
    EXPECT_EQ(submitted.status, kit::Submission::Refused);
    EXPECT_EQ(submitted.reason, cups.answer.reason);
    cups.answer.reason.clear(); // a refusal without a reason still is one
    submitted = system.submit(hp, "/tmp/job.pdf", kit::PrintJob());
    EXPECT_EQ(submitted.status, kit::Submission::Refused);
    EXPECT_FALSE(submitted.reason.isEmpty());
    cups.answer = {kit::Submission::Unanswered, QString()};
    EXPECT_EQ(system.submit(hp, "/tmp/job.pdf", kit::PrintJob()).status, kit::Submission::Unanswered);
    cups.answer = {};
    EXPECT_EQ(system.submit(hp, "/tmp/job.pdf", kit::PrintJob()).status, kit::Submission::Taken);
    EXPECT_EQ(cups.jobs.size(), 4u);
}

} // namespace
