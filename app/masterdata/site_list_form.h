#pragma once
// The site list (grid number 3), newest start date first, and site picker.
// Picker columns: 0 object identifier, 1 name, 2 main contractor.

#include "masterdata/list_form.h"

class TSiteListForm : public TListForm {
    Q_OBJECT
public:
    explicit TSiteListForm(QWidget *owner = nullptr);

protected:
    std::vector<masterdata::ListRow> listRows(const QString &search) override;
    bool insertRecord() override;
    void updateRecord(int row, masterdata::RecordId id) override;
    std::optional<QString> recordName(masterdata::RecordId id) override;
    QString deleteGuard(masterdata::RecordId id) override;
    void removeRecord(masterdata::RecordId id) override;

private:
    masterdata::SiteStore &store() const;
};
