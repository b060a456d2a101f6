/*
 * A site editor dialog with header fields, a consignee grid and a budget-line grid, each grid with
 * row 0 as its header. loadSite fills everything from a SiteFields record, the buttons change only
 * the grids and two private members, and storeSite reads it all back for the list to write after
 * OK. contactOrigins_ runs parallel to consignee rows 1 onward, holding each row's position in the
 * loaded record or -1, so that removals can be checked against usedContacts_. Budget lines are
 * unique by product id and colour, and a line with prepared or ordered totals cannot be deleted
 * and has its product and colour locked.
 */
#include "masterdata/site_form.h"

#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/number_fit.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/editor_support.h"
#include "masterdata/list_rules.h"
#include "masterdata/print_list.h"
#include "masterdata/site_contact_form.h"
#include "masterdata/site_product_form.h"
#include "masterdata/site_rules.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <memory>

using namespace masterdata;

namespace {

// Key under which the budget grid's column widths are restored on construction and saved in done.
constexpr int budgetGridNumber = 4;

// Each pair gives a header text for row 0 and a column width; the column count is set before any
// cell is written.
kit::StringGrid *makeGrid(QWidget *owner, const std::vector<std::pair<QString, int>> &columns)
{
    auto *grid = new kit::StringGrid(owner);
    grid->setDefaultRowHeight(22);
    grid->setColumnSizing(true);
    grid->setColCount(int(columns.size()));
    for (int col = 0; col < int(columns.size()); col++) {
        grid->setCell(col, 0, columns[col].first);
        grid->setColWidth(col, columns[col].second);
    }
    return grid;
}

} // namespace

TSiteForm::TSiteForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("地盤資料"));
    resize(800, 600);

    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4,
                                 [this] { saveActionExecute(); }, QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape,
                                 [this] { exitActionExecute(); }, QStringLiteral("取消"));
    pirntAction = kit::makeAction(this, QStringLiteral("列印 F11"), Qt::Key_F11,
                                  [this] { pirntActionExecute(); });
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1,
                                 [this] { helpActionExecute(); });

    auto *layout = new QVBoxLayout(this);
    auto *fields = new QGridLayout;
    name = new kit::LineEdit(this);
    name->setEnterMovesFocus(true);
    company = new kit::LineEdit(this);
    company->setEnterMovesFocus(true);
    transDate = new kit::DatePicker(this);
    remark = new QPlainTextEdit(this);
    remark->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    remark->setMaximumHeight(60);
    remark->setTabChangesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("名稱:"), this), 0, 0);
    fields->addWidget(name, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("總承建商:"), this), 1, 0);
    fields->addWidget(company, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("開始日期:"), this), 2, 0);
    fields->addWidget(transDate, 2, 1, Qt::AlignLeft);
    fields->addWidget(new QLabel(QStringLiteral("備註:"), this), 3, 0, Qt::AlignTop);
    fields->addWidget(remark, 3, 1);
    layout->addLayout(fields);

    // Creates the add, change and delete buttons into the referenced members and appends the row
    // to the layout, so the call order decides the vertical order: consignee buttons, consignee
    // grid, product buttons, product grid.
    auto buttonRow = [&](const QString &label, kit::PushButton *&add, kit::PushButton *&change,
                         kit::PushButton *&remove) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(label, this));
        row->addStretch();
        add = new kit::PushButton(QStringLiteral("加入"), this);
        change = new kit::PushButton(QStringLiteral("更改"), this);
        remove = new kit::PushButton(QStringLiteral("刪除"), this);
        row->addWidget(add);
        row->addWidget(change);
        row->addWidget(remove);
        layout->addLayout(row);
    };
    buttonRow(QStringLiteral("收貨人:"), insertContact, updateContact, deleteContact);
    siteContacts = makeGrid(this, {{QStringLiteral("ID"), 1},
                                   {QStringLiteral("名稱"), 150},
                                   {QStringLiteral("電話"), 100}});
    layout->addWidget(siteContacts, 1);
    buttonRow(QStringLiteral("材料:"), insertProduct, updateProduct, deleteProduct);
    siteProducts = makeGrid(this, {{QStringLiteral("ID"), 1},
                                   {QStringLiteral("材料名稱"), 350},
                                   {QStringLiteral("顏色"), 50},
                                   {QStringLiteral("面價"), 50},
                                   {QStringLiteral("實價"), 50},
                                   {QStringLiteral("單價"), 50},
                                   {QStringLiteral("預算"), 50},
                                   {QStringLiteral("備貨"), 50},
                                   {QStringLiteral("訂貨"), 50}});
    // The aligned drawing alone, so that right-aligned texts are not drawn twice.
    siteProducts->setDefaultDrawing(false);
    // Every cell is drawn by drawAlignedCell, which also receives bcColor.
    siteProducts->setDrawCellHandler([this](int col, int row, QPainter &canvas, const QRect &rect,
                                            kit::StringGrid::CellState state) {
        kit::StringGrid::drawAlignedCell(*siteProducts, canvas, col, row, rect, state, bcColor);
    });
    layout->addWidget(siteProducts, 2);
    layout->addWidget(savePanel(this, {pirntAction, helpAction}, {saveAction, exitAction}));

    connect(insertContact, &QPushButton::clicked, this, [this] { insertContactClick(); });
    connect(updateContact, &QPushButton::clicked, this, [this] { updateContactClick(); });
    connect(deleteContact, &QPushButton::clicked, this, [this] { deleteContactClick(); });
    // Double-clicking a consignee row edits it as the change button does; the budget grid is wired
    // the same way below.
    connect(siteContacts, &kit::StringGrid::dblClick, this, [this] { updateContactClick(); });
    connect(insertProduct, &QPushButton::clicked, this, [this] { insertProductClick(); });
    connect(updateProduct, &QPushButton::clicked, this, [this] { updateProductClick(); });
    connect(deleteProduct, &QPushButton::clicked, this, [this] { deleteProductClick(); });
    connect(siteProducts, &kit::StringGrid::dblClick, this, [this] { updateProductClick(); });

    // Widths are restored after all columns exist. The start date defaults to now for a new site;
    // loadSite replaces it.
    restoreColumnWidths(*siteProducts, budgetGridNumber);
    transDate->setDateTime(QDateTime::currentDateTime());
}

