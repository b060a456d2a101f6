#include "print/print_preview_form.h"

#include "kit/combo_box.h"
#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/number_fit.h"
#include "kit/page_document.h"
#include "kit/printers.h"
#include "kit/progress.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "print/grid_export.h"
#include "print/page_range.h"
#include "boxes/boxes.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace {

// The heading font: 細明體 in the Big5 character set.
QFont headingFont()
{
    return kit::mingFont(16);
}

bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// A page number typed in a page box.
std::optional<int> pageNumber(const QString &text)
{
    bool ok = false;
    int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The style gives every captioned button at least 80 pixels, which puts the button row
// past a 1280-pixel screen; where the row has no room, a button may shrink to what its
// caption needs.
void shrinksToCaption(QPushButton &button)
{
    const QFontMetrics metrics(button.font());
    const int margins = button.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                        2 * button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
    button.setMinimumWidth(metrics.horizontalAdvance(button.text()) + margins + metrics.height());
}

// The queue's refusal, with the system's own words quoted inside the sentence.
QString refusedMessage(const QString &printer, QString reason)
{
    reason = reason.trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return QStringLiteral("列印機 '%1' 拒絕了這份列印工作 (列印系統回覆: \"%2\"), 沒有列印.")
        .arg(printer, reason);
}

} // namespace

TPrintPreviewForm::TPrintPreviewForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("列印報表"));
    setWindowState(windowState() | Qt::WindowMaximized);

    GmPreview1 = new kit::PreviewWidget(this);
    kit::PageDocument &canvas = GmPreview1->document();
    GmPreview1->setZoom(80);
    GmPreview1->setZoomStep(10);
    canvas.clear();
    canvas.setMargins(5, 5, 5, 5);
    kit::PageCaption footer;
    footer.text = QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁");
    footer.font = kit::mingFont(13);
    footer.color = Qt::gray;
    footer.alignment = Qt::AlignHCenter;
    footer.line = false;
    canvas.setFooterCaption(footer);
    kit::PrintJobSettings &job = canvas.jobSettings();
    job.title = QStringLiteral("<document>");
    job.color = true;
    job.lowQuality = true;
    job.duplex = false;
    job.collate = false;

    GmGridPrint1 = std::make_unique<kit::GridPrinter>(canvas);
    GmGridPrint1->setCellPenColor(Qt::white);
    // About a millimetre between neighbouring columns' texts.
    GmGridPrint1->setCellGap(4);
    GmGridPrint1->setOptions(0);
    GmGridPrint1->setDrawCellHandler(
        [this](int col, int row, kit::PageDocument &page, const QRectF &rect) {
            GmGridPrint1DrawCell(col, row, page, rect);
        });
    GmGridPrint1->setNewPageHandler(
        [this](double &top, double &bottom) { GmGridPrint1GridNewPage(top, bottom); });

    printer = new kit::ComboBox(this);
    // Each line keeps the queue it names, so printing finds the printer chosen even
    // when the system's list has changed since. One ask of the system: one that does
    // not answer costs the window its limit, and leaves the PDF printer.
    const kit::Printers printers = kit::PrinterList::current();
    for (const kit::PrinterEntry &entry : printers.entries)
        printer->addItem(entry.label, entry.queue);
    printer->setCurrentIndex(static_cast<int>(printers.defaultIndex));
    GmPreview1->setPrinter(chosenPrinter());
    GmPreview1->setReplaceQuestion(
        [this](const QString &) { return askYesNo(QStringLiteral("檔案存在, 取代它嗎?"), this); });
    printer->setMinimumContentsLength(20);
    fromPage = new kit::LineEdit(QStringLiteral("1"), this);
    toPage = new kit::LineEdit(QStringLiteral("1"), this);
    fromPage->setFixedWidth(50);
    toPage->setFixedWidth(50);
    connect(fromPage, &kit::LineEdit::enterPressed, this, [this] { fromPageKeyPress(); });

    auto button = [this](const QString &caption, const QString &hint, void (TPrintPreviewForm::*click)()) {
        auto *b = new kit::PushButton(caption, this);
        if (!hint.isEmpty())
            b->setToolTip(hint);
        connect(b, &QPushButton::clicked, this, click);
        return b;
    };
    uFirst = button(QStringLiteral("最前"), QStringLiteral("最前一頁"), &TPrintPreviewForm::uFirstClick);
    uPrevious = button(QStringLiteral("前頁"), QStringLiteral("前一頁"), &TPrintPreviewForm::uPreviousClick);
    uNext = button(QStringLiteral("後頁"), QStringLiteral("後一頁"), &TPrintPreviewForm::uNextClick);
    uLast = button(QStringLiteral("最後"), QStringLiteral("最後一頁"), &TPrintPreviewForm::uLastClick);
    setNavigation(false, false, false, false);
    zoomIn = button(QStringLiteral("放大"), QString(), &TPrintPreviewForm::zoomInClick);
    zoomOut = button(QStringLiteral("縮小"), QString(), &TPrintPreviewForm::zoomOutClick);
    printCurrentButton =
        button(QStringLiteral("列印此頁"), QString(), &TPrintPreviewForm::printCurrentButtonClick);
    printButton = button(QStringLiteral("列印"), QString(), &TPrintPreviewForm::printButtonClick);
    printButton->setFont(headingFont());
    exportButton = button(QStringLiteral("輸出"), QString(), &TPrintPreviewForm::exportButtonClick);
    Button1 = new kit::PushButton(QStringLiteral("關閉"), this);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    for (QLabel *&panel : panels_) {
        panel = new QLabel(StatusBar1);
        panel->setFixedWidth(100);
        StatusBar1->addWidget(panel);
    }

    SaveDialog2.mode = kit::FileDialogSpec::Save;
    SaveDialog2.filter = QStringLiteral("Comma 分隔檔案|*.csv|Excel File|*.xls");
    SaveDialog2.defaultExt = QStringLiteral(".csv");

    for (kit::PushButton *b :
         {printButton, printCurrentButton, uFirst, uPrevious, uNext, uLast, zoomIn, zoomOut, exportButton, Button1})
        shrinksToCaption(*b);

    auto *tools = new QHBoxLayout;
    tools->addWidget(new QLabel(QStringLiteral("列印機:"), this));
    tools->addWidget(printer);
    tools->addWidget(new QLabel(QStringLiteral("列印頁數由:"), this));
    tools->addWidget(fromPage);
    tools->addWidget(new QLabel(QStringLiteral("至"), this));
    tools->addWidget(toPage);
    tools->addWidget(printButton);
    tools->addWidget(printCurrentButton);
    tools->addSpacing(12);
    for (QWidget *w : {uFirst, uPrevious, uNext, uLast})
        tools->addWidget(w);
    tools->addSpacing(12);
    tools->addWidget(zoomIn);
    tools->addWidget(zoomOut);
    tools->addSpacing(12);
    tools->addWidget(exportButton);
    tools->addStretch(1);
    tools->addWidget(Button1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *toolPanel = new QWidget(this);
    tools->setContentsMargins(6, 6, 6, 6);
    toolPanel->setLayout(tools);
    layout->addWidget(toolPanel);
    layout->addWidget(GmPreview1, 1);
    layout->addWidget(StatusBar1);
}

