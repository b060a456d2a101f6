/*
 * A modal dialog that edits one product's name, supplier, package, asking price, actual price and
 * remark. A caller can fill it with loadProduct, runs ShowModal, and reads the controls back with
 * storeProduct once the result is Accepted. saveActionExecute is the only path to accept, and it
 * refuses the input until every check passes. supplierRef holds the chosen supplier's id and
 * supplier shows its name; only loadProduct and the picker set them together. The package buttons
 * write to the product store at once and then mirror the change in the combo box, whose items
 * carry package ids as item data, so package edits stay even when the dialog is cancelled.
 */
#include "masterdata/product_form.h"

#include "kit/combo_box.h"
#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/widgets.h"
#include "masterdata/editor_support.h"
#include "masterdata/list_rules.h"
#include "masterdata/supplier_list_form.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <memory>

using namespace masterdata;

// Builds the layout and binds F4 to save, Esc to cancel and F1 to help; the save and cancel
// actions also get short labels for the panel.
TProductForm::TProductForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("材料資料"));
    resize(800, 600);

    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4,
                                 [this] { saveActionExecute(); }, QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape,
                                 [this] { exitActionExecute(); }, QStringLiteral("取消"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1,
                                 [this] { helpActionExecute(); });

    auto *layout = new QVBoxLayout(this);
    auto *fields = new QGridLayout;
    name = new kit::LineEdit(this);
    name->setEnterMovesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("名稱:"), this), 0, 0);
    fields->addWidget(name, 0, 1, 1, 4);

    supplier = new kit::LineEdit(this);
    // Read-only, so the supplier name can only come from loadProduct or the picker, which keeps it
    // in step with supplierRef.
    supplier->setGreyReadOnly(true);
    supplier->setEnterMovesFocus(true);
    selectButton = new kit::PushButton(QStringLiteral("選擇"), this);
    fields->addWidget(new QLabel(QStringLiteral("供應商:"), this), 1, 0);
    fields->addWidget(supplier, 1, 1, 1, 3);
    fields->addWidget(selectButton, 1, 4);

    package = new kit::ComboBox(this);
    package->setEditable(false);
    // Not editable: every item comes from the store or from the package buttons, each with its
    // package id as item data.
    kit::moveFocusOnEnter(package);
    insertPackage = new kit::PushButton(QStringLiteral("加入"), this);
    updatePackage = new kit::PushButton(QStringLiteral("更改"), this);
    deletePackage = new kit::PushButton(QStringLiteral("刪除"), this);
    fields->addWidget(new QLabel(QStringLiteral("包裝:"), this), 2, 0);
    fields->addWidget(package, 2, 1);
    fields->addWidget(insertPackage, 2, 2);
    fields->addWidget(updatePackage, 2, 3);
    fields->addWidget(deletePackage, 2, 4);

    // Both prices start as "0", so a new product passes the numeric checks in saveActionExecute
    // without typing a price.
    askPrice = new kit::LineEdit(QStringLiteral("0"), this);
    askPrice->setEnterMovesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("面價:"), this), 3, 0);
    fields->addWidget(askPrice, 3, 1);
    price = new kit::LineEdit(QStringLiteral("0"), this);
    price->setEnterMovesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("實價:"), this), 4, 0);
    fields->addWidget(price, 4, 1);
    remark = new QPlainTextEdit(this);
    remark->setTabChangesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("備註:"), this), 5, 0, Qt::AlignTop);
    fields->addWidget(remark, 5, 1, 1, 4);
    layout->addLayout(fields, 1);
    QWidget *panel = savePanel(this, {helpAction}, {saveAction, exitAction});
    layout->addWidget(panel);

    // Focus runs name, select button, package, both prices and remark before the package buttons;
    // the read-only supplier field comes last.
    QWidget::setTabOrder(name, selectButton);
    QWidget::setTabOrder(selectButton, package);
    QWidget::setTabOrder(package, askPrice);
    QWidget::setTabOrder(askPrice, price);
    QWidget::setTabOrder(price, remark);
    QWidget::setTabOrder(remark, insertPackage);
    QWidget::setTabOrder(insertPackage, updatePackage);
    QWidget::setTabOrder(updatePackage, deletePackage);
    QWidget::setTabOrder(deletePackage, supplier);

    connect(selectButton, &QPushButton::clicked, this, [this] { selectButtonClick(); });
    connect(insertPackage, &QPushButton::clicked, this, [this] { insertPackageClick(); });
    connect(updatePackage, &QPushButton::clicked, this, [this] { updatePackageClick(); });
    connect(deletePackage, &QPushButton::clicked, this, [this] { deletePackageClick(); });

    // Index 0 is selected when any package exists; with none the index is -1, which
    // saveActionExecute refuses.
    for (const PackageItem &item : store().packages())
        package->addItem(item.name, item.id);
    package->setCurrentIndex(package->count() > 0 ? 0 : -1);
}

// Dereferences the shared product store; every package edit and the initial package list go
// through it.
ProductStore &TProductForm::store() const
{
    return *stores().products;
}

