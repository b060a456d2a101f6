#include "print/print_preview_form.h"

#include "preview_support.h"

#include "kit/modal.h"
#include "kit/printers.h"
#include "kit/widgets.h"
#include "boxes/boxes.h"
#include "full_disk.h"
#include "pdf_words.h"
#include "temp_dir.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(PdfPrinter, PrintedListReadsBack)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()
        || QStandardPaths::findExecutable("pdfinfo").isEmpty())
        GTEST_SKIP() << "poppler-utils is not installed";
    stockora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("suppliers.pdf"));

    auto grid = printtest::listGrid({{"名稱", 250}, {"聯絡人", 150}, {"電話", 60}, {"傳真", 100},
                                     {"訂貨代號", 70}, {"備貨代號", 70}},
                                    40);
    grid->setCell(1, 1, QStringLiteral("雲朗油漆"));
    TPrintPreviewForm form;
    // 701 pixels and more of columns print landscape, as the list windows choose.
    form.GmPreview1->document().setOrientation(kit::PageOrientation::Landscape);
    form.drawHeading(QStringLiteral("雲朗坊有限公司"), QStringLiteral("供應商列表"),
                     QStringLiteral("總數: 40"));
    form.drawGrid(50, 150, grid.get(), 6);
    ASSERT_EQ(form.GmPreview1->pageCount(), 2);

    std::vector<kit::FileDialogSpec> asked;
    kit::ScopedFileDialogHandler files([&](const kit::FileDialogSpec &spec) {
        asked.push_back(spec);
        return std::optional<QString>(file);
    });
    kit::ScopedModalHandler modal([&](QDialog &d) {
        auto &f = dynamic_cast<TPrintPreviewForm &>(d);
        f.printer->setCurrentIndex(f.printer->findText(kit::PrinterList::pdfPrinterName()));
        EXPECT_EQ(f.toPage->text(), QStringLiteral("2"));
        f.printButton->click();
        f.Button1->click();
    });
    EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].defaultExt, QStringLiteral(".pdf"));

    const QString info = run(QStringLiteral("pdfinfo"), {file});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("84[12][.0-9]* x 595[.0-9]* pts"))))
        << info.toStdString();

    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    const QStringList pages = text.split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 2);
    for (const char *want : {"雲朗坊有限公司", "供應商列表", "總數: 40", "雲朗油漆", "訂貨代號"})
        EXPECT_TRUE(pages[0].contains(QString::fromUtf8(want))) << want;
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("總 2 頁\\s+第 1 頁"))));
    EXPECT_TRUE(pages[1].contains(QRegularExpression(QStringLiteral("總 2 頁\\s+第 2 頁"))));
    // The title row comes again on the second page; the "ID" column never reaches paper.
    EXPECT_TRUE(pages[1].contains(QStringLiteral("聯絡人")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("r40c6")));
    EXPECT_FALSE(text.contains(QStringLiteral("1001")));
    EXPECT_FALSE(pages[1].contains(QStringLiteral("雲朗坊有限公司")));
}

// Prints the form's pages on the PDF printer into the file, answering every box that
// comes with yes; the texts of the boxes, in order.
std::vector<QString> printToPdf(TPrintPreviewForm &form, const QString &file)
{
    std::vector<QString> boxes;
    kit::ScopedFileDialogHandler files([&](const kit::FileDialogSpec &) { return std::optional<QString>(file); });
    kit::ScopedModalHandler modal([&](QDialog &d) {
        if (auto *f = dynamic_cast<TPrintPreviewForm *>(&d)) {
            f->printer->setCurrentIndex(f->printer->findText(kit::PrinterList::pdfPrinterName()));
            f->printButton->click();
            f->Button1->click();
            return;
        }
        boxes.push_back(boxMessage(d));
        d.accept();
    });
    form.ShowModal();
    return boxes;
}

