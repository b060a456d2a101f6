#include "print/print_preview_form.h"

#include "preview_support.h"

#include "kit/modal.h"
#include "kit/printers.h"
#include "kit/test_input.h"
#include "kit/widgets.h"
#include "boxes/boxes.h"
#include "../kit/fake_print_system.h"
#include "../kit/silent_print_server.h"
#include "kit/progress.h"
#include "full_disk.h"
#include "temp_dir.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using kit::PageOp;
using printtest::opsOf;

// Prints through the PDF printer into files of its own folder; reads back which
// pages each file holds by their footers.
struct PdfPrints {
    stockora::test::TempDir dir;
    std::vector<QString> files;
    kit::ScopedFileDialogHandler scope{[this](const kit::FileDialogSpec &) {
        files.push_back(QString::fromStdString(dir.file("print" + std::to_string(files.size()) + ".pdf")));
        return std::optional<QString>(files.back());
    }};
    static bool available()
    {
        return !QStandardPaths::findExecutable("pdftotext").isEmpty();
    }
    // The page numbers of the printed pages, from their footer captions.
    static std::vector<int> pages(const QString &file)
    {
        QProcess p;
        p.start("pdftotext", {"-layout", file, "-"});
        p.waitForFinished(30000);
        std::vector<int> out;
        const QStringList sheets = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
        static const QRegularExpression footer(QStringLiteral("總 \\d+ 頁\\s+第 (\\d+) 頁"));
        for (const QString &sheet : sheets) {
            QRegularExpressionMatch m = footer.match(sheet);
            if (m.hasMatch())
                out.push_back(m.captured(1).toInt());
        }
        return out;
    }
};

void choosePdfPrinter(TPrintPreviewForm &form)
{
    form.printer->setCurrentIndex(form.printer->findText(kit::PrinterList::pdfPrinterName()));
}

// The texts of the notices shown while it lives.
struct Notices {
    std::vector<QString> texts;
    kit::ScopedModalHandler scope{[this](QDialog &d) {
        texts.push_back(boxMessage(d));
        d.accept();
    }};
};

// A form holding a list grid of that many data rows (three pages for 110).
struct GridForm {
    explicit GridForm(int rows, int lastLeft = -1,
                      kit::PageOrientation orientation = kit::PageOrientation::Portrait)
        : grid(printtest::listGrid({{"名稱", 250}, {"聯絡人", 150}, {"電話", 60}, {"傳真", 100}}, rows))
    {
        form.GmPreview1->document().setOrientation(orientation);
        form.drawHeading(QStringLiteral("雲朗坊有限公司"), QStringLiteral("供應商列表"),
                         QStringLiteral("總數: %1").arg(rows));
        form.drawGrid(50, 150, grid.get(), lastLeft);
    }
    std::unique_ptr<kit::StringGrid> grid;
    TPrintPreviewForm form;
};

TEST(PrintPreviewForm, ConstructionSettings)
{
    TPrintPreviewForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("列印報表"));
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form.lastLeftColumn, -1);
    EXPECT_EQ(form.printGrid, nullptr);
    EXPECT_EQ(form.GmPreview1->zoom(), 80);
    EXPECT_EQ(form.GmPreview1->zoomStep(), 10);
    EXPECT_EQ(form.GmPreview1->pageCount(), 1);
    const kit::PageDocument &doc = form.GmPreview1->document();
    EXPECT_EQ(doc.margins(), QMarginsF(5, 5, 5, 5));
    EXPECT_EQ(doc.footerCaption().text, QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁"));
    EXPECT_EQ(doc.footerCaption().font.pixelSize(), 13);
    EXPECT_EQ(doc.footerCaption().color, QColor(Qt::gray));
    EXPECT_FALSE(doc.footerCaption().line);
    EXPECT_EQ(doc.jobSettings().title, QStringLiteral("<document>"));
    EXPECT_TRUE(doc.jobSettings().lowQuality);
    EXPECT_FALSE(doc.jobSettings().duplex);
    EXPECT_FALSE(doc.jobSettings().collate);
    EXPECT_EQ(form.GmGridPrint1->cellPenColor(), QColor(Qt::white));
    EXPECT_EQ(form.GmGridPrint1->options(), 0);
    EXPECT_EQ(form.fromPage->text(), QStringLiteral("1"));
    EXPECT_EQ(form.toPage->text(), QStringLiteral("1"));
    for (kit::PushButton *b : {form.uFirst, form.uPrevious, form.uNext, form.uLast})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(form.uFirst->toolTip(), QStringLiteral("最前一頁"));
    EXPECT_EQ(form.uLast->toolTip(), QStringLiteral("最後一頁"));
    EXPECT_EQ(form.printButton->text(), QStringLiteral("列印"));
    EXPECT_EQ(form.exportButton->text(), QStringLiteral("輸出"));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("關閉"));
    // The installed printers and the PDF printer; the current one selected.
    const kit::Printers printers = kit::PrinterList::current();
    EXPECT_EQ(form.printer->count(), printers.labels().size());
    EXPECT_EQ(form.printer->itemText(form.printer->count() - 1), kit::PrinterList::pdfPrinterName());
    EXPECT_EQ(form.printer->currentIndex(), static_cast<int>(printers.defaultIndex));
    EXPECT_EQ(form.GmPreview1->printer(), printers.defaultPrinter());
    EXPECT_EQ(form.SaveDialog2.filter, QStringLiteral("Comma 分隔檔案|*.csv|Excel File|*.xls"));
    EXPECT_EQ(form.SaveDialog2.defaultExt, QStringLiteral(".csv"));
}