TPrintPreviewForm::~TPrintPreviewForm() = default;

int TPrintPreviewForm::ShowModal()
{
    return kit::execModal(*this);
}

QSize previewSizeHint(const QSize &wanted, const QSize &needed, const QSize &available)
{
    return wanted.boundedTo(available).expandedTo(needed);
}

QSize TPrintPreviewForm::sizeHint() const
{
    const QScreen *on = screen();
    const QSize wanted = QDialog::sizeHint();
    return on != nullptr ? previewSizeHint(wanted, minimumSizeHint(), on->availableSize()) : wanted;
}

void TPrintPreviewForm::drawHeading(const QString &title, const QString &subtitle,
                                    const QString &subSubtitle)
{
    kit::PageDocument &canvas = GmPreview1->document();
    canvas.beginUpdate();
    canvas.setFont(headingFont());
    const double width = canvas.pageWidth();

    auto centred = [&](double points, double y, const QString &text) {
        canvas.setFontSize(points);
        canvas.centredTextOut(y, text);
    };
    centred(18, 50, title);
    const bool hasSub = !blank(subtitle);
    const bool hasSubSub = !blank(subSubtitle);
    if (hasSub)
        centred(14, 75, subtitle);
    if (hasSubSub)
        centred(12, 100, subSubtitle);

    double rule = 80;
    if (hasSub && hasSubSub)
        rule = 120;
    else if (hasSub)
        rule = 100;
    canvas.setPen(QPen(Qt::black, 1));
    canvas.line(50, rule, width - 50, rule);
    canvas.line(50, rule + 5, width - 50, rule + 5);
    canvas.endUpdate();
}

