/*
 * Holds the table of timed operations that a child process looks up by name. Each entry gives a
 * name, a description, target text, time and memory targets, a default run count and a function.
 * The function drives the program's real windows, stores and exporters on the already-open global
 * database, appends the seconds of each run and adds notes. Window steps call settle, so the
 * timings include layout and painting. Most functions set up outside the timed loop, and
 * commitRuns alone closes the shared database and reopens it on a copy in the work folder.
 */
#include "operations.h"

#include "../common.h"

#include "backup/backup_file.h"
#include "backup/backup_form.h"
#include "kit/modal.h"
#include "kit/printers.h"
#include "kit/progress.h"
#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/stores.h"
#include "model/records.h"
#include "model/app_database.h"
#include "orders/order_list_form.h"
#include "orders/order_store.h"
#include "orders/pi_form.h"
#include "print/grid_export.h"
#include "print/print_preview_form.h"
#include "reports/report_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace appbench {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock during a run cannot distort a timing.
double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lets the window lay itself out and paint what is on the screen.
void settle(QWidget *window)
{
    // The first processEvents runs pending show and layout events, and repaint paints at once. The
    // second processEvents handles whatever the paint posted. With a null window, only events are
    // processed.
    QCoreApplication::processEvents();
    if (window)
        window->repaint();
    QCoreApplication::processEvents();
}

// These times are local, in the time zone the child fixed. dayEnd uses 23:59:59 so that the whole
// last day falls inside the range.
QDateTime dayStart(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0, 0));
}

QDateTime dayEnd(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(23, 59, 59));
}

// The report window on the screen with the whole history, or its last year, chosen.
struct ReportWindow {
    reports::TReportForm form{nullptr};

    ReportWindow(const DatasetFacts &facts, bool lastYearOnly)
    {
        // With the default years this gives either 1 January 2015 or 1 January 2024, up to 31
        // December 2024.
        form.fromDate->setDateTime(dayStart(lastYearOnly ? facts.lastYear : facts.firstYear, 1, 1));
        form.toDate->setDateTime(dayEnd(facts.lastYear, 12, 31));
        form.show();
        settle(&form);
    }
    // Settling after the action makes the filled grid paint before the caller stops its clock.
    void purchaseReport()
    {
        form.poActionExecute();
        settle(&form);
    }
    int rows() const { return form.grid->rowCount(); }
};

// A missing file gives "0.0 MB", since QFileInfo reports size 0 for it.
QString megabytes(const QString &fileName)
{
    return QString::number(double(QFileInfo(fileName).size()) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// The window is built and shown once, outside the timing. Only the repeated report action is
// timed, so later runs may benefit from work the first one cached.
void reportRuns(const DatasetFacts &facts, bool lastYearOnly, int runs, std::vector<double> &seconds,
                std::vector<QString> &notes)
{
    ReportWindow window(facts, lastYearOnly);
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        window.purchaseReport();
        seconds.push_back(since(start));
    }
    notes.push_back(QStringLiteral("%1 grid rows").arg(window.rows()));
}

void saveRuns(const DatasetFacts &facts, int runs, std::vector<double> &seconds, std::vector<QString> &notes)
{
    std::unique_ptr<orders::OrderStore> store = orders::databaseOrderStore(orders::purchaseKind, appDatabase);
    // Committing right after the load ends the store's read before the timed loop begins.
    std::optional<orders::OrderFields> order = store->load(facts.order30);
    store->commit();
    if (!order || order->items.size() != 30) {
        notes.push_back(QStringLiteral("no 30-item order"));
        return;
    }
    int refused = 0;
    std::vector<double> checks, commits;
    for (int r = 0; r < runs; ++r) {
        // A changed quantity, as the editor hands it back; stored, checked, committed.
        order->items[size_t(r % 30)].quantity += r % 2 == 0 ? 1 : -1;
        const auto start = Clock::now();
        store->update(facts.order30, *order);
        const auto checking = Clock::now();
        const orders::BudgetCheck check = store->checkBudget(facts.order30);
        checks.push_back(since(checking));
        const auto committing = Clock::now();
        // A change the budget check refuses is rolled back, not stored, and is counted in refused.
        if (check.passed())
            store->commit();
        else
            store->rollback();
        // This figure covers whichever of commit or rollback ran, and the run's total includes
        // update, check and that step.
        commits.push_back(since(committing));
        seconds.push_back(since(start));
        refused += check.passed() ? 0 : 1;
    }
    // This median takes the upper middle for an even count: {1, 2, 3, 4} gives 3.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    notes.push_back(QStringLiteral("30 items, %1 refused; the check alone %2 s, the commit %3 s")
                        .arg(refused)
                        .arg(median(checks), 0, 'f', 3)
                        .arg(median(commits), 0, 'f', 3));
}

