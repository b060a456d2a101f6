/*
 * Builds and drives the order editor shared by both kinds. The constructor lays out the header
 * boxes, the item grid and the action buttons; the consignee box and second remark exist only for
 * purchase orders. loadOrder fills the controls from an order and storeOrder reads them back,
 * while the item handlers edit grid rows through the product picker and keep the total current.
 * saveActionExecute refuses anything storeOrder could not parse before accepting, and done writes
 * the grid's column widths on every close. Printing and the supplier and site pickers are
 * replaceable function-local hooks that start empty.
 */
#include "orders/order_form.h"

#include "kit/combo_box.h"
#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/list_rules.h"
#include "masterdata/site_list_form.h"
#include "masterdata/supplier_list_form.h"
#include "model/money.h"
#include "orders/order_columns.h"
#include "orders/order_rules.h"
#include "orders/pi_form.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace orders {

namespace {

// Function-local statics hold the hooks set by the setters below; each starts as an empty
// function.
OrderPrinter &orderPrinter()
{
    static OrderPrinter printer;
    return printer;
}

RowPicker &supplierPicker()
{
    static RowPicker picker;
    return picker;
}

RowPicker &sitePicker()
{
    static RowPicker picker;
    return picker;
}

// The chosen row of a master-data list in picker mode, column 0 first.
std::optional<QStringList> pickFrom(TListForm &list)
{
    // The picked id is put in front of the row's cells, so cell 0 is the reference the select
    // handlers read with value(0).
    std::optional<PickedRow> row = pick(list);
    if (!row)
        return std::nullopt;
    QStringList cells{QString::number(row->id)};
    cells << row->cells;
    return cells;
}

std::optional<QStringList> pickSupplier(QWidget *owner)
{
    // A set hook wins; otherwise the supplier list window is used, and only when the master-data
    // stores provide suppliers, else nothing is picked.
    if (supplierPicker())
        return supplierPicker()(owner);
    if (!masterdata::stores().suppliers)
        return std::nullopt;
    TSupplierListForm picker(owner);
    return pickFrom(picker);
}

std::optional<QStringList> pickSite(QWidget *owner)
{
    if (sitePicker())
        return sitePicker()(owner);
    // Same order of choice as pickSupplier, using the site list window.
    if (!masterdata::stores().sites)
        return std::nullopt;
    TSiteListForm picker(owner);
    return pickFrom(picker);
}

struct Column {
    const char *title;
    int width;
};
// Column indexes used everywhere below: 0 product id, 1 name, 2 colour, 3 price, 4 quantity, 5
// amount; the id column starts 1 pixel wide, so it is nearly hidden unless stored widths change
// it.
constexpr Column itemColumns[] = {
    {"ID", 1}, {"材料名稱", 360}, {"顏色", 80}, {"單價", 80}, {"數量", 60}, {"金額", 80},
};

} // namespace

void setOrderPrinter(OrderPrinter printer)
{
    // Moving an empty function in clears the hook; F10 and F11 then do nothing.
    orderPrinter() = std::move(printer);
}

void setSupplierPicker(RowPicker picker)
{
    supplierPicker() = std::move(picker);
}

void setSitePicker(RowPicker picker)
{
    sitePicker() = std::move(picker);
}