void TPrintPreviewForm::drawGrid(int x, int y, kit::StringGrid *grid, int lastLeft)
{
    if (!grid)
        return;
    printGrid = grid;
    lastLeftColumn = lastLeft == -1 ? grid->colCount() - 1 : lastLeft;

    GmGridPrint1->setGrid(grid);
    // The cells are drawn when their page is shown or printed: with this grid and
    // alignment, whatever is attached later.
    GmGridPrint1->setDrawCellHandler(
        [grid, last = lastLeftColumn](int col, int row, kit::PageDocument &canvas, const QRectF &rect) {
            drawPrintedCell(*grid, last, col, row, canvas, rect);
        });
    GmGridPrint1->setBodyFont(grid->font());
    GmGridPrint1->setFixedFont(grid->font());

    // The one-pixel "ID" column stays off paper.
    const int idWidth = grid->colWidth(0);
    const bool hideId = idWidth < 5;
    if (hideId)
        grid->setColWidth(0, 0);
    if (grid->fixedRows() >= 1)
        GmGridPrint1->setOptions(GmGridPrint1->options() | kit::GridPrinter::RepeatFixedRows);
    GmGridPrint1->setBottomMargin(5);
    GmGridPrint1->print(x, y);
    if (hideId)
        grid->setColWidth(0, idWidth);
}

void TPrintPreviewForm::GmGridPrint1DrawCell(int col, int row, kit::PageDocument &canvas,
                                             const QRectF &rect)
{
    if (!printGrid) {
        if (const kit::StringGrid *grid = GmGridPrint1->grid())
            kit::GridPrinter::defaultDrawCell(*grid, col, row, canvas, rect);
        return;
    }
    drawPrintedCell(*printGrid, lastLeftColumn, col, row, canvas, rect);
}

void TPrintPreviewForm::drawPrintedCell(const kit::StringGrid &grid, int lastLeft, int col, int row,
                                        kit::PageDocument &canvas, const QRectF &rect)
{
    canvas.setPenColor(Qt::white);
    // The columns are wide enough for their numbers on paper; any other text too long
    // for its cell shows its start, plainly cut.
    QString text = grid.cell(col, row);
    if (!kit::readsAsNumber(text))
        text = canvas.fittedText(text, rect.width());
    // Vertically centred on both sides, as on screen, so that a row's cells share one line.
    const Qt::Alignment side = col <= lastLeft ? Qt::AlignLeft : Qt::AlignRight;
    canvas.textBox(rect, text, side | Qt::AlignVCenter);
}

void TPrintPreviewForm::GmGridPrint1GridNewPage(double &topMarginMm, double &)
{
    topMarginMm = 15;
}

void TPrintPreviewForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TPrintPreviewForm::FormShow()
{
    panels_[0]->setText(QStringLiteral("總 ") + QString::number(GmPreview1->pageCount())
                        + QStringLiteral(" 頁"));
    toPage->setText(QString::number(GmPreview1->pageCount()));
    uFirstClick();
}

void TPrintPreviewForm::setNavigation(bool first, bool previous, bool next, bool last)
{
    uFirst->setEnabled(first);
    uPrevious->setEnabled(previous);
    uNext->setEnabled(next);
    uLast->setEnabled(last);
}

void TPrintPreviewForm::showCurrentPage()
{
    panels_[1]->setText(QStringLiteral("第 ") + QString::number(GmPreview1->currentPage())
                        + QStringLiteral(" 頁"));
}

void TPrintPreviewForm::uFirstClick()
{
    GmPreview1->firstPage();
    const bool more = GmPreview1->currentPage() != GmPreview1->pageCount();
    setNavigation(false, false, more, more);
    showCurrentPage();
}

void TPrintPreviewForm::uPreviousClick()
{
    GmPreview1->previousPage();
    const bool back = GmPreview1->currentPage() != 1;
    const bool more = GmPreview1->currentPage() != GmPreview1->pageCount();
    setNavigation(back, back, more, more);
    showCurrentPage();
}

void TPrintPreviewForm::uNextClick()
{
    GmPreview1->nextPage();
    const bool back = GmPreview1->currentPage() != 1;
    const bool more = GmPreview1->currentPage() != GmPreview1->pageCount();
    setNavigation(back, back, more, more);
    showCurrentPage();
}

void TPrintPreviewForm::uLastClick()
{
    GmPreview1->lastPage();
    if (GmPreview1->currentPage() != 1) {
        uFirst->setEnabled(true);
        uPrevious->setEnabled(true);
    }
    uNext->setEnabled(false);
    uLast->setEnabled(false);
    showCurrentPage();
}

void TPrintPreviewForm::zoomInClick()
{
    GmPreview1->zoomIn();
}

void TPrintPreviewForm::zoomOutClick()
{
    GmPreview1->zoomOut();
}

void TPrintPreviewForm::fromPageKeyPress()
{
    const std::optional<int> page = pageNumber(fromPage->text());
    if (!page)
        return;
    if (*page < 1) {
        showNotice(QStringLiteral("頁數不能少過零."), this);
    } else if (*page > GmPreview1->pageCount()) {
        showNotice(QStringLiteral("頁數不能太過總頁數."), this);
    } else {
        GmPreview1->setCurrentPage(*page);
        showCurrentPage();
    }
    fromPage->selectAll();
    fromPage->setFocus();
}