// The picker window is built inside the timed loop. Each run therefore covers construction,
// filling the busiest site's lines for its busiest supplier, the commit and the first paint.
void pickerRuns(const DatasetFacts &facts, int runs, std::vector<double> &seconds, std::vector<QString> &notes)
{
    std::unique_ptr<orders::OrderStore> store = orders::databaseOrderStore(orders::purchaseKind, appDatabase);
    int rows = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        orders::TPIForm picker(*store, nullptr);
        picker.fillSiteProducts(facts.busiestSite, facts.busiestSupplier);
        // The commit ends the store's transaction that filling the lines used.
        store->commit();
        picker.show();
        settle(&picker);
        seconds.push_back(since(start));
        rows = picker.siteProducts->rowCount() - 1;
    }
    notes.push_back(QStringLiteral("%1 budget lines listed").arg(rows));
}

// Only the load of the busiest site's record, with its budget lines, is timed; no window is
// involved. A failed load counts as 0 lines.
void siteEditorRuns(const DatasetFacts &facts, int runs, std::vector<double> &seconds,
                    std::vector<QString> &notes)
{
    size_t lines = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        std::optional<masterdata::SiteFields> site = masterdata::stores().sites->load(facts.busiestSite);
        seconds.push_back(since(start));
        lines = site ? site->lines.size() : 0;
    }
    notes.push_back(QStringLiteral("%1 budget lines").arg(lines));
}

void orderListRuns(const DatasetFacts &facts, int runs, std::vector<double> &seconds,
                   std::vector<QString> &notes)
{
    // The full ten-year range is set and first shown outside the timing, so each run times only
    // refilling the list and repainting it.
    orders::TPOListForm list(nullptr);
    list.fromDate->setDateTime(dayStart(facts.firstYear, 1, 1));
    list.toDate->setDateTime(dayEnd(facts.lastYear, 12, 31));
    list.show();
    settle(&list);
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        list.fillList();
        settle(&list);
        seconds.push_back(since(start));
    }
    notes.push_back(QStringLiteral("%1 orders listed").arg(list.grid->rowCount() - 1));
}

// The report is filled once, untimed. Each run builds a fresh preview window as a child of the
// report form, draws the report into it, shows it and paints it. The closing time, measured when
// reset destroys the window, goes into the notes rather than the timings.
void previewRuns(const DatasetFacts &facts, int runs, std::vector<double> &seconds, std::vector<QString> &notes)
{
    ReportWindow window(facts, false);
    window.purchaseReport();
    int pages = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        auto preview = std::make_unique<TPrintPreviewForm>(&window.form);
        window.form.drawReport(*preview);
        preview->show();
        settle(preview.get());
        seconds.push_back(since(start));
        pages = preview->GmPreview1->pageCount();
        const auto closing = Clock::now();
        preview.reset();
        notes.push_back(QStringLiteral("closing %1 s").arg(since(closing), 0, 'f', 2));
    }
    // The page count is inserted in front, so it comes before the per-run closing notes.
    notes.insert(notes.begin(), QStringLiteral("%1 pages").arg(pages));
}

// Watches the progress steps of a long job: the longest wait between two steps is
// how long a Cancel may wait; once cancelAfter seconds have passed it cancels.
class ProgressWatch {
public:
    // handler_ is declared last, so it is built after, and destroyed before, the fields that
    // step() reads. Its callback returns step()'s answer: true while not cancelled, false from the
    // cancelling step on.
    explicit ProgressWatch(double cancelAfter = -1)
        : cancelAfter_(cancelAfter), handler_([this](const QString &, qint64, qint64) { return step(); })
    {
    }
    // Call this just before each job, so that the first gap and the cancel clock both count from
    // that moment.
    void start()
    {
        start_ = last_ = Clock::now();
        longest_ = 0;
        steps_ = 0;
        cancelledAt_ = -1;
    }
    double longestGap() const { return longest_; }
    qint64 steps() const { return steps_; }
    double cancelledAt() const { return cancelledAt_; }

private:
    bool step()
    {
        const auto now = Clock::now();
        // The first gap runs from start() to the first step, so a slow start shows up too.
        longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
        last_ = now;
        ++steps_;
        // A negative cancelAfter never cancels. With cancelAfter 1.0 and steps at 0.4, 0.9 and 1.3
        // s, cancelledAt becomes 1.3, and that step and every later one return false.
        if (cancelAfter_ >= 0 && cancelledAt_ < 0 && since(start_) >= cancelAfter_)
            cancelledAt_ = since(start_);
        return cancelledAt_ < 0;
    }

