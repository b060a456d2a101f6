#pragma once
// TPIForm (訂貨資料): the site-product picker in which an order item is chosen: the
// site's budget lines of the order's supplier with list price, price, budget price,
// budget and the prepared and ordered totals, and the unit price and quantity of the
// item. It stores nothing.

#include "orders/order_store.h"

#include <QDialog>

class QAction;

namespace kit {
class LineEdit;
class StringGrid;
} // namespace kit

namespace orders {

// The cells of one picker row (columns 0 to 8).
QStringList pickerRowCells(const PickerLine &line);

class TPIForm : public QDialog {
    Q_OBJECT
public:
    TPIForm(OrderStore &store, QWidget *owner = nullptr);
    ~TPIForm() override;

    int ShowModal();
    void fillSiteProducts(RecordId site, RecordId supplier);

    // Selects the first row of the product and colour (column 0 and 2 as texts); when
    // none matches, no row is chosen and a save needs the user to choose one.
    bool chooseRow(const QString &productId, const QString &color);
    // Whether a line is chosen for a save.
    bool hasChoice() const;

    void saveActionExecute();
    void exitActionExecute();
    void helpActionExecute();
    void siteProductsSelectCell(int row);
    void siteProductsDblClick();

    kit::StringGrid *siteProducts;
    kit::LineEdit *price;
    kit::LineEdit *quantity;
    QWidget *actionPanel;
    QAction *saveAction;
    QAction *exitAction;
    QAction *helpAction;

protected:
    void showEvent(QShowEvent *event) override;

private:
    OrderStore &store_;
    bool choiceCleared_ = false;
};

} // namespace orders
