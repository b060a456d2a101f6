/*
 * Runs the supplier list and picker. It fills grid rows from the supplier store and opens the
 * supplier editor for insert and update. It sends name, delete-guard and remove calls straight to
 * the store that stores() currently holds. supplierCells builds a row's display texts after an
 * update without a refill.
 */
#include "masterdata/supplier_list_form.h"

#include "masterdata/supplier_form.h"

#include "masterdata/list_rules.h"

#include <memory>

using namespace masterdata;

namespace masterdata {

QStringList supplierCells(const SupplierFields &s)
{
    // The order must match the headers after "ID": name, contact, telephone, fax, and the two
    // codes. The address and remark are not shown.
    return {s.name, s.contact, s.tel, s.fax, s.id, s.pid};
}

} // namespace masterdata

static ListSpec supplierSpec()
{
    return {QStringLiteral("供應商列表"),
            1,
            {{QStringLiteral("ID"), 1},
             {QStringLiteral("名稱"), 250},
             {QStringLiteral("聯絡人"), 150},
             {QStringLiteral("電話"), 60},
             {QStringLiteral("傳真"), 100},
             {QStringLiteral("訂貨代號"), 70},
             {QStringLiteral("備貨代號"), 70}},
            6,
            QStringLiteral("Supplier"),
            217,
            false};
}

TSupplierListForm::TSupplierListForm(QWidget *owner) : TListForm(owner, supplierSpec())
{
    // Saved widths are applied before the first fill, so the first rows are drawn at those widths.
    restoreColumnWidths(*grid, spec().gridNumber);
    fillList();
}

SupplierStore &TSupplierListForm::store() const
{
    return *stores().suppliers;
}

std::vector<ListRow> TSupplierListForm::listRows(const QString &search)
{
    return store().list(search);
}

bool TSupplierListForm::insertRecord()
{
    auto editor = std::make_unique<TSupplierForm>(this);
    // Returning false tells the list that nothing was added.
    if (editor->ShowModal() != QDialog::Accepted)
        return false;
    store().insert(editor->storeSupplier());
    return true;
}

void TSupplierListForm::updateRecord(int row, RecordId id)
{
    // A supplier deleted since the list was filled cannot be edited. The list is refilled so its
    // row goes away.
    std::optional<SupplierFields> record = store().load(id);
    if (!record) {
        fillList();
        return;
    }
    auto editor = std::make_unique<TSupplierForm>(this);
    editor->loadSupplier(*record);
    if (editor->ShowModal() != QDialog::Accepted)
        return;
    SupplierFields changed = editor->storeSupplier();
    // The row is repainted only when the store rewrote the record. If it vanished while the editor
    // was open, the row keeps its old texts.
    if (store().update(id, changed))
        setRowCells(row, supplierCells(changed));
}

std::optional<QString> TSupplierListForm::recordName(RecordId id)
{
    return store().name(id);
}

QString TSupplierListForm::deleteGuard(RecordId id)
{
    return store().deleteGuard(id);
}

void TSupplierListForm::removeRecord(RecordId id)
{
    store().remove(id);
}