    double cancelAfter_;
    Clock::time_point start_, last_;
    double longest_ = 0;
    qint64 steps_ = 0;
    double cancelledAt_ = -1;
    kit::ScopedProgressHandler handler_;
};

// The preview is built once. Any file dialog during printing is answered with a fixed path in the
// work folder, so no prompt blocks. The PDF printer is chosen by its name, and every page from 1
// to the page count is printed.
void pdfRuns(const DatasetFacts &facts, int runs, const QString &workDir, std::vector<double> &seconds,
             std::vector<QString> &notes)
{
    ReportWindow window(facts, false);
    window.purchaseReport();
    TPrintPreviewForm preview(&window.form);
    window.form.drawReport(preview);
    preview.show();
    settle(&preview);
    const QString file = workDir + QStringLiteral("/report.pdf");
    kit::ScopedFileDialogHandler files([&](const kit::FileDialogSpec &) { return std::optional<QString>(file); });
    preview.printer->setCurrentIndex(preview.printer->findText(kit::PrinterList::pdfPrinterName()));
    preview.fromPage->setText(QStringLiteral("1"));
    preview.toPage->setText(QString::number(preview.GmPreview1->pageCount()));
    double longest = 0;
    {
        ProgressWatch watch;
        for (int r = 0; r < runs; ++r) {
            QFile::remove(file);
            watch.start();
            const auto start = Clock::now();
            preview.printButtonClick();
            seconds.push_back(since(start));
            longest = std::max(longest, watch.longestGap());
        }
    }
    notes.push_back(QStringLiteral("%1 pages, %2; longest wait between progress steps %3 s")
                        .arg(preview.GmPreview1->pageCount())
                        .arg(megabytes(file))
                        .arg(longest, 0, 'f', 3));
    // Cancel one second in: how long until printing has stopped.
    QFile::remove(file);
    ProgressWatch cancelling(1.0);
    cancelling.start();
    const auto start = Clock::now();
    preview.printButtonClick();
    const double stopped = since(start);
    notes.push_back(QStringLiteral("Cancel at %1 s, stopped at %2 s, %3")
                        .arg(cancelling.cancelledAt(), 0, 'f', 2)
                        .arg(stopped, 0, 'f', 2)
                        .arg(QFileInfo::exists(file) ? QStringLiteral("a file left") : QStringLiteral("no file left")));
    QFile::remove(file);
}

// Goes through the program's own exporters. Once any run fails, ok stays false, and the size note
// reports the file from the last run.
void exportRuns(const DatasetFacts &facts, bool spreadsheet, int runs, const QString &workDir,
                std::vector<double> &seconds, std::vector<QString> &notes)
{
    ReportWindow window(facts, false);
    window.purchaseReport();
    const QString file = workDir + (spreadsheet ? QStringLiteral("/report.xls") : QStringLiteral("/report.csv"));
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(file);
        const auto start = Clock::now();
        if (spreadsheet)
            ok = print::writeWorkbook(*window.form.grid, file).status == print::ExportOutcome::Written && ok;
        else
            ok = print::writeCsv(*window.form.grid, file).status == print::ExportOutcome::Written && ok;
        seconds.push_back(since(start));
    }
    notes.push_back(QStringLiteral("%1 rows, %2%3")
                        .arg(window.rows())
                        .arg(megabytes(file))
                        .arg(ok ? QString() : QStringLiteral(", failed")));
    QFile::remove(file);
}

// The spreadsheet library alone on the same cells (constant-memory mode,
// every exported cell written as text): the least any export through it takes.
void xlsxLibraryRuns(const DatasetFacts &facts, int runs, const QString &workDir, std::vector<double> &seconds,
                     std::vector<QString> &notes)
{
    ReportWindow window(facts, false);
    window.purchaseReport();
    const kit::StringGrid &grid = *window.form.grid;
    const std::vector<int> cols = print::exportedColumns(grid);
    std::vector<std::string> cells;
    // The cells are turned into std::string ahead of time, row by row in exported-column order, so
    // the timed loop only writes them. With 5 columns, row 2 and column 3 is cells[13], which is
    // the same index the write loop reaches.
    cells.reserve(size_t(grid.rowCount()) * cols.size());
    for (int r = 0; r < grid.rowCount(); ++r)
        for (int col : cols)
            cells.push_back(grid.cell(col, r).toStdString());
    const QString path = workDir + QStringLiteral("/library.xlsx");
    const QByteArray file = QFile::encodeName(path);
    for (int run = 0; run < runs; ++run) {
        QFile::remove(path);
        const auto start = Clock::now();
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        lxw_workbook *book = workbook_new_opt(file.constData(), &options);
        lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
        size_t i = 0;
        for (int r = 0; r < grid.rowCount(); ++r)
            for (size_t c = 0; c < cols.size(); ++c, ++i)
                worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), cells[i].c_str(), nullptr);
        // workbook_close writes the file and frees the workbook, so the timing includes all the
        // file output.
        const bool ok = workbook_close(book) == LXW_NO_ERROR;
        seconds.push_back(since(start));
        if (!ok)
            notes.push_back(QStringLiteral("failed"));
    }
    notes.push_back(QStringLiteral("%1 cells, %2").arg(cells.size()).arg(megabytes(path)));
    QFile::remove(path);
}