// The controls of the button row, left to right, where the window is laid out now.
std::vector<QWidget *> buttonRow(TPrintPreviewForm &form)
{
    std::vector<QWidget *> row;
    for (QWidget *w : form.printer->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        row.push_back(w);
    std::sort(row.begin(), row.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    return row;
}

QString captionOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return QString();
}

// On the smallest screens the firm has, every control of the window is inside it,
// whole and apart from the next, also when a queue has a long name; where the screen
// has room, the row is as it always was.
TEST(PrintPreviewForm, EveryControlIsReachableOnA1280And1366Screen)
{
    const QStringList queueSets[] = {
        {},
        {QStringLiteral("HP_Color_LaserJet_MFP_M479fdw_B8F3A2_Office_Second_Floor")},
    };
    for (const QStringList &queues : queueSets) {
        SCOPED_TRACE(queues.isEmpty() ? "no queue" : "a long queue name");
        printtest::FakePrintSystem system;
        system.list = queues;
        TPrintPreviewForm form;
        form.showNormal();
        for (const QSize screen : {QSize(1280, 1024), QSize(1366, 768)}) {
            SCOPED_TRACE(screen.width());
            EXPECT_LE(form.minimumSizeHint().width(), screen.width());
            EXPECT_LE(form.minimumSizeHint().height(), screen.height());
            const QSize hint = previewSizeHint(form.QDialog::sizeHint(), form.minimumSizeHint(), screen);
            EXPECT_LE(hint.width(), screen.width());
            EXPECT_LE(hint.height(), screen.height());
            form.resize(screen);
            form.layout()->activate();
            ASSERT_EQ(form.size(), screen);
            const std::vector<QWidget *> row = buttonRow(form);
            ASSERT_EQ(row.size(), 16u);
            EXPECT_EQ(row.back(), form.Button1);
            QRect previous;
            for (QWidget *w : row) {
                SCOPED_TRACE(captionOf(w).toStdString());
                const QRect at(w->mapTo(&form, QPoint(0, 0)), w->size());
                EXPECT_TRUE(form.rect().contains(at));
                EXPECT_GT(at.left(), previous.right());
                EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(captionOf(w)));
                previous = at;
            }
            const QRect preview(form.GmPreview1->mapTo(&form, QPoint(0, 0)), form.GmPreview1->size());
            EXPECT_TRUE(form.rect().contains(preview));
            EXPECT_GT(preview.top(), previous.bottom());
        }
        if (queues.isEmpty()) {
            form.resize(1920, 1080);
            form.layout()->activate();
            for (QWidget *w : buttonRow(form))
                EXPECT_EQ(w->width(), std::clamp(w->sizeHint().width(), w->minimumWidth(), w->maximumWidth()))
                    << captionOf(w).toStdString();
        }
        form.hide();
    }
}

TEST(PrintPreviewForm, AsksForNoMoreThanItsScreenHoldsNorLessThanItsControlsNeed)
{
    struct Case {
        QSize available, expected;
    };
    const QSize wanted(1346, 700), needed(1040, 400);
    for (const Case &c : {Case{{1280, 1024}, {1280, 700}}, Case{{1366, 768}, {1346, 700}},
                          Case{{1920, 1080}, {1346, 700}}, Case{{1024, 600}, {1040, 600}}}) {
        SCOPED_TRACE(c.available.width());
        EXPECT_EQ(previewSizeHint(wanted, needed, c.available), c.expected);
    }

    TPrintPreviewForm form;
    const QSize screen = form.screen()->availableSize();
    EXPECT_EQ(form.sizeHint(), previewSizeHint(form.QDialog::sizeHint(), form.minimumSizeHint(), screen));
}

TEST(PrintPreviewForm, CloseButtonCancels)
{
    TPrintPreviewForm form;
    kit::ScopedModalHandler modal([](QDialog &d) {
        if (auto *f = dynamic_cast<TPrintPreviewForm *>(&d))
            f->Button1->click();
    });
    EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
}

struct HeadingCase {
    const char *name;
    const char *title;
    const char *subtitle;
    const char *subSubtitle;
    std::vector<std::pair<int, int>> lines; // y and font pixel size of each line drawn
    int rule;
};

void PrintTo(const HeadingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Heading : public ::testing::TestWithParam<std::tuple<HeadingCase, kit::PageOrientation>> {};

TEST_P(Heading, LinesCentredAndRulesPlacedByWhatIsGiven)
{
    const auto &[c, orientation] = GetParam();
    TPrintPreviewForm form;
    form.GmPreview1->document().setOrientation(orientation);
    form.drawHeading(QString::fromUtf8(c.title), QString::fromUtf8(c.subtitle),
                     QString::fromUtf8(c.subSubtitle));
    const kit::PageDocument &doc = form.GmPreview1->document();
    const double width = doc.pageWidth();
    auto texts = opsOf(doc, 1, PageOp::Text);
    ASSERT_EQ(texts.size(), c.lines.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i]->pos.y(), c.lines[i].first);
        EXPECT_EQ(texts[i]->font.pixelSize(), c.lines[i].second);
        EXPECT_EQ(texts[i]->font.family(), kit::mingSubstitute);
        EXPECT_NEAR(texts[i]->pos.x() * 2 + printtest::advance(*texts[i]), width, 1e-6);
    }
    auto lines = opsOf(doc, 1, PageOp::Line);
    ASSERT_EQ(lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i]->line, QLineF(50, c.rule + 5 * i, width - 50, c.rule + 5 * i));
        EXPECT_EQ(lines[i]->pen.color(), QColor(Qt::black));
    }
}