int TSiteForm::ShowModal()
{
    return kit::execModal(*this);
}

void TSiteForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
    name->setFocus();
}

// accept and reject both end here, so column widths are saved whether the dialog closes with OK or
// cancel.
void TSiteForm::done(int result)
{
    saveColumnWidths(*siteProducts, budgetGridNumber);
    QDialog::done(result);
}

// Writes all nine columns; the product id becomes decimal text and every other value is stored as
// given.
void TSiteForm::setBudgetRow(int row, const BudgetRow &line)
{
    siteProducts->setCell(bcProduct, row, QString::number(line.product));
    siteProducts->setCell(bcName, row, line.productName);
    siteProducts->setCell(bcColor, row, line.color);
    siteProducts->setCell(bcAskPrice, row, line.askPrice);
    siteProducts->setCell(bcPrice, row, line.price);
    siteProducts->setCell(bcBudgetPrice, row, line.budgetPrice);
    siteProducts->setCell(bcQuantity, row, line.quantity);
    siteProducts->setCell(bcPrepared, row, line.prepared);
    siteProducts->setCell(bcOrdered, row, line.ordered);
}

// setRowCount(1) drops earlier data rows and keeps the header. contactOrigins_ is rebuilt in the
// same loop, so entry i belongs to grid row i + 1. The header row is made fixed only when a data
// row exists, as the insert handlers also do after addRow.
void TSiteForm::loadSite(const SiteFields &record)
{
    name->setText(record.name);
    company->setText(record.company);
    remark->setPlainText(record.remark);
    transDate->setDateTime(record.transDate);
    siteContacts->setRowCount(1);
    contactOrigins_.clear();
    for (int i = 0; i < int(record.contacts.size()); i++) {
        int row = siteContacts->addRow();
        siteContacts->setCell(1, row, record.contacts[i].name);
        siteContacts->setCell(2, row, record.contacts[i].tel);
        contactOrigins_.push_back(i);
    }
    if (siteContacts->rowCount() > 1)
        siteContacts->setFixedRows(1);
    usedContacts_ = record.usedContacts;
    siteProducts->setRowCount(1);
    for (const BudgetRow &line : record.lines)
        setBudgetRow(siteProducts->addRow(), line);
    if (siteProducts->rowCount() > 1)
        siteProducts->setFixedRows(1);
    fitNumberColumns();
}

// Every column to the right of bcColor, the prices and counts, is widened by widenForNumbers; it
// runs after each change to the budget rows.
void TSiteForm::fitNumberColumns()
{
    // A number cut at the edge would read as another: its column is widened instead.
    for (int col = bcColor + 1; col < siteProducts->colCount(); col++)
        kit::widenForNumbers(*siteProducts, col, 8);
}

