#pragma once
// The order lists: TPrepareListForm (備貨單列表) and TPOListForm (訂貨品列表), one
// window parameterised by the kind: the search by number or by date range, the
// proposal of the next number, insert and update through the editor with the budget
// check, and delete with the item records.

#include "orders/order_book.h"
#include "orders/order_store.h"

#include "masterdata/list_form.h"

#include <memory>

namespace kit {
class DatePicker;
class LineEdit;
} // namespace kit

namespace orders {

class TOrderForm;

// Built on the list frame of the master data: its action panel, grid, printing, help,
// saved widths and delete question; the name search gives way to the number and date
// search.
class TOrderListForm : public TListForm {
    Q_OBJECT
public:
    // The store defaults to the program's database; the clock to the current time.
    TOrderListForm(const OrderKind &kind, QWidget *owner = nullptr, std::unique_ptr<OrderStore> store = nullptr,
                   Clock clock = nullptr);
    ~TOrderListForm() override;

    const OrderKind &kind() const { return kind_; }
    OrderStore &store() { return *store_; }

    std::int32_t nextNumber() { return book_.proposeNumber(); }

    kit::DatePicker *fromDate;
    kit::DatePicker *toDate;
    kit::LineEdit *id;

    // The editor the insert or update action has open (for tests and the printed orders).
    TOrderForm *openEditor() const { return editor_; }

protected:
    std::vector<masterdata::ListRow> listRows(const QString &search) override;
    bool insertRecord() override;
    void updateRecord(int row, masterdata::RecordId id) override;
    std::optional<QString> recordName(masterdata::RecordId id) override;
    QString deleteGuard(masterdata::RecordId id) override;
    void removeRecord(masterdata::RecordId id) override;

private:
    std::unique_ptr<TOrderForm> makeEditor();

    const OrderKind &kind_;
    std::unique_ptr<OrderStore> store_;
    OrderBook book_;
    TOrderForm *editor_ = nullptr;
};

class TPrepareListForm : public TOrderListForm {
    Q_OBJECT
public:
    explicit TPrepareListForm(QWidget *owner = nullptr, std::unique_ptr<OrderStore> store = nullptr,
                              Clock clock = nullptr);
};

class TPOListForm : public TOrderListForm {
    Q_OBJECT
public:
    explicit TPOListForm(QWidget *owner = nullptr, std::unique_ptr<OrderStore> store = nullptr,
                         Clock clock = nullptr);
};

} // namespace orders
