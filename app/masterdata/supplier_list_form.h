#pragma once
// The supplier list (grid number 1) and supplier picker.
// Picker columns: 0 object identifier, 1 name, 2 contact, 3 telephone, 4 fax,
// 5 purchase-order code, 6 preparation code.

#include "masterdata/list_form.h"

class TSupplierListForm : public TListForm {
    Q_OBJECT
public:
    explicit TSupplierListForm(QWidget *owner = nullptr);

protected:
    std::vector<masterdata::ListRow> listRows(const QString &search) override;
    bool insertRecord() override;
    void updateRecord(int row, masterdata::RecordId id) override;
    std::optional<QString> recordName(masterdata::RecordId id) override;
    QString deleteGuard(masterdata::RecordId id) override;
    void removeRecord(masterdata::RecordId id) override;

private:
    masterdata::SupplierStore &store() const;
};

namespace masterdata {
// The display cells (columns 1 to 6) of a supplier.
QStringList supplierCells(const SupplierFields &supplier);
} // namespace masterdata