const HeadingCase headingCases[] = {
    {"all three", "雲朗坊有限公司", "供應商列表", "總數: 3", {{50, 24}, {75, 19}, {100, 16}}, 120},
    {"title only", "雲朗坊有限公司", "", "", {{50, 24}}, 80},
    {"blank subtitles", "月結單", "   ", " ", {{50, 24}}, 80},
    {"title and subtitle", "雲朗坊有限公司", "材料列表", "", {{50, 24}, {75, 19}}, 100},
    {"sub-subtitle only", "訂貨單報表", "", "由2026/3/1至2026/3/14", {{50, 24}, {100, 16}}, 80},
    {"empty title still drawn", "", "", "", {{50, 24}}, 80},
};

INSTANTIATE_TEST_SUITE_P(Cases, Heading,
                         ::testing::Combine(::testing::ValuesIn(headingCases),
                                            ::testing::Values(kit::PageOrientation::Portrait,
                                                              kit::PageOrientation::Landscape)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name + (std::get<1>(info.param) == kit::PageOrientation::Portrait
                                                ? "_portrait"
                                                : "_landscape");
                         });

TEST(HeadingLine, WiderThanThePageIsCutAtItsMargins)
{
    // A report's subtitle names its site and supplier, which may be long.
    const QString site = QString(300, QChar(0x5730));
    TPrintPreviewForm form;
    form.drawHeading(QStringLiteral("訂貨單報表"), site, QString());
    const kit::PageDocument &doc = form.GmPreview1->document();
    auto texts = opsOf(doc, 1, PageOp::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text, QStringLiteral("訂貨單報表"));
    const PageOp &cut = *texts[1];
    EXPECT_LT(cut.text.size(), site.size());
    EXPECT_TRUE(site.startsWith(cut.text.chopped(1)));
    EXPECT_GE(cut.pos.x(), doc.printableLeft());
    EXPECT_LE(cut.pos.x() + printtest::advance(cut), doc.printableRight() + 1e-6);
}