TOrderForm::TOrderForm(const OrderKind &kind, OrderStore &store, QWidget *owner)
    : QDialog(owner), kind_(kind), store_(store)
{
    setWindowTitle(QString::fromUtf8(kind.editorCaption));
    setFont(kit::mingFont(16));
    resize(800, 600);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QGridLayout;
    layout->addLayout(form);
    auto label = [this](const char *text) { return new QLabel(QString::fromUtf8(text), this); };
    // Grey read-only boxes show values that come from the pickers or the store; Enter moves focus
    // on.
    auto greyEdit = [this] {
        auto *e = new kit::LineEdit(this);
        e->setGreyReadOnly(true);
        e->setEnterMovesFocus(true);
        return e;
    };

    supplier = greyEdit();
    selectSupplierButton = new kit::PushButton(QStringLiteral("選擇"), this);
    site = greyEdit();
    selectSiteButton = new kit::PushButton(QStringLiteral("選擇"), this);
    company = new kit::ComboBox(this);
    company->setEditable(false);
    transDate = new kit::DatePicker(this);
    supplierId = greyEdit();
    // The number box is the one header edit the user types into freely; its text must pass
    // parseOrderNumber on save.
    id = new kit::LineEdit(this);
    id->setEnterMovesFocus(true);
    contact = greyEdit();

    int row = 0;
    form->addWidget(label("供應商:"), row, 0);
    form->addWidget(supplier, row, 1);
    form->addWidget(selectSupplierButton, row, 2);
    form->addWidget(label("日期:"), row, 3);
    form->addWidget(transDate, row, 4);
    ++row;
    form->addWidget(label("地盤:"), row, 0);
    form->addWidget(site, row, 1);
    form->addWidget(selectSiteButton, row, 2);
    form->addWidget(label("編號:"), row, 3);
    form->addWidget(id, row, 4);
    ++row;
    // Row 2 holds the consignee only for purchase orders, while the code box sits in that row
    // either way, so the rows below keep their positions.
    if (kind.purchase) {
        siteContact = new kit::ComboBox(this);
        siteContact->setEditable(false);
        form->addWidget(label("收貨人:"), row, 0);
        form->addWidget(siteContact, row, 1);
    }
    form->addWidget(label("代號:"), row, 3);
    form->addWidget(supplierId, row, 4);
    ++row;
    form->addWidget(label("供應商聯絡人:"), row, 0);
    form->addWidget(contact, row, 1, 1, 2);
    form->addWidget(label("公司:"), row, 3);
    form->addWidget(company, row, 4);
    ++row;
    remarkLabel = label("備註:");
    remark = new QPlainTextEdit(this);
    remark->setTabChangesFocus(true);
    remark->setFixedHeight(60);
    form->addWidget(remarkLabel, row, 0);
    form->addWidget(remark, row, 1, 1, 4);
    ++row;
    // The second remark takes a row of its own only for purchase orders.
    if (kind.purchase) {
        remark2 = new kit::LineEdit(this);
        remark2->setEnterMovesFocus(true);
        form->addWidget(label("註明:"), row, 0);
        form->addWidget(remark2, row, 1, 1, 4);
        ++row;
    }

    auto *itemBar = new QHBoxLayout;
    orderLabel = new QLabel(QString::fromUtf8(kind.orderLabel), this);
    QFont headingFont = kit::mingFont(21, true);
    headingFont.setUnderline(true);
    orderLabel->setFont(headingFont);
    insertProduct = new kit::PushButton(QStringLiteral("加入"), this);
    updateProduct = new kit::PushButton(QStringLiteral("更改"), this);
    deleteProduct = new kit::PushButton(QStringLiteral("刪除"), this);
    itemBar->addWidget(orderLabel);
    itemBar->addStretch();
    itemBar->addWidget(insertProduct);
    itemBar->addWidget(updateProduct);
    itemBar->addWidget(deleteProduct);
    layout->addLayout(itemBar);

    items = new kit::StringGrid(this);
    // Row 0 is the title row, so every item loop in this file starts at row 1.
    items->setColCount(6);
    items->setDefaultRowHeight(22);
    items->setColumnSizing(true);
    for (int c = 0; c < 6; ++c) {
        items->setCell(c, 0, QString::fromUtf8(itemColumns[c].title));
        items->setColWidth(c, itemColumns[c].width);
    }
    // With default drawing off, every cell is painted by drawAlignedCell.
    items->setDefaultDrawing(false);
    items->setDrawCellHandler([this](int col, int r, QPainter &canvas, const QRect &rect,
                                     kit::StringGrid::CellState state) {
        kit::StringGrid::drawAlignedCell(*items, canvas, col, r, rect, state, 2);
    });
    layout->addWidget(items, 1);

    auto *totalBar = new QHBoxLayout;
    totalBar->addStretch();
    totalBar->addWidget(label("總額:"));
    // The user cannot edit the total; updateTotal rewrites it from the amount column.
    totalAmount = new kit::NumberBox(QStringLiteral("0"), this);
    totalAmount->setEnabled(false);
    totalAmount->setAlignment(Qt::AlignRight);
    totalAmount->setFont(kit::mingFont(32));
    totalAmount->setMinimumHeight(52);
    totalBar->addWidget(totalAmount);
    layout->addLayout(totalBar);

    cSavePanel = new QWidget(this);
    auto *buttons = new QHBoxLayout(cSavePanel);
    // The panel buttons show these same actions, so a shortcut key and a click run the same
    // handler.
    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4, [this] { saveActionExecute(); },
                                 QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape, [this] { exitActionExecute(); },
                                 QStringLiteral("取消"));
    printAction = kit::makeAction(this, QString::fromUtf8(kind.printCaption), Qt::Key_F10,
                                  [this] { printActionExecute(); });
    cancelAction = kit::makeAction(this, QStringLiteral("列印取消單 F11"), Qt::Key_F11,
                                   [this] { cancelActionExecute(); });
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1, [this] { helpActionExecute(); });
    buttons->addStretch();
    for (QAction *a : {saveAction, exitAction, printAction, cancelAction, helpAction})
        buttons->addWidget(new kit::ActionButton(a, cSavePanel));
    layout->addWidget(cSavePanel);

    kit::moveFocusOnEnter(company);
    if (siteContact)
        kit::moveFocusOnEnter(siteContact);

    // Tab follows the boxes as laid out, row by row from left to right.
    std::vector<QWidget *> tabOrder{supplier, selectSupplierButton, transDate, site, selectSiteButton, id};
    if (siteContact)
        tabOrder.push_back(siteContact);
    for (QWidget *w : {static_cast<QWidget *>(supplierId), static_cast<QWidget *>(contact),
                       static_cast<QWidget *>(company), static_cast<QWidget *>(remark)})
        tabOrder.push_back(w);
    if (remark2)
        tabOrder.push_back(remark2);
    for (QWidget *w : {static_cast<QWidget *>(insertProduct), static_cast<QWidget *>(updateProduct),
                       static_cast<QWidget *>(deleteProduct), static_cast<QWidget *>(items)})
        tabOrder.push_back(w);
    // Each widget is chained after the one before it, so the optional boxes join the order only
    // when they exist.
    for (size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(selectSupplierButton, &QPushButton::clicked, this, [this] { selectSupplierButtonClick(); });
    connect(selectSiteButton, &QPushButton::clicked, this, [this] { selectSiteButtonClick(); });
    connect(insertProduct, &QPushButton::clicked, this, [this] { insertProductClick(); });
    connect(updateProduct, &QPushButton::clicked, this, [this] { updateProductClick(); });
    connect(deleteProduct, &QPushButton::clicked, this, [this] { deleteProductClick(); });
    // A double click on the grid edits the selected item, like the change button.
    connect(items, &kit::StringGrid::dblClick, this, [this] { updateProductClick(); });

    // The company list is kept so that combo index i maps to companies_[i].id in loadOrder and
    // storeOrder; with no companies nothing is selected and the save refuses.
    companies_ = store_.companies();
    for (const CompanyEntry &c : companies_)
        company->addItem(c.name);
    company->setCurrentIndex(companies_.empty() ? -1 : 0);

    // Stored widths override the defaults set above; on a first run the defaults are stored
    // instead.
    restoreColumnWidths(*items, kind.itemsGrid, store_);
    // A new editor is dated now; loadOrder replaces this date.
    transDate->setDateTime(orvaneDateTime(dbDateTime::now()).toTDateTime());
}

