#pragma once
// The site editor: name, main contractor, start date, remark, the consignee grid and
// the budget-line grid (grid number 4) with the prepared and ordered totals per line.
// Edits change only the grids; the list writes the site after OK.

#include "masterdata/stores.h"

#include <QDialog>

#include <set>
#include <vector>

class QAction;
class QPlainTextEdit;

namespace kit {
class DatePicker;
class LineEdit;
class PushButton;
class StringGrid;
}

class TSiteForm : public QDialog {
    Q_OBJECT
public:
    explicit TSiteForm(QWidget *owner = nullptr);

    int ShowModal();
    void loadSite(const masterdata::SiteFields &record);
    masterdata::SiteFields storeSite() const;

    void saveActionExecute();
    void exitActionExecute();
    void pirntActionExecute();
    void helpActionExecute();
    void insertContactClick();
    void updateContactClick();
    void deleteContactClick();
    void insertProductClick();
    void updateProductClick();
    void deleteProductClick();

    void done(int result) override;

    kit::LineEdit *name;
    kit::LineEdit *company;
    kit::DatePicker *transDate;
    QPlainTextEdit *remark;
    kit::StringGrid *siteContacts;
    kit::PushButton *insertContact;
    kit::PushButton *updateContact;
    kit::PushButton *deleteContact;
    kit::StringGrid *siteProducts;
    kit::PushButton *insertProduct;
    kit::PushButton *updateProduct;
    kit::PushButton *deleteProduct;
    QAction *saveAction;
    QAction *exitAction;
    QAction *pirntAction;
    QAction *helpAction;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setBudgetRow(int row, const masterdata::BudgetRow &line);
    // The price and count columns as wide as their numbers need, from their own widths.
    void fitNumberColumns();
    // Positions the consignee rows were loaded from (-1 for rows added here).
    std::vector<int> contactOrigins_;
    std::set<int> usedContacts_;
};