TEST(DrawGrid, FlowsOverPagesWithTheHeaderRepeated15mmDown)
{
    for (auto orientation : {kit::PageOrientation::Portrait, kit::PageOrientation::Landscape}) {
        SCOPED_TRACE(orientation == kit::PageOrientation::Portrait ? "portrait" : "landscape");
        GridForm f(orientation == kit::PageOrientation::Portrait ? 110 : 70, -1, orientation);
        const kit::PageDocument &doc = f.form.GmPreview1->document();
        ASSERT_EQ(doc.pageCount(), 3);
        EXPECT_EQ(f.form.printGrid, f.grid.get());
        // Page 1: the table starts at (50, 150) under the heading.
        const PageOp *title = printtest::boxWithText(doc, 1, QStringLiteral("名稱"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->rect.topLeft(), QPointF(50, 150));
        EXPECT_EQ(title->rect.size(), QSizeF(250 - 4, 21)); // the column less its gap
        double limit = doc.footerTop() - kit::mmToUnits(5);
        int seen = 0;
        for (int page = 1; page <= 3; ++page) {
            SCOPED_TRACE(page);
            auto boxes = opsOf(doc, page, PageOp::TextBox);
            ASSERT_FALSE(boxes.empty());
            double top = boxes.front()->rect.top();
            if (page > 1) {
                EXPECT_NEAR(top, kit::mmToUnits(15), 1e-9);
            }
            // Every page of the table starts with the title row.
            EXPECT_EQ(boxes[0]->text, QStringLiteral("名稱"));
            EXPECT_EQ(boxes[3]->text, QStringLiteral("傳真"));
            for (const PageOp *b : boxes) {
                EXPECT_LE(b->rect.bottom(), limit + 1e-9);
                if (b->text.startsWith(QLatin1Char('r')) && b->text.endsWith(QStringLiteral("c1")))
                    ++seen;
            }
        }
        EXPECT_EQ(seen, f.grid->rowCount() - 1); // every data row once
        EXPECT_EQ(f.form.GmPreview1->currentPage(), 3);
    }
}

TEST(DrawGrid, PagesShownAsTheyComeEqualThePagesLaidOutAtOnce)
{
    // Several hundred rows of a report under its heading, the title row repeated, the
    // "ID" column hidden for the printing only, the last columns right-aligned.
    auto grid = printtest::listGrid({{"日期", 100}, {"編號", 80}, {"材料名稱", 280}, {"顏色", 60},
                                     {"單價", 60}, {"數量", 40}, {"金額", 80}},
                                    700);
    auto layOut = [&](bool deferred, TPrintPreviewForm &form) {
        form.GmPreview1->document().setOrientation(kit::PageOrientation::Landscape);
        form.GmGridPrint1->setDeferred(deferred);
        form.drawHeading(QStringLiteral("訂貨單報表"), QStringLiteral("所有地盤和供應商"),
                         QStringLiteral("由2026/3/1至2026/3/14"));
        form.drawGrid(50, 150, grid.get(), 4);
    };
    TPrintPreviewForm lazy;
    TPrintPreviewForm eager;
    layOut(true, lazy);
    layOut(false, eager);
    EXPECT_EQ(grid->colWidth(0), 1);
    const kit::PageDocument &a = lazy.GmPreview1->document();
    const kit::PageDocument &b = eager.GmPreview1->document();
    ASSERT_EQ(a.pageCount(), b.pageCount());
    ASSERT_GT(a.pageCount(), 20);
    EXPECT_TRUE(a.hasDeferred(a.pageCount()));
    EXPECT_FALSE(b.hasDeferred(b.pageCount()));
    for (int page = 1; page <= a.pageCount(); ++page) {
        SCOPED_TRACE(page);
        const auto &ops = a.pageOps(page);
        const auto &expected = b.pageOps(page);
        ASSERT_EQ(ops.size(), expected.size());
        for (size_t i = 0; i < ops.size(); ++i) {
            EXPECT_EQ(ops[i].kind, expected[i].kind);
            EXPECT_EQ(ops[i].text, expected[i].text);
            EXPECT_EQ(ops[i].rect.topLeft(), expected[i].rect.topLeft());
            EXPECT_EQ(ops[i].rect.size(), expected[i].rect.size());
            EXPECT_EQ(ops[i].pos, expected[i].pos);
            EXPECT_EQ(ops[i].line, expected[i].line);
            EXPECT_EQ(ops[i].font, expected[i].font);
            EXPECT_EQ(ops[i].alignment, expected[i].alignment);
            EXPECT_EQ(ops[i].pen, expected[i].pen);
        }
    }
    lazy.show();
    eager.show();
    EXPECT_EQ(lazy.statusText(0), eager.statusText(0));
    EXPECT_EQ(lazy.toPage->text(), eager.toPage->text());
    lazy.hide();
    eager.hide();
}

TEST(DrawGrid, WithoutFixedRowsNothingRepeats)
{
    auto grid = printtest::listGrid({{"名稱", 250}}, 110);
    grid->setFixedRows(0);
    TPrintPreviewForm form;
    form.drawGrid(50, 150, grid.get(), -1);
    const kit::PageDocument &doc = form.GmPreview1->document();
    ASSERT_GE(doc.pageCount(), 2);
    EXPECT_EQ(form.GmGridPrint1->options() & kit::GridPrinter::RepeatFixedRows, 0);
    EXPECT_EQ(printtest::boxWithText(doc, 2, QStringLiteral("名稱")), nullptr);
    auto boxes = opsOf(doc, 2, PageOp::TextBox);
    ASSERT_FALSE(boxes.empty());
    EXPECT_NEAR(boxes.front()->rect.top(), kit::mmToUnits(15), 1e-9);
}

TEST(DrawGrid, NarrowColumnZeroIsLeftOutAndRestored)
{
    for (int width : {0, 1, 4, 5, 30}) {
        SCOPED_TRACE(width);
        auto grid = printtest::listGrid({{"名稱", 250}, {"總承建商", 300}}, 2);
        grid->setColWidth(0, width);
        TPrintPreviewForm form;
        form.drawGrid(50, 150, grid.get(), -1);
        const kit::PageDocument &doc = form.GmPreview1->document();
        const PageOp *id = printtest::boxWithText(doc, 1, QStringLiteral("1001"));
        const PageOp *name = printtest::boxWithText(doc, 1, QStringLiteral("r1c1"));
        ASSERT_NE(name, nullptr);
        if (width < 5) {
            EXPECT_EQ(id, nullptr);
            EXPECT_EQ(name->rect.left(), 50);
        } else {
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(id->rect.left(), 50);
            // Printed as wide as its numbers need, at least.
            const int printed = form.GmGridPrint1->printedWidths().at(0);
            EXPECT_GE(printed, std::max(width, int(std::ceil(printtest::advance(*id))) + 4));
            EXPECT_EQ(name->rect.left(), 50 + printed);
        }
        EXPECT_EQ(grid->colWidth(0), width);
    }
}

TEST(DrawGrid, AlignmentFollowsTheLastLeftColumnAndOutlinesAreWhite)
{
    struct Case {
        int last;
        int expectedLast;
        std::vector<bool> right; // columns 1..4
    } cases[] = {
        {-1, 4, {false, false, false, false}},
        {2, 2, {false, false, true, true}},
        {0, 0, {true, true, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last);
        GridForm f(3, c.last);
        EXPECT_EQ(f.form.lastLeftColumn, c.expectedLast);
        const kit::PageDocument &doc = f.form.GmPreview1->document();
        for (int row = 0; row <= 3; ++row) {
            for (int col = 1; col <= 4; ++col) {
                const PageOp *box = printtest::boxWithText(doc, 1, f.grid->cell(col, row));
                ASSERT_NE(box, nullptr);
                int expected =
                    c.right[col - 1] ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
                EXPECT_EQ(box->alignment, expected) << col << "," << row;
                EXPECT_EQ(box->pen.color(), QColor(Qt::white));
                EXPECT_EQ(box->font.pixelSize(), 16);
            }
        }
        // No grid lines of the printer: the only lines are the heading's rules.
        EXPECT_EQ(opsOf(doc, 1, PageOp::Line).size(), 2u);
    }
}

// A text that is not a number is not widened for: too long for its cell, it shows its
// start and "…" on paper as on screen, never its first digits alone (a telephone
// number cut at the edge reads as another).
TEST(DrawGrid, ATextTooLongForItsCellShowsItsStartPlainlyCut)
{
    auto grid = printtest::listGrid({{"名稱", 100}, {"電話", 60}, {"傳真", 100}}, 1);
    const QString name = QStringLiteral("雲朗坊油漆工程有限公司");
    grid->setCell(1, 1, name);
    grid->setCell(2, 1, QStringLiteral("2345 6789"));
    grid->setCell(3, 1, QStringLiteral("2345 6789"));
    TPrintPreviewForm form;
    form.drawGrid(50, 150, grid.get(), 3);
    const kit::PageDocument &doc = form.GmPreview1->document();
    std::vector<const PageOp *> row;
    for (const PageOp *op : opsOf(doc, 1, PageOp::TextBox))
        if (op->rect.top() > 150)
            row.push_back(op);
    ASSERT_EQ(row.size(), 3u);
    for (const PageOp *op : row) {
        SCOPED_TRACE(op->text.toStdString());
        EXPECT_LE(printtest::advance(*op), op->rect.width());
    }
    EXPECT_TRUE(row[0]->text.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(name.startsWith(row[0]->text.chopped(1)));
    EXPECT_TRUE(row[1]->text.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(QStringLiteral("2345 6789").startsWith(row[1]->text.chopped(1)));
    EXPECT_EQ(row[2]->text, QStringLiteral("2345 6789")); // it fits
}

TEST(DrawGrid, TitleRowAloneWhenTheListIsEmpty)
{
    GridForm f(0);
    const kit::PageDocument &doc = f.form.GmPreview1->document();
    EXPECT_EQ(doc.pageCount(), 1);
    EXPECT_EQ(opsOf(doc, 1, PageOp::TextBox).size(), 4u);
    EXPECT_EQ(f.form.GmGridPrint1->options() & kit::GridPrinter::RepeatFixedRows, 0);
}

TEST(Zoom, StepsOfTenAndNeverBelowOneStep)
{
    TPrintPreviewForm form;
    form.zoomInClick();
    EXPECT_EQ(form.GmPreview1->zoom(), 90);
    form.GmPreview1->setZoom(20);
    form.zoomOutClick();
    EXPECT_EQ(form.GmPreview1->zoom(), 10);
    form.zoomOutClick();
    EXPECT_EQ(form.GmPreview1->zoom(), 10);
    form.GmPreview1->setZoom(15);
    form.zoomOutClick();
    EXPECT_EQ(form.GmPreview1->zoom(), 5);
    // The buttons do the same.
    form.GmPreview1->setZoom(80);
    form.zoomOut->click();
    EXPECT_EQ(form.GmPreview1->zoom(), 70);
    form.zoomIn->click();
    EXPECT_EQ(form.GmPreview1->zoom(), 80);
}

struct NavState {
    int page;
    bool first, previous, next, last;
};

void expectNav(TPrintPreviewForm &form, const NavState &s)
{
    EXPECT_EQ(form.GmPreview1->currentPage(), s.page);
    EXPECT_EQ(form.uFirst->isEnabled(), s.first);
    EXPECT_EQ(form.uPrevious->isEnabled(), s.previous);
    EXPECT_EQ(form.uNext->isEnabled(), s.next);
    EXPECT_EQ(form.uLast->isEnabled(), s.last);
    EXPECT_EQ(form.statusText(1), QStringLiteral("第 %1 頁").arg(s.page));
}

TEST(Navigation, OnePageShowsOneOfOneWithEveryButtonOff)
{
    GridForm f(3);
    f.form.show();
    EXPECT_EQ(f.form.statusText(0), QStringLiteral("總 1 頁"));
    EXPECT_EQ(f.form.toPage->text(), QStringLiteral("1"));
    expectNav(f.form, {1, false, false, false, false});
    f.form.uLastClick();
    expectNav(f.form, {1, false, false, false, false});
    f.form.hide();
}

TEST(Navigation, ButtonsFollowThePage)
{
    GridForm f(110);
    f.form.show();
    EXPECT_EQ(f.form.statusText(0), QStringLiteral("總 3 頁"));
    EXPECT_EQ(f.form.toPage->text(), QStringLiteral("3"));
    expectNav(f.form, {1, false, false, true, true});
    f.form.uNext->click();
    expectNav(f.form, {2, true, true, true, true});
    f.form.uNext->click();
    expectNav(f.form, {3, true, true, false, false});
    f.form.uPrevious->click();
    expectNav(f.form, {2, true, true, true, true});
    f.form.uFirst->click();
    expectNav(f.form, {1, false, false, true, true});
    f.form.uLast->click();
    expectNav(f.form, {3, true, true, false, false});
    f.form.hide();
}

TEST(PageBox, EnterJumpsOrTellsWhatIsWrong)
{
    struct Case {
        const char *typed;
        const char *notice; // nullptr: none
        int page;           // page afterwards
    } cases[] = {
        {"0", "頁數不能少過零.", 1},
        {"-2", "頁數不能少過零.", 1},
        {"4", "頁數不能太過總頁數.", 1},
        {"abc", nullptr, 1},
        {"", nullptr, 1},
        {"3", nullptr, 3},
        {"2", nullptr, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        GridForm f(110);
        f.form.show();
        Notices notices;
        f.form.fromPage->setText(QString::fromUtf8(c.typed));
        kit::input::key(f.form.fromPage, Qt::Key_Return);
        if (c.notice) {
            ASSERT_EQ(notices.texts.size(), 1u);
            EXPECT_EQ(notices.texts[0], QString::fromUtf8(c.notice));
        } else {
            EXPECT_TRUE(notices.texts.empty());
        }
        EXPECT_EQ(f.form.GmPreview1->currentPage(), c.page);
        EXPECT_EQ(f.form.statusText(1), QStringLiteral("第 %1 頁").arg(c.page));
        // The key is swallowed, and the buttons keep the states of the first page.
        EXPECT_EQ(f.form.fromPage->text(), QString::fromUtf8(c.typed));
        EXPECT_FALSE(f.form.uFirst->isEnabled());
        EXPECT_TRUE(f.form.uLast->isEnabled());
        if (c.page != 1 || c.notice) {
            EXPECT_EQ(f.form.fromPage->selectedText(), f.form.fromPage->text());
        }
        f.form.hide();
    }
}

TEST(Printing, RangeIsClampedAndFaultyBoxesPrintNothing)
{
    if (!PdfPrints::available())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    struct Case {
        const char *from;
        const char *to;
        std::vector<int> printed; // empty: nothing printed
        const char *notice;
        bool inToBox = false; // the notice is about the 至 box
    } cases[] = {
        {"1", "3", {1, 2, 3}, nullptr},
        {"2", "9", {2, 3}, nullptr},   // to beyond the page count
        {"2", "2", {2}, nullptr},
        {"0", "2", {1, 2}, nullptr},   // from below 1 starts at 1
        {"-5", "1", {1}, nullptr},
        {"3", "2", {}, "'由' 的頁數 (3) 大過 '至' 的頁數 (2), 沒有列印."},
        {"2", "-1", {}, "'由' 的頁數 (2) 大過 '至' 的頁數 (-1), 沒有列印."},
        {"4", "9", {}, "'由' 的頁數 (4) 大過總頁數 (3), 沒有列印."},
        {"-2", "0", {}, "'至' 的頁數 (0) 少過 1, 沒有列印.", true},
        {"1", "abc", {}, "'abc' 不是有效的頁數.", true},
        {"x", "3", {}, "'x' 不是有效的頁數."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.to);
        GridForm f(110);
        f.form.show();
        choosePdfPrinter(f.form);
        PdfPrints prints;
        Notices notices;
        f.form.fromPage->setText(QString::fromUtf8(c.from));
        f.form.toPage->setText(QString::fromUtf8(c.to));
        f.form.printButton->click();
        if (!c.printed.empty()) {
            ASSERT_EQ(prints.files.size(), 1u);
            EXPECT_EQ(PdfPrints::pages(prints.files[0]), c.printed);
        } else {
            EXPECT_TRUE(prints.files.empty());
        }
        if (c.notice) {
            ASSERT_EQ(notices.texts.size(), 1u);
            EXPECT_EQ(notices.texts[0], QString::fromUtf8(c.notice));
            // The box at fault is selected for retyping.
            kit::LineEdit *box = c.inToBox ? f.form.toPage : f.form.fromPage;
            EXPECT_EQ(box->selectedText(), box->text());
        } else {
            EXPECT_TRUE(notices.texts.empty());
        }
        f.form.hide();
    }
}

TEST(Printing, CurrentPageOnTheChosenPrinter)
{
    if (!PdfPrints::available())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    GridForm f(110);
    f.form.show();
    PdfPrints prints;
    choosePdfPrinter(f.form);
    f.form.uNext->click();
    f.form.printCurrentButton->click();
    ASSERT_EQ(prints.files.size(), 1u);
    EXPECT_EQ(PdfPrints::pages(prints.files[0]), std::vector<int>{2});
    EXPECT_EQ(f.form.GmPreview1->printer(), f.form.chosenPrinter());
    f.form.hide();
}

TEST(Printing, ThePrinterChosenByNameWhateverTheListBecomes)
{
    printtest::FakePrintSystem system({"HP", "Canon", "Epson"}, "HP");
    GridForm f(110);
    f.form.show();
    EXPECT_EQ(system.asks, 1); // the queues and the default of one answer
    ASSERT_EQ(f.form.printer->count(), 4);
    EXPECT_EQ(f.form.printer->currentText(), QStringLiteral("HP"));
    f.form.printer->setCurrentIndex(f.form.printer->findText(QStringLiteral("Epson")));

    struct Step {
        const char *name;
        QStringList queues;
        const char *notice; // nullptr: printed on Epson
    } steps[] = {
        {"as it was", {"HP", "Canon", "Epson"}, nullptr},
        {"a queue before it removed", {"HP", "Epson"}, nullptr},
        {"two queues added before it", {"PDF", "Brother", "HP", "Canon", "Epson"}, nullptr},
        {"it is gone", {"HP", "Canon", "Brother"}, "列印機 'Epson' 已不存在, 沒有列印."},
    };
    size_t printed = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        system.list = step.queues;
        const int asked = system.asks;
        Notices notices;
        f.form.printButton->click();
        f.form.printCurrentButton->click();
        EXPECT_EQ(system.asks, asked + 2); // one look at the list for each print
        // The box still names the printer chosen.
        EXPECT_EQ(f.form.printer->currentText(), QStringLiteral("Epson"));
        if (step.notice) {
            EXPECT_EQ(notices.texts, std::vector<QString>(2, QString::fromUtf8(step.notice)));
        } else {
            EXPECT_TRUE(notices.texts.empty());
            printed += 2;
        }
        ASSERT_EQ(system.jobs.size(), printed);
        for (const auto &job : system.jobs)
            EXPECT_EQ(job.queue, QStringLiteral("Epson"));
    }
    f.form.hide();
}

TEST(Printing, AQueueNamedPdfAndThePdfPrinterAreBothThere)
{
    printtest::FakePrintSystem system({"PDF", "HP"});
    GridForm f(3);
    f.form.show();
    QStringList labels;
    for (int i = 0; i < f.form.printer->count(); ++i)
        labels << f.form.printer->itemText(i);
    EXPECT_EQ(labels, (QStringList{"PDF", "HP", "PDF (檔案)"}));

    int asked = 0;
    kit::ScopedFileDialogHandler files([&](const kit::FileDialogSpec &) {
        ++asked;
        return std::optional<QString>();
    });
    f.form.printer->setCurrentIndex(0);
    f.form.printButton->click();
    ASSERT_EQ(system.jobs.size(), 1u);
    EXPECT_EQ(system.jobs[0].queue, QStringLiteral("PDF"));
    EXPECT_EQ(asked, 0);
    f.form.printer->setCurrentIndex(2);
    f.form.printButton->click();
    EXPECT_EQ(asked, 1); // the program's own asks for a file
    EXPECT_EQ(system.jobs.size(), 1u);
    f.form.hide();
}

TEST(Printing, ARefusedJobIsToldAndAFileThatCannotBeWrittenToo)
{
    printtest::FakePrintSystem system({"HP"}, "HP");
    system.refusing["HP"] = QStringLiteral("Destination \"HP\" is not accepting jobs.");
    GridForm f(3);
    f.form.show();
    {
        Notices notices;
        f.form.printButton->click();
        // CUPS's own words inside the sentence, without their full stop.
        EXPECT_EQ(notices.texts,
                  std::vector<QString>{QStringLiteral(
                      "列印機 'HP' 拒絕了這份列印工作 (列印系統回覆: \"Destination \"HP\" is not "
                      "accepting jobs\"), 沒有列印.")});
    }
    {
        // The print server itself is not running: nothing is gone, printing is not there.
        system.running = false;
        Notices notices;
        f.form.printButton->click();
        f.form.printCurrentButton->click();
        EXPECT_EQ(notices.texts, std::vector<QString>(2, QStringLiteral("列印系統現在不能使用, 沒有列印.")));
        system.running = true;
    }
    stockora::test::TempDir dir;
    kit::ScopedFileDialogHandler files([&](const kit::FileDialogSpec &) {
        return std::optional<QString>(QString::fromStdString(dir.file("no/such/folder/x.pdf")));
    });
    choosePdfPrinter(f.form);
    Notices notices;
    f.form.printButton->click();
    EXPECT_EQ(notices.texts, std::vector<QString>{QStringLiteral("PDF 檔案不能寫入, 沒有列印.")});
    f.form.hide();
}

// A print server that is hung costs the window no more than the limit: it opens with
// what it can list, the PDF printer, and the program answers meanwhile.
TEST(PrintPreviewForm, OpensWithinTheLimitWithThePdfPrinterWhenThePrintServerNeverAnswers)
{
    printtest::SilentPrintServer server;
    printtest::AnsweringWindow window;
    const auto start = std::chrono::steady_clock::now();
    TPrintPreviewForm form;
    const auto end = std::chrono::steady_clock::now();
    EXPECT_LT(end - start, printtest::silentServerBound());
    EXPECT_GE(server.connections(), 1);
    ASSERT_EQ(form.printer->count(), 1);
    EXPECT_EQ(form.printer->itemText(0), kit::PrinterList::pdfPrinterName());
    EXPECT_TRUE(form.GmPreview1->printer().isPdfFile());
    EXPECT_TRUE(window.tickedThroughout(start, end));
    EXPECT_GT(window.paints, 5);
}

// A queue chosen while the server still answered: once the server hangs, printing on
// it tells that the system cannot be used, within the limit, and hands nothing over.
TEST(Printing, OnAPrintServerFallenSilentTellsTheSystemCannotBeUsedWithinTheLimit)
{
    printtest::FakePrintSystem answering({"Raw"}, "Raw");
    GridForm f(3);
    f.form.show();
    ASSERT_EQ(f.form.printer->currentText(), QStringLiteral("Raw"));

    printtest::SilentPrintServer server;
    printtest::AnsweringWindow window;
    Notices notices;
    const auto start = std::chrono::steady_clock::now();
    f.form.printButton->click();
    const auto end = std::chrono::steady_clock::now();
    EXPECT_LT(end - start, printtest::silentServerBound());
    EXPECT_EQ(notices.texts, std::vector<QString>{QStringLiteral("列印系統現在不能使用, 沒有列印.")});
    EXPECT_GE(server.connections(), 1);
    EXPECT_FALSE(server.received().contains("/printers/Raw"));
    EXPECT_TRUE(answering.jobs.empty());
    EXPECT_TRUE(window.tickedThroughout(start, end));
    EXPECT_GT(window.paints, 5);
    f.form.hide();
}

// A job for a queue that cannot be written on this machine (its temporary folder full)
// is told as such with the system's reason, and nothing is handed to the queue.
TEST(Printing, AJobThatCannotBeWrittenHereIsToldAsSuchAndNeverHandedOver)
{
    printtest::FakePrintSystem system({"Raw"}, "Raw");
    stockora::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("tmp"));
    ASSERT_TRUE(QDir().mkdir(folder));
    struct TempFolder {
        QByteArray previous = qgetenv("TMPDIR");
        explicit TempFolder(const QString &folder) { qputenv("TMPDIR", QFile::encodeName(folder)); }
        ~TempFolder() { previous.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", previous); }
    } temp(folder);
    GridForm f(110);
    f.form.show();
    std::vector<QString> boxes;
    QString reason;
    {
        stockora::test::SmallDisk disk(folder);
        SCOPED_TRACE(disk.mounted() ? "a small file system" : "files kept small");
        reason = disk.mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
        Notices notices;
        f.form.printButton->click();
        boxes = notices.texts;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        EXPECT_EQ(stockora::test::openFilesIn(folder), QStringList());
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].toStdString(),
        (QStringLiteral("列印工作不能寫入, 沒有列印.\n原因: ") + folder + QStringLiteral(": ") + reason).toStdString());
    EXPECT_TRUE(system.jobs.empty());
    {
        // With room again the same job goes to the queue.
        Notices notices;
        f.form.printButton->click();
        EXPECT_TRUE(notices.texts.empty());
        EXPECT_EQ(system.jobs.size(), 1u);
    }
    f.form.hide();
}

TEST(Printing, APdfFileOfThatNameIsReplacedOnlyWhenTheUserSaysSo)
{
    if (!PdfPrints::available())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    GridForm f(110);
    f.form.show();
    choosePdfPrinter(f.form);
    stockora::test::TempDir dir;
    const QString target = QString::fromStdString(dir.file("report.pdf"));
    kit::ScopedFileDialogHandler files(
        [&](const kit::FileDialogSpec &) { return std::optional<QString>(target); });
    {
        QFile older(target);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    auto content = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        std::vector<QString> asked;
        kit::ScopedModalHandler answer([&](QDialog &d) {
            asked.push_back(boxMessage(d));
            replace ? d.accept() : d.reject();
        });
        f.form.printCurrentButton->click();
        EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("檔案存在, 取代它嗎?")});
        if (replace)
            EXPECT_EQ(PdfPrints::pages(target), std::vector<int>{1});
        else
            EXPECT_EQ(content(), QByteArray("older"));
    }
    f.form.hide();
}

TEST(Printing, ProgressIsShownAndCancelHonouredBetweenPages)
{
    printtest::FakePrintSystem system({"HP"}, "HP");
    GridForm f(110);
    f.form.show();
    struct Told {
        QString label;
        qint64 done, total;
    };
    std::vector<Told> told;
    bool cancelAtTwo = true;
    kit::ScopedProgressHandler progress([&](const QString &label, qint64 done, qint64 total) {
        told.push_back({label, done, total});
        return !(cancelAtTwo && done == 2);
    });
    Notices notices;
    f.form.printButton->click();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].label, QStringLiteral("列印中…"));
    EXPECT_EQ(told[0].done, 1);
    EXPECT_EQ(told[1].done, 2);
    EXPECT_EQ(told[1].total, 3);
    EXPECT_TRUE(system.jobs.empty());
    EXPECT_TRUE(notices.texts.empty()); // a cancel is the user's own doing

    told.clear();
    cancelAtTwo = false;
    f.form.printButton->click();
    EXPECT_EQ(told.size(), 3u);
    ASSERT_EQ(system.jobs.size(), 1u);
    if (PdfPrints::available()) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(system.jobs[0].pdf);
        file.close();
        EXPECT_EQ(PdfPrints::pages(file.fileName()), (std::vector<int>{1, 2, 3}));
    }
    f.form.hide();
}

