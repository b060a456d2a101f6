#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/preview_widget.h"
#include "kit/printers.h"

#include "fake_print_system.h"
#include "full_disk.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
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

TEST(PrinterList, QueuesThenThePdfPrinterToldApartFromAQueueOfItsName)
{
    struct Case {
        const char *name;
        QStringList queues;
        QString defaultQueue;
        QStringList labels;
        size_t defaultIndex;
        bool answers = true;
    } cases[] = {
        {"no queue", {}, {}, {"PDF"}, 0},
        {"a print server that does not answer", {"HP"}, "HP", {"PDF"}, 0, false},
        {"queues and a default", {"HP", "Canon"}, "Canon", {"HP", "Canon", "PDF"}, 1},
        {"a default that is gone", {"HP"}, "Canon", {"HP", "PDF"}, 1},
        {"a queue named PDF", {"PDF", "HP"}, "PDF", {"PDF", "HP", "PDF (檔案)"}, 0},
        {"that name taken too", {"PDF", "PDF (檔案)"}, {}, {"PDF", "PDF (檔案)", "PDF (檔案 2)"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        printtest::FakePrintSystem system;
        system.list = c.queues;
        system.defaultName = c.defaultQueue;
        system.running = c.answers;
        const kit::Printers printers = kit::PrinterList::current();
        EXPECT_EQ(system.asks, 1); // the queues and the default from one answer
        EXPECT_EQ(printers.labels(), c.labels);
        EXPECT_EQ(printers.defaultIndex, c.defaultIndex);
        for (size_t i = 0; i < printers.entries.size(); ++i)
            EXPECT_EQ(printers.entries[i].isPdfFile(), i + 1 == printers.entries.size());
        EXPECT_EQ(printers.defaultPrinter(), printers.entries[c.defaultIndex]);
    }
}

// Two pages whose texts tell them apart.
void twoPages(kit::PreviewWidget &preview)
{
    preview.document().setFont(kit::mingFont(20));
    preview.document().textOut(50, 50, QStringLiteral("第一頁"));
    preview.document().newPage();
    preview.document().textOut(50, 50, QStringLiteral("第二頁"));
}

QString pdfText(const QByteArray &pdf)
{
    QProcess p;
    p.start("pdftotext", {"-", "-"});
    p.write(pdf);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(PrinterList, AQueueIsFoundByItsNameInTheListAsItIsNow)
{
    printtest::FakePrintSystem system;
    system.list = {"HP", "Canon", "Epson"};
    kit::PreviewWidget preview;
    twoPages(preview);
    preview.setPrinter(kit::PrinterList::current().entries[1]); // Canon

    struct Step {
        const char *name;
        QStringList queues;
        kit::PrintOutcome::Status status;
    } steps[] = {
        {"as chosen", {"HP", "Canon", "Epson"}, kit::PrintOutcome::Printed},
        {"one before it removed", {"Canon", "Epson"}, kit::PrintOutcome::Printed},
        {"two added before it", {"A", "B", "HP", "Canon"}, kit::PrintOutcome::Printed},
        {"it is gone", {"HP", "Epson", "Brother"}, kit::PrintOutcome::PrinterGone},
    };
    size_t printed = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        system.list = step.queues;
        EXPECT_EQ(preview.printRange(1, 2).status, step.status);
        if (step.status == kit::PrintOutcome::Printed)
            ++printed;
        ASSERT_EQ(system.jobs.size(), printed);
        for (const auto &job : system.jobs)
            EXPECT_EQ(job.queue, QStringLiteral("Canon"));
    }
    const auto &job = system.jobs.front();
    EXPECT_TRUE(job.pdf.startsWith("%PDF"));
    EXPECT_EQ(job.job.title, QStringLiteral("<document>"));
    EXPECT_EQ(job.job.media, QStringLiteral("A4"));
    EXPECT_FALSE(job.job.landscape);
    EXPECT_FALSE(job.job.duplex);
    EXPECT_TRUE(job.job.color); // the print kit's jobs print in colour
    if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        const QString text = pdfText(job.pdf);
        EXPECT_TRUE(text.contains(QStringLiteral("第一頁")));
        EXPECT_TRUE(text.contains(QStringLiteral("第二頁")));
    }
}

TEST(PrinterList, ARefusedJobIsReportedWithTheSystemsReason)
{
    printtest::FakePrintSystem system;
    system.list = {"Stopped"};
    system.refusing["Stopped"] = QStringLiteral("Destination \"Stopped\" is not accepting jobs.");
    kit::PreviewWidget preview;
    twoPages(preview);
    preview.setPrinter(kit::PrinterList::current().entries[0]);
    const kit::PrintOutcome outcome = preview.printCurrentPage();
    EXPECT_EQ(outcome.status, kit::PrintOutcome::Failed);
    EXPECT_EQ(outcome.reason, system.refusing["Stopped"]);
    EXPECT_TRUE(system.jobs.empty());
    // Outside the document nothing is printed at all.
    EXPECT_EQ(preview.printRange(3, 9).status, kit::PrintOutcome::NothingToPrint);
}

TEST(PrinterList, APrintSystemThatDoesNotAnswerIsToldApartFromAQueueThatIsGone)
{
    printtest::FakePrintSystem system;
    system.list = {"HP"};
    kit::PreviewWidget preview;
    twoPages(preview);
    preview.setPrinter(kit::PrinterList::current().entries[0]);
    system.running = false;
    EXPECT_EQ(preview.printCurrentPage().status, kit::PrintOutcome::Unavailable);
    system.list.clear(); // a server that is down lists no queue either
    EXPECT_EQ(preview.printCurrentPage().status, kit::PrintOutcome::Unavailable);
    EXPECT_TRUE(system.jobs.empty());
    system.running = true;
    EXPECT_EQ(preview.printCurrentPage().status, kit::PrintOutcome::PrinterGone);
    // A system that lists the queue and then falls silent on the job has no job.
    system.list = {"HP"};
    system.silentOnJobs = true;
    EXPECT_EQ(preview.printCurrentPage().status, kit::PrintOutcome::Unavailable);
    EXPECT_TRUE(system.jobs.empty());
}

// A job that cannot be written whole (no room where jobs are made) would reach the
// printer broken: it is not handed over.
TEST(PrinterList, AJobThatCannotBeWrittenWholeIsNeverHandedOver)
{
    printtest::FakePrintSystem system;
    system.list = {"HP"};
    kit::PreviewWidget preview;
    for (int i = 0; i < 40; ++i)
        preview.document().textOut(50, 50 + 20 * i, QStringLiteral("雲朗坊油漆工程有限公司第 %1 行").arg(i));
    preview.setPrinter(kit::PrinterList::current().entries[0]);
    const QStringList jobsBefore = QDir::temp().entryList({QStringLiteral("stockora-job-*")}, QDir::Files);
    kit::PrintOutcome outcome;
    {
        stockora::test::FileSizeLimit full(2048);
        outcome = preview.printCurrentPage();
    }
    EXPECT_EQ(outcome.status, kit::PrintOutcome::JobUnwritten);
    EXPECT_EQ(outcome.reason.toStdString(), (QDir::tempPath() + QStringLiteral(": File too large")).toStdString());
    EXPECT_TRUE(system.jobs.empty());
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("stockora-job-*")}, QDir::Files), jobsBefore);
    EXPECT_TRUE(preview.printCurrentPage().printed());
    ASSERT_EQ(system.jobs.size(), 1u);
    EXPECT_GT(system.jobs[0].pdf.size(), 2048);
}

