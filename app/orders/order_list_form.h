#pragma once
// The order lists: TPrepareListForm (備貨單列表) and TPOListForm (訂貨品列表), one
// window parameterised by the kind: the search by number or by date range, the
// proposal of the next number, insert and update through the editor with the budget
// check, and delete with the item records.

#include "orders/order_book.h"
#include "orders/order_store.h"

#include <QDialog>

#include <memory>

class QAction;
class QLabel;

namespace kit {
class DatePicker;
class LineEdit;
class PushButton;
class StringGrid;
} // namespace kit

namespace orders {

class TOrderForm;

class TOrderListForm : public QDialog {
    Q_OBJECT
public:
    // The store defaults to the program's database; the clock to the current time.
    TOrderListForm(const OrderKind &kind, QWidget *owner = nullptr, std::unique_ptr<OrderStore> store = nullptr,
                   Clock clock = nullptr);
    ~TOrderListForm() override;

    const OrderKind &kind() const { return kind_; }
    OrderStore &store() { return *store_; }
    int ShowModal();

    void fillList();
    std::int32_t nextNumber() { return book_.proposeNumber(); }

    // Handlers.
    void insertActionExecute();
    void updateActionExecute();
    void deleteActionExecute();
    void printActionExecute();
    void helpActionExecute();
    void closeActionExecute();
    void searchButtonClick();
    void gridDblClick();

    QWidget *actionPanel;
    QWidget *Panel2;
    kit::DatePicker *fromDate;
    kit::DatePicker *toDate;
    kit::LineEdit *id;
    kit::PushButton *searchButton;
    QLabel *total;
    kit::StringGrid *grid;
    QAction *insertAction;
    QAction *updateAction;
    QAction *deleteAction;
    QAction *printAction;
    QAction *helpAction;
    QAction *closeAction;

    // The editor the insert or update action has open (for tests and the printed orders).
    TOrderForm *openEditor() const { return editor_; }

protected:
    void done(int result) override;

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
