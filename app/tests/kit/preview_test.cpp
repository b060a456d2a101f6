#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/preview_widget.h"
#include "kit/printers.h"

#include "temp_dir.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(PreviewWidget, ZoomStepsAndTheLowerLimit)
{
    kit::PreviewWidget preview;
    EXPECT_EQ(preview.zoom(), 100);
    EXPECT_EQ(preview.zoomStep(), 10);
    preview.setZoom(80);
    preview.zoomIn();
    EXPECT_EQ(preview.zoom(), 90);
    preview.setZoom(20);
    preview.zoomOut();
    EXPECT_EQ(preview.zoom(), 10);
    preview.zoomOut();
    EXPECT_EQ(preview.zoom(), 10);
}

TEST(PreviewWidget, PagesThroughTheDocument)
{
    kit::PreviewWidget preview;
    kit::PageDocument &doc = preview.document();
    EXPECT_EQ(preview.pageCount(), 1);
    doc.newPage();
    doc.newPage();
    std::vector<int> shown;
    QObject::connect(&preview, &kit::PreviewWidget::pageChanged, [&](int p) { shown.push_back(p); });
    preview.firstPage();
    preview.nextPage();
    preview.lastPage();
    preview.nextPage(); // beyond the last: stays
    preview.previousPage();
    preview.setCurrentPage(0);
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(preview.currentPage(), 2);
}

TEST(PreviewWidget, ShowsThePaperAtTheZoom)
{
    kit::PreviewWidget preview;
    preview.document().setPen(QPen(Qt::black, 10));
    preview.document().line(0, 100, 794, 100);
    preview.resize(500, 400);
    preview.setZoom(50);
    preview.show();
    QImage shot = preview.viewport()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    double s = preview.scale();
    int paperLeft = std::max(12, (preview.viewport()->width() - int(794 * s + 0.5)) / 2);
    EXPECT_EQ(shot.pixelColor(paperLeft + 20, 12 + 20), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(paperLeft + 20, 12 + int(100 * s)), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0x80, 0x80, 0x80));
}

TEST(PrinterList, EndsWithThePdfPrinterThatAsksForAFile)
{
    const QStringList names = kit::PrinterList::names();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last(), kit::PrinterList::pdfPrinterName());
    int pdf = static_cast<int>(names.size()) - 1;
    EXPECT_GE(kit::PrinterList::defaultIndex(), 0);

    stockora::test::TempDir dir;
    QString target = QString::fromStdString(dir.file("report"));
    int asked = 0;
    bool cancel = false;
    kit::ScopedFileDialogHandler answer([&](const kit::FileDialogSpec &spec) -> std::optional<QString> {
        ++asked;
        EXPECT_EQ(spec.mode, kit::FileDialogSpec::Save);
        if (cancel)
            return std::nullopt;
        return target;
    });
    kit::PreviewWidget preview;
    preview.document().setFont(kit::mingFont(20));
    preview.document().textOut(50, 50, QStringLiteral("第一頁"));
    preview.document().newPage();
    preview.document().textOut(50, 50, QStringLiteral("第二頁"));
    preview.setPrinterIndex(pdf);

    EXPECT_TRUE(preview.printRange(1, 99));
    EXPECT_TRUE(QFileInfo::exists(target + ".pdf"));
    EXPECT_EQ(asked, 1);

    cancel = true;
    EXPECT_FALSE(preview.printCurrentPage());
    EXPECT_EQ(asked, 2);
    preview.setPrinterIndex(names.size() + 5);
    EXPECT_FALSE(preview.printCurrentPage());

    if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        cancel = false;
        target = QString::fromStdString(dir.file("current"));
        preview.setPrinterIndex(pdf);
        preview.lastPage();
        ASSERT_TRUE(preview.printCurrentPage());
        QProcess p;
        p.start("pdftotext", {target + ".pdf", "-"});
        ASSERT_TRUE(p.waitForFinished(30000));
        QString text = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(text.contains(QStringLiteral("第二頁")));
        EXPECT_FALSE(text.contains(QStringLiteral("第一頁")));
    }
}

} // namespace
