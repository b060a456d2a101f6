#pragma once
// The budget-line dialog of the site editor: a product picked from the product list,
// a colour, a budget price and a budget quantity.

#include "masterdata/stores.h"

#include <QDialog>

class QAction;

namespace kit {
class LineEdit;
class PushButton;
}

class TSiteProductForm : public QDialog {
    Q_OBJECT
public:
    explicit TSiteProductForm(QWidget *owner = nullptr);
    // A new line (no product yet) opens the product picker first.
    int ShowModal();
    void FormShow();
    void selectButtonClick();
    void saveActionExecute();
    void exitActionExecute();

    kit::LineEdit *product;
    kit::PushButton *selectButton;
    kit::LineEdit *color;
    kit::LineEdit *price;
    kit::LineEdit *quantity;
    QWidget *actionPanel;
    QAction *saveAction;
    QAction *exitAction;
    QAction *helpAction;

    masterdata::RecordId productRef = 0;

protected:
    void showEvent(QShowEvent *event) override;
};
