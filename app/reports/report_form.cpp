/*
 * Builds and runs the report dialog: date, site, supplier, product and colour filters above a
 * StringGrid, with actions that fill the grid from itemReport or statementReport, print it, or
 * open a row's order. Each report action reads filter() and hands the resulting ReportTable to
 * showTable, which records reportKind and lastLeftColumn. Printing, cell drawing and double-click
 * all depend on those two fields as the last shown report left them. Filter pickers are
 * replaceable functions held in function-local statics; a choice sets both the RecordId member
 * that filter() reads and the read-only field shown beside it. Sorting and double-click treat row
 * 0 as the title row and the last row as totals.
 */
#include "reports/report_form.h"

#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/number_fit.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/list_form.h"
#include "masterdata/product_list_form.h"
#include "masterdata/site_list_form.h"
#include "masterdata/supplier_list_form.h"
#include "model/app_database.h"
#include "orders/order_form.h"
#include "orders/order_rules.h"
#include "orders/order_store.h"
#include "print/print_orientation.h"
#include "print/print_preview_form.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace reports {

namespace {

// Builds a list window of type List owned by owner and lets the user pick a row. The record id
// becomes the filter, and column 1 of the row supplies the name shown in the filter field. It
// returns nothing when pick gives no row.
template<class List>
std::optional<PickedFilter> pickFrom(QWidget *owner)
{
    List list(owner);
    std::optional<PickedRow> row = pick(list);
    if (!row)
        return std::nullopt;
    return PickedFilter{row->id, row->column(1)};
}

// Each picker lives in a function-local static that is set to the list-window picker on first use.
// The setters below can replace it at any time, because the select buttons read it only when
// clicked.
FilterPicker &sitePicker()
{
    static FilterPicker picker = pickFrom<TSiteListForm>;
    return picker;
}

FilterPicker &supplierPicker()
{
    static FilterPicker picker = pickFrom<TSupplierListForm>;
    return picker;
}

FilterPicker &productPicker()
{
    static FilterPicker picker = pickFrom<TProductListForm>;
    return picker;
}

} // namespace

// An empty function makes every later pick act like a closed picker, which clears that filter in
// pickFilter.
void setSitePicker(FilterPicker picker)
{
    sitePicker() = std::move(picker);
}

void setSupplierPicker(FilterPicker picker)
{
    supplierPicker() = std::move(picker);
}

void setProductPicker(FilterPicker picker)
{
    productPicker() = std::move(picker);
}

TReportForm::TReportForm(QWidget *owner) : TReportForm(owner, appDatabase) {}

TReportForm::TReportForm(QWidget *owner, dbDatabase &db) : QDialog(owner), db_(db)
{
    build();
    // The initial range comes from orders::defaultDateRange applied to the current time, converted
    // to the pickers' date type; build has already created the pickers.
    const orders::DateRange range = orders::defaultDateRange(dbDateTime::now());
    fromDate->setDateTime(range.from.toTDateTime());
    toDate->setDateTime(range.to.toTDateTime());
    setWindowState(windowState() | Qt::WindowMaximized);
}

TReportForm::~TReportForm() = default;