TOrderForm::~TOrderForm() = default;

int TOrderForm::ShowModal()
{
    return kit::execModal(*this);
}

void TOrderForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
}

void TOrderForm::done(int result)
{
    // accept and reject both end here, so column widths are written on every close, before the
    // result is set.
    saveColumnWidths(*items, kind_.itemsGrid, store_);
    QDialog::done(result);
}

void TOrderForm::fillConsignees(const SiteInfo &info)
{
    siteContact->clear();
    // The stored index is one signed byte.
    const int n = std::min<int>(int(info.consignees.size()), maxConsignees);
    for (int i = 0; i < n; ++i)
        siteContact->addItem(info.consignees.at(i));
    // No consignee is preselected here; the callers choose the stored one or the first.
    siteContact->setCurrentIndex(-1);
}

void TOrderForm::lockSupplierAndSite()
{
    selectSupplierButton->hide();
    selectSiteButton->hide();
}

void TOrderForm::loadOrder(const OrderFields &order)
{
    transDate->setDateTime(order.transDate.toTDateTime());
    id->setText(QString::number(order.id));

    // The references are taken even when the store has no such record, and then the text boxes
    // stay empty.
    supplierRef = order.supplier;
    supplier->clear();
    contact->clear();
    supplierId->clear();
    if (std::optional<SupplierInfo> s = store_.supplier(order.supplier)) {
        supplier->setText(s->name);
        contact->setText(contactText(s->contact, s->tel, s->fax));
        // Purchase orders show the supplier's id, prepare orders its pid.
        supplierId->setText(kind_.purchase ? s->id : s->pid);
    }

    siteRef = order.site;
    site->clear();
    std::optional<SiteInfo> siteInfo = store_.site(order.site);
    if (siteInfo)
        site->setText(siteText(siteInfo->name, siteInfo->company));
    if (siteContact) {
        // A missing site gives an empty consignee list, and a stored index outside the list leaves
        // none selected, so the save asks for one.
        fillConsignees(siteInfo.value_or(SiteInfo{}));
        if (order.siteContact >= 0 && order.siteContact < siteContact->count())
            siteContact->setCurrentIndex(order.siteContact);
    }

    // A company that no longer exists is not replaced by another: the save asks.
    int companyRow = -1;
    for (size_t i = 0; i < companies_.size(); ++i) {
        if (companies_[i].id == order.company) {
            companyRow = int(i);
            break;
        }
    }
    company->setCurrentIndex(companyRow);

    remark->setPlainText(order.remark);
    if (remark2)
        remark2->setText(order.remark2);

    // Only the title row is kept before the stored items are appended.
    items->setRowCount(1);
    if (!order.items.empty()) {
        for (const ItemEntry &item : order.items) {
            const int r = items->addRow();
            // A price stored as NaN or infinity opens empty; the save asks for one.
            const QString price = masterdata::storedAmountFixedText(item.price);
            const QString qty = QString::number(item.quantity);
            items->setCell(0, r, QString::number(item.product));
            items->setCell(1, r, item.productName);
            items->setCell(2, r, item.color);
            items->setCell(3, r, price);
            items->setCell(4, r, qty);
            // The amount is derived from the shown quantity and price text.
            items->setCell(5, r, itemAmountText(qty, price));
        }
        updateTotal();
        // Once item rows exist, the title row is fixed, and supplier and site are locked because
        // the items were picked from that pair's products.
        items->setFixedRows(1);
        lockSupplierAndSite();
    } else {
        updateTotal();
    }
}