TEST(PrinterList, PrintingStopsBetweenPagesWhenCancelled)
{
    printtest::FakePrintSystem system;
    system.list = {"HP"};
    kit::PreviewWidget preview;
    for (int i = 0; i < 4; ++i)
        preview.document().newPage();
    preview.setPrinter(kit::PrinterList::current().entries[0]);
    std::vector<qint64> told;
    const kit::PrintOutcome outcome = preview.printRange(1, 5, [&](qint64 done) {
        told.push_back(done);
        return done < 2;
    });
    EXPECT_EQ(outcome.status, kit::PrintOutcome::Cancelled);
    EXPECT_EQ(told, (std::vector<qint64>{1, 2}));
    EXPECT_TRUE(system.jobs.empty());
    EXPECT_TRUE(preview.printRange(1, 5, [](qint64) { return true; }).printed());
    EXPECT_EQ(system.jobs.size(), 1u);
}

TEST(PrinterList, ThePdfPrinterAsksForAFileAndLeavesNoneWhenCancelled)
{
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
    twoPages(preview);
    // No queue: the default is the PDF printer.
    ASSERT_TRUE(preview.printer().isPdfFile());

    EXPECT_TRUE(preview.printRange(1, 99).printed());
    EXPECT_TRUE(QFileInfo::exists(target + ".pdf"));
    EXPECT_EQ(asked, 1);

    cancel = true;
    EXPECT_EQ(preview.printCurrentPage().status, kit::PrintOutcome::Cancelled);
    EXPECT_EQ(asked, 2);

    // An older file of that name stays as it was: when no one may be asked, when the
    // answer is no, and when printing is cancelled after a yes.
    cancel = false;
    target = QString::fromStdString(dir.file("older"));
    {
        QFile older(target + ".pdf");
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    std::vector<QString> replaceAsked;
    bool replace = false;
    int pagesDone = 0;
    auto countPages = [&](qint64) { return ++pagesDone, true; };
    EXPECT_EQ(preview.printRange(1, 2, countPages).status, kit::PrintOutcome::Cancelled);
    preview.setReplaceQuestion([&](const QString &file) {
        replaceAsked.push_back(file);
        return replace;
    });
    EXPECT_EQ(preview.printRange(1, 2, countPages).status, kit::PrintOutcome::Cancelled);
    EXPECT_EQ(replaceAsked, std::vector<QString>{target + ".pdf"});
    EXPECT_EQ(pagesDone, 0);
    replace = true;
    EXPECT_EQ(preview.printRange(1, 2, [](qint64) { return false; }).status,
              kit::PrintOutcome::Cancelled);
    EXPECT_EQ(replaceAsked.size(), 2u);
    QFile older(target + ".pdf");
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), QByteArray("older"));
    older.close();
    EXPECT_TRUE(preview.printRange(1, 2).printed());
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_TRUE(older.readAll().startsWith("%PDF"));
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"older.pdf", "report.pdf"}));

    if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        target = QString::fromStdString(dir.file("current"));
        preview.lastPage();
        ASSERT_TRUE(preview.printCurrentPage().printed());
        QFile current(target + ".pdf");
        ASSERT_TRUE(current.open(QIODevice::ReadOnly));
        QString text = pdfText(current.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("第二頁")));
        EXPECT_FALSE(text.contains(QStringLiteral("第一頁")));
    }
}

} // namespace