void TReportForm::build()
{
    setWindowTitle(QStringLiteral("報表"));
    setFont(kit::mingFont(16));
    resize(1000, 700);
    auto *layout = new QVBoxLayout(this);

    auto *filters = new QWidget(this);
    auto *form = new QGridLayout(filters);
    auto label = [filters](const QString &text) { return new QLabel(text, filters); };
    // Site, supplier and product are read-only and change only through their pickers, while the
    // colour field is typed freely.
    auto greyField = [filters] {
        auto *e = new kit::LineEdit(filters);
        e->setGreyReadOnly(true);
        e->setEnterMovesFocus(true);
        return e;
    };
    fromDate = new kit::DatePicker(filters);
    toDate = new kit::DatePicker(filters);
    kit::moveFocusOnEnter(fromDate);
    kit::moveFocusOnEnter(toDate);
    site = greyField();
    supplier = greyField();
    product = greyField();
    color = new kit::LineEdit(filters);
    color->setEnterMovesFocus(true);
    selectSiteButton = new kit::PushButton(QStringLiteral("選擇"), filters);
    selectSupplierButton = new kit::PushButton(QStringLiteral("選擇"), filters);
    selectProductButton = new kit::PushButton(QStringLiteral("選擇"), filters);

    form->addWidget(label(QStringLiteral("日期由:")), 0, 0);
    form->addWidget(fromDate, 0, 1);
    form->addWidget(label(QStringLiteral("至:")), 0, 2);
    form->addWidget(toDate, 0, 3);
    form->addWidget(label(QStringLiteral("地盤:")), 1, 0);
    form->addWidget(site, 1, 1);
    form->addWidget(selectSiteButton, 1, 2);
    form->addWidget(label(QStringLiteral("供應商:")), 1, 3);
    form->addWidget(supplier, 1, 4);
    form->addWidget(selectSupplierButton, 1, 5);
    form->addWidget(label(QStringLiteral("材料:")), 2, 0);
    form->addWidget(product, 2, 1);
    form->addWidget(selectProductButton, 2, 2);
    form->addWidget(label(QStringLiteral("顏色:")), 2, 3);
    form->addWidget(color, 2, 4);
    layout->addWidget(filters);

    grid = new kit::StringGrid(this);
    grid->setColumnSizing(true);
    grid->setGridLineColor(QColor(0xC0, 0xC0, 0xC0));
    grid->setDefaultDrawing(false);
    // The handler reads lastLeftColumn each time it draws, so cell drawing follows the value
    // showTable stored last.
    grid->setDrawCellHandler([this](int col, int row, QPainter &canvas, const QRect &rect,
                                    kit::StringGrid::CellState state) {
        kit::StringGrid::drawAlignedCell(*grid, canvas, col, row, rect, state, lastLeftColumn);
    });
    // Sorting goes through gridCanSort and gridClickSort, which keep the last row out of the
    // sorted range.
    grid->setSortOnTitleClick(true);
    grid->setCanSortHandler([this](int col) { return gridCanSort(col); });
    grid->setClickSortHandler([this](int col) { gridClickSort(col); });
    layout->addWidget(grid, 1);

    actionPanel = new QWidget(this);
    auto *buttons = new QHBoxLayout(actionPanel);
    poAction = kit::makeAction(this, QStringLiteral("訂貨報表 F2"), Qt::Key_F2, [this] { poActionExecute(); });
    prepareAction =
        kit::makeAction(this, QStringLiteral("備貨報表 F3"), Qt::Key_F3, [this] { prepareActionExecute(); });
    monthAction = kit::makeAction(this, QStringLiteral("月結單 F4"), Qt::Key_F4, [this] { monthActionExecute(); });
    printAction = kit::makeAction(this, QStringLiteral("列印 F11"), Qt::Key_F11, [this] { printActionExecute(); },
                                  QStringLiteral("列印資料"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1, [this] { helpActionExecute(); });
    closeAction = kit::makeAction(this, QStringLiteral("關閉 Esc"), Qt::Key_Escape, [this] { closeActionExecute(); });
    // Each action also gets a button on the panel, and the panel is what printActionExecute
    // checks.
    for (QAction *a : {poAction, prepareAction, monthAction, printAction, helpAction, closeAction})
        buttons->addWidget(new kit::ActionButton(a, actionPanel));
    buttons->addStretch();
    layout->addWidget(actionPanel);

    connect(selectSiteButton, &QPushButton::clicked, this, [this] { selectSiteButtonClick(); });
    connect(selectSupplierButton, &QPushButton::clicked, this, [this] { selectSupplierButtonClick(); });
    connect(selectProductButton, &QPushButton::clicked, this, [this] { selectProductButtonClick(); });
    connect(grid, &kit::StringGrid::dblClick, this, [this] { gridDblClick(); });
}

int TReportForm::ShowModal()
{
    return kit::execModal(*this);
}

// Site, supplier and product come from the RecordId members set by pickFilter, not from the field
// texts; a cancelled picker leaves 0 there.
ReportFilter TReportForm::filter() const
{
    ReportFilter f;
    f.from = orvaneDateTime(fromDate->dateTime());
    f.to = orvaneDateTime(toDate->dateTime());
    f.supplier = supplierRef;
    f.site = siteRef;
    f.product = productRef;
    f.color = color->text();
    return f;
}

// The grid is reset to a single title row, and then the column titles and widths come from
// table.columns. A table with no data rows and no totals ends with only that row.
void TReportForm::showTable(ReportKind kind, const ReportTable &table)
{
    // These two are read later by drawReport, the cell draw handler and gridDblClick.
    reportKind = kind;
    lastLeftColumn = table.lastLeftColumn;
    grid->setRowCount(1);
    grid->setColCount(int(table.columns.size()));
    for (int c = 0; c < int(table.columns.size()); ++c) {
        grid->setCell(c, 0, table.columns[size_t(c)].title);
        grid->setColWidth(c, table.columns[size_t(c)].width);
    }
    // The rows in one piece, their texts made as the grid shows them.
    grid->loadRows(table.rows);
    // The totals row is appended after the data, so it is the grid's last row; gridCanSort and
    // rowOpensOrder rely on that.
    if (table.hasTotals) {
        const int r = grid->addRow();
        for (int c = 0; c < table.totals.size(); ++c)
            grid->setCell(c, r, table.totals.at(c));
    }
    if (table.headerFixed)
        grid->setFixedRows(1);
    // A number cut at the edge would read as another: its column is widened instead.
    for (int c = lastLeftColumn + 1; c < grid->colCount(); ++c)
        kit::widenForNumbers(*grid, c, 8);
}

void TReportForm::poActionExecute()
{
    showTable(purchaseReport, itemReport(purchaseReport, filter(), db_));
}

void TReportForm::prepareActionExecute()
{
    showTable(prepareReport, itemReport(prepareReport, filter(), db_));
}

void TReportForm::monthActionExecute()
{
    // The monthly statement needs a supplier. With supplierRef at 0 a notice is shown and the grid
    // keeps what it held.
    if (supplierRef == 0) {
        showNotice(noSupplierMessage, this);
        return;
    }
    showTable(monthlyStatement, statementReport(filter(), db_));
}

void TReportForm::printActionExecute()
{
    if (actionPanel->isHidden())
        return;
    TPrintPreviewForm preview(this);
    drawReport(preview);
    preview.ShowModal();
}

void TReportForm::drawReport(TPrintPreviewForm &preview)
{
    // The orientation is taken from the grid's current columns, so it follows the last report
    // shown.
    preview.GmPreview1->document().setOrientation(print::printOrientation(*grid));
    // The heading uses the texts and dates the controls hold at print time. For noReport,
    // reportHeading sets drawn to false, so only the grid is drawn.
    const ReportHeading heading =
        reportHeading(ReportKind(reportKind), site->text(), supplier->text(),
                      orvaneDateTime(fromDate->dateTime()).asText(), orvaneDateTime(toDate->dateTime()).asText());
    if (heading.drawn)
        preview.drawHeading(heading.title, heading.subtitle, heading.subSubtitle);
    preview.drawGrid(50, 150, grid, lastLeftColumn);
}

void TReportForm::helpActionExecute()
{
    kit::openHelpPage(QStringLiteral("Report"));
}

void TReportForm::closeActionExecute()
{
    reject();
}

void TReportForm::pickFilter(const FilterPicker &picker, RecordId &ref, kit::LineEdit *field)
{
    // An empty FilterPicker counts as a picker closed without a choice.
    std::optional<PickedFilter> chosen = picker ? picker(this) : std::nullopt;
    if (chosen) {
        ref = chosen->id;
        field->setText(chosen->name);
        // Focus moves on only after a choice; after a cancel it stays on the button.
        focusNextChild();
    } else {
        // Closing the picker without a choice removes the filter.
        ref = 0;
        field->clear();
    }
}

void TReportForm::selectSiteButtonClick()
{
    pickFilter(sitePicker(), siteRef, site);
}

void TReportForm::selectSupplierButtonClick()
{
    pickFilter(supplierPicker(), supplierRef, supplier);
}

void TReportForm::selectProductButtonClick()
{
    pickFilter(productPicker(), productRef, product);
}

bool TReportForm::gridCanSort(int)
{
    // canSortReport allows sorting only with a title row, at least one data row and a totals row.
    // For example, a statement with no orders has 2 rows and is not sorted. Lowering the count by
    // one puts the last row outside the sort.
    if (!canSortReport(grid->rowCount()))
        return false;
    grid->setRowCount(grid->rowCount() - 1);
    return true;
}

void TReportForm::gridClickSort(int)
{
    // Puts back the row that gridCanSort took off the count.
    grid->setRowCount(grid->rowCount() + 1);
}

void TReportForm::gridDblClick()
{
    const int row = grid->selectionTop();
    // Only rows between the title row and the last row open an order; with 5 grid rows, that means
    // rows 1 to 3.
    if (!rowOpensOrder(row, grid->rowCount()))
        return;
    // Column 0 is the one-pixel-wide ID column, which holds the order's record id.
    const orders::RecordId id = grid->cell(0, row).toUInt();
    // Statement rows are purchase orders, so they open in the purchase-order editor; any other
    // kind, such as noReport, stops here.
    const bool purchase = reportKind == purchaseReport || reportKind == monthlyStatement;
    if (!purchase && reportKind != prepareReport)
        return;
    std::unique_ptr<orders::OrderStore> store =
        orders::databaseOrderStore(purchase ? orders::purchaseKind : orders::prepareKind, db_);
    std::optional<orders::OrderFields> order = store->load(id);
    std::unique_ptr<orders::TOrderForm> editor;
    if (order) {
        if (purchase) {
            auto po = std::make_unique<orders::TPOForm>(*store, this);
            po->loadPO(*order);
            editor = std::move(po);
        } else {
            auto prepare = std::make_unique<orders::TPrepareForm>(*store, this);
            prepare->loadPrepare(*order);
            editor = std::move(prepare);
        }
    }
    // The commit runs whether or not the order was found, and before any editor is shown.
    db_.commit();
    if (!editor)
        return;
    // For viewing: nothing the editor holds is stored.
    editor->saveAction->setEnabled(false);
    editor->ShowModal();
}

} // namespace reports