QByteArray contentOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A PDF that cannot be written whole is told, and neither a partial file nor a changed
// older one is left: on a small file system where the process may mount one, else
// with the files it writes kept as small.
TEST(PdfPrinter, AFullDiskIsToldAndLeavesNoPartialFileAndAnOlderOneAsItWas)
{
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an older file" : "a new file");
        stockora::test::TempDir dir;
        const QString folder = QString::fromStdString(dir.file("disk"));
        ASSERT_TRUE(QDir().mkdir(folder));
        auto grid = printtest::listGrid({{"名稱", 250}, {"聯絡人", 150}, {"電話", 60}, {"傳真", 100}}, 110);
        TPrintPreviewForm form;
        form.drawHeading(QStringLiteral("雲朗坊有限公司"), QStringLiteral("供應商列表"), QStringLiteral("總數: 110"));
        form.drawGrid(50, 150, grid.get(), -1);
        const QString file = folder + QStringLiteral("/suppliers.pdf");
        std::vector<QString> boxes;
        {
            stockora::test::SmallDisk disk(folder);
            SCOPED_TRACE(disk.mounted() ? "a small file system" : "files kept small");
            if (older) {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_EQ(f.write("older"), 5);
            }
            boxes = printToPdf(form, file);
            EXPECT_EQ(contentOf(file), older ? QByteArray("older") : QByteArray("<missing>"));
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                      older ? QStringList{QStringLiteral("suppliers.pdf")} : QStringList());
            EXPECT_EQ(stockora::test::openFilesIn(folder), QStringList());
        }
        std::vector<QString> expected;
        if (older)
            expected.push_back(QStringLiteral("檔案存在, 取代它嗎?"));
        expected.push_back(QStringLiteral("PDF 檔案不能寫入, 沒有列印."));
        EXPECT_EQ(boxes, expected);
    }
}

// Left- and right-aligned cells of one row stand on one line, on paper as on screen.
TEST(PdfPrinter, TheCellsOfARowShareTheirLine)
{
    if (!stockora::test::canReadPdfWords())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    stockora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("report.pdf"));
    // The purchase-order report's columns; those after 顏色 are right-aligned.
    auto grid = printtest::listGrid(
        {{"日期", 100}, {"編號", 80}, {"材料名稱", 280}, {"顏色", 60}, {"單價", 60}, {"數量", 40}, {"金額", 80}}, 2);
    const QStringList rows[] = {
        {"2026/12/17", "20050003", "立邦乳膠漆", "白色", "48.00", "10", "480.00"},
        {"2026/12/18", "20050004", "多樂士外牆漆", "灰白", "1,250.50", "2", "2,501.00"},
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 7; ++c)
            grid->setCell(c + 1, r + 1, rows[r][c]);
    TPrintPreviewForm form;
    form.drawHeading(QStringLiteral("訂貨單報表"), QStringLiteral("所有地盤和供應商"),
                     QStringLiteral("由2026/12/1至2026/12/31"));
    form.drawGrid(50, 150, grid.get(), 4);
    EXPECT_TRUE(printToPdf(form, file).empty());

    const std::vector<stockora::test::PdfPage> pages = stockora::test::pdfWords(file);
    ASSERT_EQ(pages.size(), 1u);
    for (int r = 0; r < 3; ++r) {
        const QStringList cells =
            r == 0 ? QStringList{"日期", "編號", "材料名稱", "顏色", "單價", "數量", "金額"} : rows[r - 1];
        const stockora::test::PdfWord *first = pages[0].word(cells[0]);
        ASSERT_NE(first, nullptr) << r;
        for (const QString &cell : cells) {
            SCOPED_TRACE(cell.toStdString());
            const stockora::test::PdfWord *word = pages[0].word(cell);
            ASSERT_NE(word, nullptr);
            EXPECT_NEAR(word->yMin, first->yMin, 0.01);
            EXPECT_NEAR(word->yMax, first->yMax, 0.01);
        }
    }
}

} // namespace
