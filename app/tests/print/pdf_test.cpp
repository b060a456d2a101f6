#include "print/print_preview_form.h"

#include "preview_support.h"

#include "kit/modal.h"
#include "kit/printers.h"
#include "kit/widgets.h"
#include "temp_dir.h"

#include <QComboBox>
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

} // namespace
