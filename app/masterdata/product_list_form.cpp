/*
 * The product list and picker, built on TListForm with productSpec as its settings: title, grid
 * number 2, five columns and the help page. The base list calls the overrides, which route
 * listing, insert, update, naming, delete checks and removal through the product store, with
 * TProductForm as the editor.
 */
#include "masterdata/product_list_form.h"

#include "masterdata/product_form.h"
#include "kit/widgets.h"
#include "model/money.h"

#include <QComboBox>

#include "masterdata/list_rules.h"

#include <memory>

using namespace masterdata;

static ListSpec productSpec()
{
    return {QStringLiteral("材料列表"),
            2,
            {{QStringLiteral("ID"), 1},
             {QStringLiteral("名稱"), 300},
             {QStringLiteral("供應商"), 200},
             {QStringLiteral("包裝"), 100},
             {QStringLiteral("實價"), 100}},
            5,
            QStringLiteral("Product"),
            225,
            true};
}

TProductListForm::TProductListForm(QWidget *owner) : TListForm(owner, productSpec())
{
    restoreColumnWidths(*grid, spec().gridNumber);
    fillList();
}

ProductStore &TProductListForm::store() const
{
    return *stores().products;
}

std::vector<ListRow> TProductListForm::listRows(const QString &search)
{
    return store().list(search);
}

// Returns false on cancel and true once the accepted record is inserted.
bool TProductListForm::insertRecord()
{
    auto editor = std::make_unique<TProductForm>(this);
    if (editor->ShowModal() != QDialog::Accepted)
        return false;
    store().insert(editor->storeProduct());
    return true;
}

// A record that no longer loads refills the list instead of opening the editor. After a successful
// update only the visible cells are rewritten; supplier and package come from the editor's texts
// because the record holds ids, and the price is formatted from a float.
void TProductListForm::updateRecord(int row, RecordId id)
{
    std::optional<ProductFields> record = store().load(id);
    if (!record) {
        fillList();
        return;
    }
    auto editor = std::make_unique<TProductForm>(this);
    editor->loadProduct(*record);
    if (editor->ShowModal() != QDialog::Accepted)
        return;
    ProductFields changed = editor->storeProduct();
    if (store().update(id, changed))
        setRowCells(row, {changed.name, editor->supplier->text(), editor->package->currentText(),
                          formatAmountFixed(float(changed.price))});
}

std::optional<QString> TProductListForm::recordName(RecordId id)
{
    return store().name(id);
}

QString TProductListForm::deleteGuard(RecordId id)
{
    return store().deleteGuard(id);
}

void TProductListForm::removeRecord(RecordId id)
{
    store().remove(id);
}