// Rows are read from 1, skipping headers. Contacts keep grid order and contactOrigins_ is copied
// with them so each can be matched to its loaded position; a product cell that is not a number
// yields id 0, and prices and counts stay text.
SiteFields TSiteForm::storeSite() const
{
    SiteFields record;
    record.name = name->text();
    record.company = company->text();
    record.remark = remark->toPlainText();
    record.transDate = transDate->dateTime();
    for (int row = 1; row < siteContacts->rowCount(); row++)
        record.contacts.push_back({siteContacts->cell(1, row), siteContacts->cell(2, row)});
    record.contactOrigins = contactOrigins_;
    for (int row = 1; row < siteProducts->rowCount(); row++) {
        BudgetRow line;
        line.product = siteProducts->cell(bcProduct, row).toUInt();
        line.productName = siteProducts->cell(bcName, row);
        line.color = siteProducts->cell(bcColor, row);
        line.askPrice = siteProducts->cell(bcAskPrice, row);
        line.price = siteProducts->cell(bcPrice, row);
        line.budgetPrice = siteProducts->cell(bcBudgetPrice, row);
        line.quantity = siteProducts->cell(bcQuantity, row);
        line.prepared = siteProducts->cell(bcPrepared, row);
        line.ordered = siteProducts->cell(bcOrdered, row);
        record.lines.push_back(line);
    }
    return record;
}

// Only the name is required; the name, main contractor and remark also go to checkStorable.
void TSiteForm::saveActionExecute()
{
    if (name->text().trimmed().isEmpty()) {
        showNotice(QStringLiteral("請輸入名稱."), this);
        return;
    }
    if (!checkStorable(this, {{QStringLiteral("名稱"), name->text()},
                              {QStringLiteral("總承建商"), company->text()},
                              {QStringLiteral("備註"), remark->toPlainText()}}))
        return;
    accept();
}

void TSiteForm::exitActionExecute()
{
    reject();
}

// The count leaves out the header, e.g. three budget lines give rowCount 4 and "數量: 3".
void TSiteForm::pirntActionExecute()
{
    printList(this, *siteProducts, name->text(),
              QStringLiteral("材料報表  數量: ") + QString::number(siteProducts->rowCount() - 1),
              bcColor);
}

void TSiteForm::helpActionExecute()
{
    kit::openHelpPage(QStringLiteral("Site"));
}

// consigneeAddable gets the current number of consignees, rowCount minus the header. A new row
// gets origin -1, keeping contactOrigins_ aligned with the rows.
void TSiteForm::insertContactClick()
{
    if (!consigneeAddable(siteContacts->rowCount() - 1)) {
        showNotice(consigneeLimitMessage(), this);
        return;
    }
    auto dialog = std::make_unique<TSiteContactForm>(this);
    if (dialog->ShowModal() != QDialog::Accepted)
        return;
    int row = siteContacts->addRow();
    siteContacts->setCell(1, row, dialog->name->text());
    siteContacts->setCell(2, row, dialog->tel->text());
    siteContacts->setFixedRows(1);
    contactOrigins_.push_back(-1);
}

// A selection at row 0 or none gives no edit. The row's origin is unchanged, so an edited
// consignee keeps its loaded position.
void TSiteForm::updateContactClick()
{
    int row = siteContacts->selectionTop();
    if (row < 1)
        return;
    auto dialog = std::make_unique<TSiteContactForm>(this);
    dialog->name->setText(siteContacts->cell(1, row));
    dialog->tel->setText(siteContacts->cell(2, row));
    if (dialog->ShowModal() != QDialog::Accepted)
        return;
    siteContacts->setCell(1, row, dialog->name->text());
    siteContacts->setCell(2, row, dialog->tel->text());
}

// The origin lookup falls back to -1 when the row has no entry. After removal the matching entry
// is erased, e.g. rows 1 to 3 with origins [0, 1, -1] become [0, -1] when row 2 goes.
void TSiteForm::deleteContactClick()
{
    int row = siteContacts->selectionTop();
    if (row <= 0)
        return;
    // Purchase orders keep their consignee's position: one that an order names stays.
    int origin = row - 1 < int(contactOrigins_.size()) ? contactOrigins_[row - 1] : -1;
    if (!consigneeRemovable(origin, usedContacts_)) {
        showNotice(consigneeInUseMessage(siteContacts->cell(1, row)), this);
        return;
    }
    if (!askYesNo(removeLineQuestion(siteContacts->cell(1, row)), this))
        return;
    siteContacts->deleteRow(row);
    if (row - 1 < int(contactOrigins_.size()))
        contactOrigins_.erase(contactOrigins_.begin() + (row - 1));
}