TEST(Printing, ClicksKeysAndCloseRequestsDuringAPrintAreRefused)
{
    printtest::FakePrintSystem system({"HP"}, "HP");
    GridForm f(110);
    f.form.show();
    bool closeTaken = true;
    int steps = 0;
    kit::ScopedProgressHandler progress([&](const QString &, qint64, qint64) {
        if (++steps == 1) {
            kit::input::click(f.form.printButton);
            kit::input::click(f.form.printCurrentButton);
            kit::input::click(f.form.Button1);
            kit::input::key(f.form.fromPage, Qt::Key_Escape);
            closeTaken = kit::input::closeRequest(&f.form);
            // Queued by the window system: refused too, not kept for after the print.
            const QPointF at = f.form.printButton->rect().center();
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(
                    f.form.printButton,
                    new QMouseEvent(type, at, f.form.printButton->mapToGlobal(at), Qt::LeftButton,
                                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                    Qt::NoModifier));
        }
        return true;
    });
    Notices notices;
    f.form.printButton->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(system.jobs.size(), 1u);
    EXPECT_FALSE(closeTaken);
    EXPECT_TRUE(f.form.isVisible());
    EXPECT_TRUE(notices.texts.empty());

    // After the print the window answers as before.
    kit::input::click(f.form.printCurrentButton);
    EXPECT_EQ(system.jobs.size(), 2u);
    EXPECT_TRUE(kit::input::closeRequest(&f.form));
    EXPECT_FALSE(f.form.isVisible());
}

TEST(FreeDrawing, CallersDrawOnTheCanvasInPageUnits)
{
    TPrintPreviewForm form;
    kit::PageDocument &canvas = form.GmPreview1->document();
    canvas.setFont(kit::mingFont(16));
    canvas.setFontSize(26);
    canvas.setFontStyle(true);
    const QString company = QStringLiteral("雲朗坊有限公司");
    double x = (canvas.pageWidth() - canvas.textWidth(company)) / 2;
    canvas.textOut(x, 50, company);
    canvas.setPen(QPen(Qt::black, 5));
    canvas.line(50, 350, canvas.pageWidth() - 50, 350);
    form.show();
    EXPECT_EQ(form.statusText(0), QStringLiteral("總 1 頁"));
    auto texts = opsOf(form.GmPreview1->document(), 1, PageOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->font.pixelSize(), 35);
    EXPECT_EQ(opsOf(form.GmPreview1->document(), 1, PageOp::Line)[0]->pen.widthF(), 5);
    form.hide();
}

} // namespace