OrderFields TOrderForm::storeOrder() const
{
    OrderFields order;
    order.transDate = orvaneDateTime(transDate->dateTime());
    // Text that does not parse becomes 0 here.
    order.id = parseOrderNumber(id->text()).value_or(0);
    const int c = company->currentIndex();
    // A -1 or out-of-range company index stores 0.
    order.company = c >= 0 && c < int(companies_.size()) ? companies_[size_t(c)].id : 0;
    order.supplier = supplierRef;
    order.site = siteRef;
    // Prepare orders have no consignee box and store -1.
    order.siteContact = siteContact ? siteContact->currentIndex() : -1;
    order.remark = remark->toPlainText();
    if (remark2)
        order.remark2 = remark2->text();
    for (int r = 1; r < items->rowCount(); ++r) {
        ItemEntry item;
        item.product = items->cell(0, r).toUInt();
        item.productName = items->cell(1, r);
        item.color = items->cell(2, r);
        // An unparsable price or quantity is stored as 0.
        item.price = parsePrice(items->cell(3, r)).value_or(0);
        item.quantity = parseQuantity(items->cell(4, r)).value_or(0);
        order.items.push_back(item);
    }
    return order;
}

void TOrderForm::updateTotal()
{
    QStringList amounts;
    for (int r = 1; r < items->rowCount(); ++r)
        amounts << items->cell(5, r);
    // The total is built from the shown amount texts of rows 1 onward.
    totalAmount->setText(itemsTotalText(amounts));
}