// A product and colour already listed is refused; the dialog is destroyed before the notice.
// Asking and actual prices come from the product store when it has them; the budget price is kept
// as typed.
void TSiteForm::insertProductClick()
{
    auto dialog = std::make_unique<TSiteProductForm>(this);
    if (dialog->ShowModal() != QDialog::Accepted)
        return;
    if (findBudgetLine(*siteProducts, dialog->productRef, dialog->color->text())) {
        dialog.reset();
        showNotice(QStringLiteral("材料已在列表, 不能加入."), this);
        return;
    }
    BudgetRow line;
    line.product = dialog->productRef;
    line.productName = dialog->product->text();
    line.color = dialog->color->text();
    if (auto prices = stores().products->prices(dialog->productRef)) {
        line.askPrice = storedAmountText(prices->first);
        line.price = storedAmountText(prices->second);
    }
    line.budgetPrice = dialog->price->text();
    // The number stored, so that the site report prints what the save keeps.
    line.quantity = QString::number(parseInteger(dialog->quantity->text()).value_or(0));
    setBudgetRow(siteProducts->addRow(), line);
    siteProducts->setFixedRows(1);
    fitNumberColumns();
}

// Opens the line in the dialog with its current values. If the line has prepared or ordered
// totals, the product picker is hidden and the colour disabled, so only price and quantity can
// change. Prepared and ordered are read before the dialog and carried over unchanged.
void TSiteForm::updateProductClick()
{
    int row = siteProducts->selectionTop();
    if (row < 1)
        return;
    auto dialog = std::make_unique<TSiteProductForm>(this);
    dialog->productRef = siteProducts->cell(bcProduct, row).toUInt();
    dialog->product->setText(siteProducts->cell(bcName, row));
    dialog->color->setText(siteProducts->cell(bcColor, row));
    dialog->price->setText(siteProducts->cell(bcBudgetPrice, row));
    dialog->quantity->setText(siteProducts->cell(bcQuantity, row));
    const QString prepared = siteProducts->cell(bcPrepared, row);
    const QString ordered = siteProducts->cell(bcOrdered, row);
    if (lineHasOrders(prepared, ordered)) {
        dialog->selectButton->hide();
        dialog->color->setEnabled(false);
    }
    if (dialog->ShowModal() != QDialog::Accepted)
        return;
    int quantity = parseInteger(dialog->quantity->text()).value_or(0);
    // A quantity below the line's prepared or ordered totals is refused and the row stays as it
    // was.
    if (quantityBelowTotals(quantity, prepared, ordered)) {
        dialog.reset();
        showNotice(QStringLiteral("數量不能低過已訂貨或備貨數量."), this);
        return;
    }
    const RecordId product = dialog->productRef;
    const QString color = dialog->color->text();
    // The duplicate search runs only when product or colour changed and skips this row, e.g.
    // changing only the price never finds the line itself.
    if ((QString::number(product) != siteProducts->cell(bcProduct, row)
         || color != siteProducts->cell(bcColor, row))
        && findBudgetLine(*siteProducts, product, color, row)) {
        dialog.reset();
        showNotice(QStringLiteral("材料已在列表, 不能加入."), this);
        return;
    }
    BudgetRow line;
    line.product = product;
    line.productName = dialog->product->text();
    line.color = color;
    if (auto prices = stores().products->prices(product)) {
        line.askPrice = storedAmountText(prices->first);
        line.price = storedAmountText(prices->second);
    }
    line.budgetPrice = dialog->price->text();
    // The number stored, so that the site report prints what the save keeps.
    line.quantity = QString::number(parseInteger(dialog->quantity->text()).value_or(0));
    line.prepared = prepared;
    line.ordered = ordered;
    setBudgetRow(row, line);
    fitNumberColumns();
}

// A line with prepared or ordered totals is refused before any question; otherwise it is removed
// after confirmation and the number columns are refitted.
void TSiteForm::deleteProductClick()
{
    int row = siteProducts->selectionTop();
    if (row <= 0)
        return;
    if (lineHasOrders(siteProducts->cell(bcPrepared, row), siteProducts->cell(bcOrdered, row))) {
        showNotice(QStringLiteral("已有訂貨或備貨資料, 不能刪除."), this);
        return;
    }
    if (!askYesNo(removeLineQuestion(siteProducts->cell(bcName, row)), this))
        return;
    siteProducts->deleteRow(row);
    fitNumberColumns();
}