kit::PrinterEntry TPrintPreviewForm::chosenPrinter() const
{
    const int index = printer->currentIndex();
    if (index < 0)
        return kit::PrinterList::pdfPrinter({});
    return kit::PrinterEntry{printer->itemText(index), printer->itemData(index).toString()};
}

void TPrintPreviewForm::printPages(int first, int last)
{
    GmPreview1->setPrinter(chosenPrinter());
    kit::Progress progress(this, QStringLiteral("列印中…"), last - first + 1);
    const kit::PrintOutcome outcome = GmPreview1->printRange(first, last, progress.stepper());
    const kit::PrinterEntry &used = GmPreview1->printer();
    switch (outcome.status) {
    case kit::PrintOutcome::Printed:
    case kit::PrintOutcome::Cancelled:
    case kit::PrintOutcome::NothingToPrint:
        break;
    case kit::PrintOutcome::PrinterGone:
        showNotice(QStringLiteral("列印機 '") + used.label + QStringLiteral("' 已不存在, 沒有列印."), this);
        break;
    case kit::PrintOutcome::Unavailable:
        showNotice(QStringLiteral("列印系統現在不能使用, 沒有列印."), this);
        break;
    case kit::PrintOutcome::Failed:
        if (used.isPdfFile())
            showNotice(QStringLiteral("PDF 檔案不能寫入, 沒有列印."), this);
        else
            showNotice(refusedMessage(used.label, outcome.reason), this);
        break;
    case kit::PrintOutcome::JobUnwritten:
        showNotice(QStringLiteral("列印工作不能寫入, 沒有列印.\n原因: ") + outcome.reason, this);
        break;
    }
}

void TPrintPreviewForm::printButtonClick()
{
    const std::optional<int> to = pageNumber(toPage->text());
    const std::optional<int> from = pageNumber(fromPage->text());
    for (const auto &[value, box] : {std::pair{to, toPage}, std::pair{from, fromPage}}) {
        if (!value) {
            showNotice(QStringLiteral("'") + box->text() + QStringLiteral("' 不是有效的頁數."), this);
            box->selectAll();
            box->setFocus();
            return;
        }
    }
    const print::PageRange range = print::pageRange(*from, *to, GmPreview1->pageCount());
    if (range.problem != print::PageRange::None) {
        kit::LineEdit *box = range.inFromBox() ? fromPage : toPage;
        showNotice(range.message(), this);
        box->selectAll();
        box->setFocus();
        return;
    }
    printPages(range.first, range.last);
}

void TPrintPreviewForm::printCurrentButtonClick()
{
    printPages(GmPreview1->currentPage(), GmPreview1->currentPage());
}

void TPrintPreviewForm::exportButtonClick()
{
    if (!printGrid) {
        showNotice(QStringLiteral("無法使用這功能."), this);
        return;
    }
    std::optional<QString> chosen = kit::runFileDialog(this, SaveDialog2);
    if (!chosen)
        return;
    const QString fileName = *chosen;
    // An existing file is replaced only once the new one is complete.
    if (QFileInfo::exists(fileName)
        && !askYesNo(QStringLiteral("檔案存在, 取代它嗎?"), this))
        return;

    print::ExportOutcome outcome;
    {
        kit::BusyCursor hourglass;
        kit::Progress progress(this, QStringLiteral("匯出中…"), printGrid->rowCount());
        switch (print::exportKind(fileName)) {
        case print::ExportKind::Spreadsheet:
            outcome = print::writeWorkbook(*printGrid, fileName, progress.stepper());
            break;
        case print::ExportKind::Csv:
            outcome = print::writeCsv(*printGrid, fileName, progress.stepper());
            break;
        case print::ExportKind::None:
            outcome.status = print::ExportOutcome::Failed;
            outcome.message = QStringLiteral("檔案名稱必須以 csv 或 xls 結尾, 沒有輸出資料.");
            break;
        }
    }
    if (outcome.status != print::ExportOutcome::Written) {
        // The spreadsheet has told of its own failure; a cancelled export says nothing.
        if (!outcome.message.isEmpty())
            showNotice(outcome.message, this);
        return;
    }
    if (askYesNo(print::exportedQuestion(printGrid->rowCount(), fileName), this)
        && !kit::openIfExists(fileName))
        showNotice(QStringLiteral("檔案 '") + fileName + QStringLiteral("' 不能開啟."), this);
}

QString TPrintPreviewForm::statusText(int panel) const
{
    if (panel < 0 || panel > 1)
        return QString();
    return panels_[panel]->text();
}