// Returns kit::execModal's result; callers compare it with QDialog::Accepted.
int TProductForm::ShowModal()
{
    return kit::execModal(*this);
}

// The base class shows the dialog first, and only then is it centred and the name given focus.
void TProductForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
    name->setFocus();
}

// findData returns -1 when the record's package id is not in the combo box, leaving no package
// selected, so saving then asks for one. Prices are shown as fixed-point text.
void TProductForm::loadProduct(const ProductFields &record)
{
    package->setCurrentIndex(package->findData(record.package));
    name->setText(record.name);
    supplierRef = record.supplier;
    supplier->setText(record.supplierName);
    askPrice->setText(storedAmountFixedText(record.askPrice));
    price->setText(storedAmountFixedText(record.price));
    remark->setPlainText(record.remark);
}

// Package becomes 0 when nothing is selected, and an unparsable price becomes 0; after a passed
// save check neither case occurs.
ProductFields TProductForm::storeProduct() const
{
    ProductFields record;
    record.package = package->currentIndex() >= 0 ? package->currentData().toUInt() : 0;
    record.supplier = supplierRef;
    record.supplierName = supplier->text();
    record.name = name->text();
    record.askPrice = parseReal(askPrice->text()).value_or(0);
    record.price = parseReal(price->text()).value_or(0);
    record.remark = remark->toPlainText();
    return record;
}

// The checks run in order and the first failure shows its notice and returns with the dialog still
// open; a price error also moves focus to that field. Only when all pass does accept() close it
// with Accepted.
void TProductForm::saveActionExecute()
{
    if (name->text().trimmed().isEmpty()) {
        showNotice(QStringLiteral("請輸入名稱."), this);
        return;
    }
    if (package->currentIndex() < 0) {
        showNotice(QStringLiteral("請選擇包裝."), this);
        return;
    }
    // 0 is the id of no supplier, the member's initial value.
    if (supplierRef == 0) {
        showNotice(QStringLiteral("請選擇供應商."), this);
        return;
    }
    // A price that is not a number is refused here rather than failing after OK.
    if (!parseReal(askPrice->text())) {
        showNotice(QStringLiteral("面價錯誤."), this);
        askPrice->setFocus();
        return;
    }
    if (!parseReal(price->text())) {
        showNotice(QStringLiteral("實價錯誤."), this);
        price->setFocus();
        return;
    }
    // Name and remark go to checkStorable with their labels; a false result keeps the dialog open.
    if (!checkStorable(this, {{QStringLiteral("名稱"), name->text()},
                              {QStringLiteral("備註"), remark->toPlainText()}}))
        return;
    accept();
}

// Rejected result; package inserts, renames and deletes already made in the store remain.
void TProductForm::exitActionExecute()
{
    reject();
}

void TProductForm::helpActionExecute()
{
    kit::openHelpPage(QStringLiteral("Product"));
}

// The picker is owned here and destroyed on return. Only when pick yields a row are its id and
// column 1 copied; a cancelled pick leaves the supplier unchanged.
void TProductForm::selectButtonClick()
{
    auto picker = std::make_unique<TSupplierListForm>(this);
    if (auto row = pick(*picker)) {
        supplierRef = row->id;
        supplier->setText(row->column(1));
        package->setFocus();
    }
}

// Empty askText result or failed checkStorable aborts before the store is touched. The store's new
// id becomes the item data, and the new item, the last one, is selected.
void TProductForm::insertPackageClick()
{
    QString text;
    if (!askText(QStringLiteral("請輸入包裝: "), text, this))
        return;
    if (!checkStorable(this, {{QStringLiteral("包裝"), text}}))
        return;
    RecordId id = store().insertPackage(text);
    package->addItem(text, id);
    package->setCurrentIndex(package->count() - 1);
    askPrice->setFocus();
}

// Does nothing without a selection. The stored name is renamed first; the combo text changes only
// if renamePackage reports success, so the list never shows a name the store lacks.
void TProductForm::updatePackageClick()
{
    int index = package->currentIndex();
    if (index < 0)
        return;
    QString text = package->itemText(index);
    if (!askText(QStringLiteral("請輸入包裝: "), text, this))
        return;
    if (!checkStorable(this, {{QStringLiteral("包裝"), text}}))
        return;
    if (store().renamePackage(package->itemData(index).toUInt(), text))
        package->setItemText(index, text);
}

// After confirmation the id is checked with packageInUse; a package still in use stays. Removal
// resets the selection to the first item, or to -1 when the last package is gone, e.g. deleting
// the only package leaves count 0 and index -1.
void TProductForm::deletePackageClick()
{
    int index = package->currentIndex();
    if (index < 0)
        return;
    if (!askYesNo(QStringLiteral("刪除包裝'") + package->itemText(index) + QStringLiteral("'嗎?"),
                  this))
        return;
    RecordId id = package->itemData(index).toUInt();
    if (store().packageInUse(id)) {
        showNotice(QStringLiteral("還有資料使用這包裝, 不能刪除."), this);
        return;
    }
    store().removePackage(id);
    package->removeItem(index);
    package->setCurrentIndex(package->count() > 0 ? 0 : -1);
}