// What happened to the database file before the commits.
enum class FileState { Cold, Warm, AfterBackup, AfterRestore, AfterCat };

// Single-record durable commits (a new package each) on a copy of the data set, in
// the state a start of the program can find its file in. The copy lies in the work
// folder and is made afresh, then dropped from the page cache; "warm" opens and
// closes it once first; "after the backup" makes the program's backup of the open
// file (as the daily backup does) before the commits; "after a restore" has the
// program's restore write the file from that backup before it is opened; "after
// cat" reads the file whole before it is opened.
void commitRuns(FileState state, int runs, const QString &workDir, std::vector<double> &seconds,
                std::vector<QString> &notes)
{
    // The benchmark's open database is committed and closed, so its file can be copied and the
    // copy opened in its place.
    const QString dataSet = QDir::current().absoluteFilePath(QStringLiteral("Stockora.ovd"));
    appDatabase.commit();
    appDatabase.close();
    const QString folder = workDir + QStringLiteral("/commits");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/Stockora.ovd");
    if (!QFile::copy(dataSet, file)) {
        notes.push_back(QStringLiteral("copy failed"));
        return;
    }
    // The fresh copy is dropped from the page cache, so every state starts cold unless its case
    // below reads it again.
    bench::dropFromCache({file.toStdString()});
    // The database opens by a relative name, so making the copy's folder current makes every open
    // below use the copy.
    QDir::setCurrent(folder);
    auto open = [&] {
        if (!appDatabase.open(appDatabaseName)) {
            notes.push_back(QStringLiteral("open failed"));
            return false;
        }
        appDatabase.commit();
        return true;
    };
    auto backUp = [&](const QString &archive) {
        TBackupForm form(nullptr, appDatabase);
        // The database's lock is held while backupToFile reads the open file, and the commit after
        // it ends that.
        appDatabase.lock();
        const bool ok = form.backupToFile(archive);
        appDatabase.commit();
        return ok;
    };
    switch (state) {
    case FileState::Cold:
        break;
    case FileState::Warm:
        if (!open())
            return;
        // Opening and closing once leaves the file's pages in the cache.
        appDatabase.close();
        break;
    case FileState::AfterBackup:
        if (!open())
            return;
        if (!backUp(folder + QStringLiteral("/backup.ovk")))
            notes.push_back(QStringLiteral("backup failed"));
        // The database is left open here, so the check below skips the second open.
        break;
    case FileState::AfterRestore: {
        const QString archive = workDir + QStringLiteral("/commits-backup.ovk");
        if (!open())
            return;
        const bool backedUp = backUp(archive);
        // The archive lies outside the commits folder. The database is closed and dropped from the
        // cache, so the file the commits then open is the one the restore wrote into the folder.
        appDatabase.close();
        bench::dropFromCache({file.toStdString()});
        TBackupFile restorer;
        restorer.setMaxSize(0);
        if (!backedUp || !restorer.Restore(archive, folder))
            notes.push_back(QStringLiteral("backup or restore failed"));
        QFile::remove(archive);
        break;
    }
    case FileState::AfterCat:
        // The whole file is read into the cache without the program opening it.
        bench::readWhole({file.toStdString()});
        break;
    }
    if (!appDatabase.isOpen() && !open())
        return;
    const QByteArray name = kit::encodeStored(QStringLiteral("測試包裝")).bytes;
    const double before = bench::writtenBytes();
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        // Each run inserts one new package and commits it. For example, 200 runs that raise the
        // written-bytes count by 1638400 give 8.0 KiB per commit; max(runs, 1) keeps zero runs
        // from dividing by zero.
        insert(Package{name.constData()});
        appDatabase.commit();
        seconds.push_back(since(start));
    }
    notes.push_back(QStringLiteral("%1 KiB written per commit")
                        .arg((bench::writtenBytes() - before) / 1024.0 / std::max(runs, 1), 0, 'f', 1));
}