void TOrderForm::saveActionExecute()
{
    // The check also covers direct calls of the handler while the action is disabled.
    if (!saveAction->isEnabled())
        return;
    // The checks run in order and stop at the first failure, so each attempt shows at most one
    // notice.
    if (company->currentIndex() < 0) {
        showNotice(QString::fromUtf8(noCompanyMessage), this);
        return;
    }
    if (siteContact && siteContact->currentIndex() < 0) {
        showNotice(QString::fromUtf8(noConsigneeMessage), this);
        return;
    }
    if (supplierRef == 0) {
        showNotice(QString::fromUtf8(noSupplierMessage), this);
        return;
    }
    if (siteRef == 0) {
        showNotice(QString::fromUtf8(noSiteMessage), this);
        return;
    }
    // What would fail on storing is refused here, so that nothing typed is lost.
    if (!parseOrderNumber(id->text())) {
        showNotice(QString::fromUtf8(badNumberMessage), this);
        id->setFocus();
        return;
    }
    // The first item row with a bad price or quantity is selected; that row's price is checked
    // before its quantity.
    for (int r = 1; r < items->rowCount(); ++r) {
        if (!parsePrice(items->cell(3, r))) {
            items->setSelectedRow(r);
            showNotice(QString::fromUtf8(badPriceMessage), this);
            return;
        }
        if (!parseQuantity(items->cell(4, r))) {
            items->setSelectedRow(r);
            showNotice(QString::fromUtf8(badQuantityMessage), this);
            return;
        }
    }
    // Text fields are checked in order (remark, second remark, each colour cell), stopping at the
    // first refusal message.
    std::optional<QString> refusal = unstorableField(QStringLiteral("備註"), remark->toPlainText());
    if (!refusal && remark2)
        refusal = unstorableField(QStringLiteral("註明"), remark2->text());
    for (int r = 1; !refusal && r < items->rowCount(); ++r)
        refusal = unstorableField(QStringLiteral("顏色"), items->cell(2, r));
    if (refusal) {
        showNotice(*refusal, this);
        return;
    }
    accept();
}

void TOrderForm::exitActionExecute()
{
    reject();
}

void TOrderForm::printActionExecute()
{
    // With no printer hook, the key and the button do nothing.
    if (orderPrinter())
        orderPrinter()(*this, OrderPrint::Order);
}

void TOrderForm::cancelActionExecute()
{
    if (orderPrinter())
        orderPrinter()(*this, OrderPrint::CancelNotice);
}

void TOrderForm::helpActionExecute()
{
    kit::openHelpPage(QString::fromUtf8(kind_.helpPage));
}

// An item is identified by product id and colour together; exceptRow skips one row, and -1 skips
// none because item rows start at 1.
bool TOrderForm::hasItem(const QString &productId, const QString &color, int exceptRow) const
{
    for (int r = 1; r < items->rowCount(); ++r) {
        if (r != exceptRow && items->cell(0, r) == productId && items->cell(2, r) == color)
            return true;
    }
    return false;
}

void TOrderForm::setItemRow(int row, const QStringList &pickerCells, const QString &price,
                            const QString &quantity)
{
    // The picker cells are id, name and colour; value() yields an empty string for a missing one.
    for (int c = 0; c < 3; ++c)
        items->setCell(c, row, pickerCells.value(c));
    // The row shows, and a printout made before saving prints, the number stored.
    const QString stored = quantityText(quantity);
    items->setCell(3, row, price);
    items->setCell(4, row, stored);
    // The amount uses the normalised quantity, so it matches the quantity the row shows.
    items->setCell(5, row, itemAmountText(stored, price));
}

