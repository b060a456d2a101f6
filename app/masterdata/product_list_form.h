#pragma once
// The product list (grid number 2) and product picker.
// Picker columns: 0 object identifier, 1 name, 2 supplier's name, 3 package's name,
// 4 price with two decimals.

#include "masterdata/list_form.h"

class TProductListForm : public TListForm {
    Q_OBJECT
public:
    explicit TProductListForm(QWidget *owner = nullptr);

protected:
    std::vector<masterdata::ListRow> listRows(const QString &search) override;
    bool insertRecord() override;
    void updateRecord(int row, masterdata::RecordId id) override;
    std::optional<QString> recordName(masterdata::RecordId id) override;
    QString deleteGuard(masterdata::RecordId id) override;
    void removeRecord(masterdata::RecordId id) override;

private:
    masterdata::ProductStore &store() const;
};