// The commit operation for one state of the file.
Operation commitOperation(const QString &name, const QString &state, FileState fileState)
{
    // Commit operations have no target text and zero targets, so their "met" column stays blank.
    // They default to 200 runs, and the lambda keeps the file state by value.
    return {name, QStringLiteral("single-record durable commit, ") + state, QString(), 0, 0, 200,
            [fileState](const DatasetFacts &, int runs, const QString &dir, std::vector<double> &s,
                        std::vector<QString> &n) { commitRuns(fileState, runs, dir, s, n); }};
}

} // namespace

const std::vector<Operation> &operations()
{
    // The table is built on the first call and kept. Its order is the order the parent runs and
    // prints, and its names are the values --child and --only match.
    static const std::vector<Operation> all = {
        {QStringLiteral("report"), QStringLiteral("purchase-order report, ten years, no filter"),
         QStringLiteral("1 s, 300 MiB"), 1.0, 300, 5,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             reportRuns(f, false, runs, s, n);
         }},
        {QStringLiteral("report-year"), QStringLiteral("purchase-order report, last year, no filter"), QString(), 0,
         0, 5,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             reportRuns(f, true, runs, s, n);
         }},
        {QStringLiteral("save"), QStringLiteral("saving a changed 30-item order (store, budget check, commit)"),
         QStringLiteral("0.1 s"), 0.1, 0, 9,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             saveRuns(f, runs, s, n);
         }},
        {QStringLiteral("picker"), QStringLiteral("site-product picker, busiest site and supplier"),
         QStringLiteral("0.2 s"), 0.2, 0, 7,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             pickerRuns(f, runs, s, n);
         }},
        {QStringLiteral("site"), QStringLiteral("site editor's budget lines with totals, busiest site"), QString(), 0,
         0, 7,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             siteEditorRuns(f, runs, s, n);
         }},
        {QStringLiteral("list"), QStringLiteral("purchase-order list, ten years"), QString(), 0, 0, 5,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             orderListRuns(f, runs, s, n);
         }},
        {QStringLiteral("preview"), QStringLiteral("print preview of the ten-year report, open"),
         QStringLiteral("1 s, 1 GiB"), 1.0, 1024, 3,
         [](const DatasetFacts &f, int runs, const QString &, std::vector<double> &s, std::vector<QString> &n) {
             previewRuns(f, runs, s, n);
         }},
        {QStringLiteral("pdf"), QStringLiteral("printing the ten-year report to PDF, every page"),
         QStringLiteral("progress shown, Cancel within 1 s"), 0, 0, 1,
         [](const DatasetFacts &f, int runs, const QString &dir, std::vector<double> &s, std::vector<QString> &n) {
             pdfRuns(f, runs, dir, s, n);
         }},
        {QStringLiteral("xlsx"), QStringLiteral("spreadsheet export of the ten-year report"),
         QStringLiteral("3 s, 1 GiB"), 3.0, 1024, 3,
         [](const DatasetFacts &f, int runs, const QString &dir, std::vector<double> &s, std::vector<QString> &n) {
             exportRuns(f, true, runs, dir, s, n);
         }},
        {QStringLiteral("xlsx-library"),
         QStringLiteral("the spreadsheet library alone writing the same cells"), QString(), 0, 0, 3,
         [](const DatasetFacts &f, int runs, const QString &dir, std::vector<double> &s, std::vector<QString> &n) {
             xlsxLibraryRuns(f, runs, dir, s, n);
         }},
        {QStringLiteral("csv"), QStringLiteral("comma-separated export of the ten-year report"), QString(), 0, 0, 3,
         [](const DatasetFacts &f, int runs, const QString &dir, std::vector<double> &s, std::vector<QString> &n) {
             exportRuns(f, false, runs, dir, s, n);
         }},
        commitOperation(QStringLiteral("commit-cold"), QStringLiteral("file opened cold"), FileState::Cold),
        commitOperation(QStringLiteral("commit-warm"), QStringLiteral("file opened warm"), FileState::Warm),
        commitOperation(QStringLiteral("commit-backup"), QStringLiteral("after the program's backup of the open file"),
                        FileState::AfterBackup),
        commitOperation(QStringLiteral("commit-restore"),
                        QStringLiteral("file opened after the program's restore wrote it"), FileState::AfterRestore),
        commitOperation(QStringLiteral("commit-cat"), QStringLiteral("file opened after `cat FILE > /dev/null`"),
                        FileState::AfterCat),
    };
    return all;
}

} // namespace appbench