void TOrderForm::insertProductClick()
{
    // Supplier and site come first because the picker lists that pair's products.
    if (supplierRef == 0) {
        showNotice(QString::fromUtf8(noSupplierMessage), this);
        return;
    }
    if (siteRef == 0) {
        showNotice(QString::fromUtf8(noSiteMessage), this);
        return;
    }
    TPIForm picker(store_, this);
    picker.fillSiteProducts(siteRef, supplierRef);
    if (picker.ShowModal() != QDialog::Accepted)
        return;
    // The picker's top selected row supplies the id, name and colour for the new row.
    const int p = picker.siteProducts->selectionTop();
    QStringList cells;
    for (int c = 0; c < 3; ++c)
        cells << picker.siteProducts->cell(c, p);
    if (hasItem(cells.at(0), cells.at(2), -1)) {
        showNotice(QString::fromUtf8(duplicateItemMessage), this);
        return;
    }
    const int row = items->addRow();
    setItemRow(row, cells, picker.price->text(), picker.quantity->text());
    items->setFixedRows(1);
    lockSupplierAndSite();
    updateTotal();
}

void TOrderForm::updateProductClick()
{
    const int s = items->selectionTop();
    // Row 0 is the title row and a negative value means no selection, so both return.
    if (s < 1)
        return;
    TPIForm picker(store_, this);
    picker.fillSiteProducts(siteRef, supplierRef);
    // The picker opens on the row's product and colour, with its price and quantity filled in.
    picker.chooseRow(items->cell(0, s), items->cell(2, s));
    picker.price->setText(items->cell(3, s));
    picker.quantity->setText(items->cell(4, s));
    if (picker.ShowModal() != QDialog::Accepted)
        return;
    const int p = picker.siteProducts->selectionTop();
    QStringList cells;
    for (int c = 0; c < 3; ++c)
        cells << picker.siteProducts->cell(c, p);
    // The duplicate check runs only when the product or colour changed, so keeping the same pair
    // never matches the row itself.
    const bool other = cells.at(0) != items->cell(0, s) || cells.at(2) != items->cell(2, s);
    if (other && hasItem(cells.at(0), cells.at(2), -1)) {
        showNotice(QString::fromUtf8(duplicateItemMessage), this);
        return;
    }
    setItemRow(s, cells, picker.price->text(), picker.quantity->text());
    updateTotal();
}

void TOrderForm::deleteProductClick()
{
    const int s = items->selectionTop();
    if (s <= 0)
        return;
    // The question names the product from column 1; a no answer keeps the row.
    if (!askYesNo(deleteItemQuestion(items->cell(1, s)), this))
        return;
    items->deleteRow(s);
    updateTotal();
}

void TOrderForm::selectSupplierButtonClick()
{
    std::optional<QStringList> row = pickSupplier(this);
    if (!row)
        return;
    // Cells from pickFrom: 0 id, 1 name, 2 to 4 contact, tel and fax, then 5 or 6 for the code,
    // chosen by kind.
    supplierRef = row->value(0).toUInt();
    supplier->setText(row->value(1));
    contact->setText(contactText(row->value(2), row->value(3), row->value(4)));
    supplierId->setText(kind_.purchase ? row->value(5) : row->value(6));
    focusNextChild();
}

void TOrderForm::selectSiteButtonClick()
{
    std::optional<QStringList> row = pickSite(this);
    if (!row)
        return;
    siteRef = row->value(0).toUInt();
    site->setText(siteText(row->value(1), row->value(2)));
    if (siteContact) {
        // Consignees come from the stored site record, not from the picked row, and the first is
        // preselected when any exist.
        fillConsignees(store_.site(siteRef).value_or(SiteInfo{}));
        if (siteContact->count() > 0)
            siteContact->setCurrentIndex(0);
    }
    focusNextChild();
}

// The two editors differ only in the kind passed to the shared constructor.
TPrepareForm::TPrepareForm(OrderStore &store, QWidget *owner) : TOrderForm(prepareKind, store, owner) {}

TPOForm::TPOForm(OrderStore &store, QWidget *owner) : TOrderForm(purchaseKind, store, owner) {}

} // namespace orders
