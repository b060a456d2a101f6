#pragma once
// The order editors: TPrepareForm (備貨單) and TPOForm (訂貨單), one design
// parameterised by the kind. The editor never writes to the database: its caller
// loads an order into it, shows it, and on the OK result takes the order it holds
// (storePrepare / storePO) and stores it.

#include "orders/order_store.h"

#include <QDialog>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace kit {
class DatePicker;
class LineEdit;
class NumberBox;
class PushButton;
class StringGrid;
} // namespace kit

namespace orders {

class TOrderForm;

// Printing of the order (F10) and of its cancellation notice (F11) is plugged in here
// by the printed-orders unit; without a printer both actions do nothing.
enum class OrderPrint { Order, CancelNotice };
using OrderPrinter = std::function<void(TOrderForm &editor, OrderPrint what)>;
void setOrderPrinter(OrderPrinter printer);

// The supplier and site pickers: the chosen row's cells (column 0 the object
// identifier) or nothing when cancelled. The master-data list windows in picker mode
// serve by default (an empty picker puts them back); tests may put their own.
using RowPicker = std::function<std::optional<QStringList>(QWidget *owner)>;
void setSupplierPicker(RowPicker picker);
void setSitePicker(RowPicker picker);

class TOrderForm : public QDialog {
    Q_OBJECT
public:
    TOrderForm(const OrderKind &kind, OrderStore &store, QWidget *owner = nullptr);
    ~TOrderForm() override;

    const OrderKind &kind() const { return kind_; }
    int ShowModal();

    // The order into the controls, and the controls as an order (the number must
    // have passed the save's check).
    void loadOrder(const OrderFields &order);
    OrderFields storeOrder() const;

    void updateTotal();

    // Handlers.
    void saveActionExecute();
    void exitActionExecute();
    void printActionExecute();
    void cancelActionExecute();
    void helpActionExecute();
    void insertProductClick();
    void updateProductClick();
    void deleteProductClick();
    void selectSupplierButtonClick();
    void selectSiteButtonClick();

    // Controls.
    kit::LineEdit *supplier;
    kit::PushButton *selectSupplierButton;
    kit::LineEdit *site;
    kit::PushButton *selectSiteButton;
    QComboBox *siteContact = nullptr; // purchase orders only
    QComboBox *company;
    kit::DatePicker *transDate;
    kit::LineEdit *supplierId;
    kit::LineEdit *id;
    kit::LineEdit *contact;
    QLabel *remarkLabel;
    QPlainTextEdit *remark;
    kit::LineEdit *remark2 = nullptr; // purchase orders only
    QLabel *orderLabel;
    kit::PushButton *insertProduct;
    kit::PushButton *updateProduct;
    kit::PushButton *deleteProduct;
    kit::StringGrid *items;
    kit::NumberBox *totalAmount;
    QWidget *cSavePanel;

    QAction *saveAction;
    QAction *exitAction;
    QAction *printAction;
    QAction *cancelAction;
    QAction *helpAction;

    RecordId supplierRef = 0;
    RecordId siteRef = 0;

protected:
    void done(int result) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillConsignees(const SiteInfo &info);
    void lockSupplierAndSite();
    void setItemRow(int row, const QStringList &pickerCells, const QString &price,
                    const QString &quantity);
    bool hasItem(const QString &productId, const QString &color, int exceptRow) const;

    const OrderKind &kind_;
    OrderStore &store_;
    std::vector<CompanyEntry> companies_;
};

class TPrepareForm : public TOrderForm {
    Q_OBJECT
public:
    explicit TPrepareForm(OrderStore &store, QWidget *owner = nullptr);
    void loadPrepare(const OrderFields &order) { loadOrder(order); }
    void storePrepare(OrderFields &order) const { order = storeOrder(); }
};

class TPOForm : public TOrderForm {
    Q_OBJECT
public:
    explicit TPOForm(OrderStore &store, QWidget *owner = nullptr);
    void loadPO(const OrderFields &order) { loadOrder(order); }
    void storePO(OrderFields &order) const { order = storeOrder(); }
};

} // namespace orders
