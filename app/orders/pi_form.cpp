/*
 * Builds the dialog in which an order item's site budget line, unit price and quantity are chosen.
 * The caller fills the grid with fillSiteProducts, can preselect the item's line with chooseRow,
 * and then runs ShowModal. When the dialog closes, the caller reads the selected row and the two
 * entries. Selecting a row copies that row's list price into the price entry. Saving accepts only
 * when a line is chosen and checkPickerEntry passes. choiceCleared_ records a failed chooseRow
 * until the user selects a row again.
 */
#include "orders/pi_form.h"

#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/number_fit.h"
#include "kit/select_on_focus.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "masterdata/list_rules.h"
#include "orders/order_columns.h"
#include "orders/order_rules.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QVBoxLayout>

namespace orders {

namespace {

struct Column {
    const char *title;
    int width;
};
// The columns line up with the cells from pickerRowCells. The ID column is 1 pixel wide, so it is
// present but out of sight.
constexpr Column pickerColumns[] = {
    {"ID", 1}, {"材料名稱", 360}, {"顏色", 80}, {"面價", 50}, {"實價", 50},
    {"單價", 80}, {"預算", 60}, {"備貨", 60}, {"訂貨", 60},
};

} // namespace

// Prices go through storedAmountText, the budget price through the fixed form, and the budget and
// totals through plain integers.
QStringList pickerRowCells(const PickerLine &line)
{
    return {QString::number(line.product),
            line.productName,
            line.color,
            masterdata::storedAmountText(line.askPrice),
            masterdata::storedAmountText(line.price),
            masterdata::storedAmountFixedText(line.budgetPrice),
            QString::number(line.budget),
            QString::number(line.prepared),
            QString::number(line.ordered)};
}

TPIForm::TPIForm(OrderStore &store, QWidget *owner) : QDialog(owner), store_(store)
{
    setWindowTitle(QStringLiteral("訂貨資料"));
    setFont(kit::mingFont(16));
    resize(800, 600);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("材料:"), this));
    siteProducts = new kit::StringGrid(this);
    siteProducts->setColCount(9);
    siteProducts->setDefaultRowHeight(22);
    siteProducts->setColumnSizing(true);
    // Row 0 holds the column titles. Data rows start at 1.
    for (int c = 0; c < 9; ++c) {
        siteProducts->setCell(c, 0, QString::fromUtf8(pickerColumns[c].title));
        siteProducts->setColWidth(c, pickerColumns[c].width);
    }
    layout->addWidget(siteProducts, 1);

    auto *entries = new QHBoxLayout;
    entries->addWidget(new QLabel(QStringLiteral("價格:"), this));
    price = new kit::LineEdit(QStringLiteral("0"), this);
    price->setEnterMovesFocus(true);
    entries->addWidget(price);
    entries->addWidget(new QLabel(QStringLiteral("訂購數量:"), this));
    quantity = new kit::LineEdit(QStringLiteral("0"), this);
    quantity->setEnterMovesFocus(true);
    entries->addWidget(quantity);
    kit::selectAllOnFocus(price);
    kit::selectAllOnFocus(quantity);
    entries->addStretch();
    layout->addLayout(entries);

    actionPanel = new QWidget(this);
    auto *buttons = new QHBoxLayout(actionPanel);
    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4, [this] { saveActionExecute(); },
                                 QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape, [this] { exitActionExecute(); },
                                 QStringLiteral("取消"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1, [this] { helpActionExecute(); });
    buttons->addStretch();
    for (QAction *a : {saveAction, exitAction, helpAction})
        buttons->addWidget(new kit::ActionButton(a, actionPanel));
    layout->addWidget(actionPanel);

    kit::moveFocusOnEnter(siteProducts);
    // The column is ignored: any cell selects its row.
    connect(siteProducts, &kit::StringGrid::cellSelected, this, [this](int, int row) { siteProductsSelectCell(row); });
    connect(siteProducts, &kit::StringGrid::dblClick, this, [this] { siteProductsDblClick(); });
    // Any selection made after a failed chooseRow ends the cleared state, so hasChoice can become
    // true again.
    connect(siteProducts->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (siteProducts->selectionModel()->hasSelection())
            choiceCleared_ = false;
    });

    // The widths are shared with the site window, which alone writes them back.
    restoreColumnWidths(*siteProducts, pickerGrid, store_);
}

TPIForm::~TPIForm() = default;

int TPIForm::ShowModal()
{
    return kit::execModal(*this);
}

void TPIForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A row chosen before the window had its size was scrolled into a grid one row
    // high, to its top; at full size the grid scrolls only as far as the row needs.
    siteProducts->scrollToTop();
    // Scrolls only when there is a real choice. A cleared choice leaves the grid at its top.
    if (hasChoice())
        siteProducts->scrollTo(siteProducts->currentIndex());
}

void TPIForm::fillSiteProducts(RecordId site, RecordId supplier)
{
    // Keeps only the title row, so a refill replaces the earlier lines.
    siteProducts->setRowCount(1);
    for (const PickerLine &line : store_.pickerLines(site, supplier)) {
        const int row = siteProducts->addRow();
        const QStringList cells = pickerRowCells(line);
        for (int c = 0; c < cells.size(); ++c)
            siteProducts->setCell(c, row, cells.at(c));
    }
    // The price and count columns as wide as their numbers need, from their own widths.
    for (int c = 3; c < 9; ++c) {
        // Resetting the width first means a refill with shorter numbers does not keep the widths
        // grown for an earlier site.
        siteProducts->setColWidth(c, pickerColumns[c].width);
        kit::widenForNumbers(*siteProducts, c, 4);
    }
    // When at least one line is listed, the first line is chosen and its list price is filled in.
    // With no lines there is no choice, and a save does nothing.
    if (siteProducts->rowCount() > 1) {
        siteProducts->setFixedRows(1);
        siteProducts->setSelectedRow(1);
        price->setText(siteProducts->cell(3, 1));
    }
}

// Compares texts, so productId must be written as QString::number gives it, and the colour must
// match the decoded cell exactly.
bool TPIForm::chooseRow(const QString &productId, const QString &color)
{
    for (int r = 1; r < siteProducts->rowCount(); ++r) {
        if (siteProducts->cell(0, r) == productId && siteProducts->cell(2, r) == color) {
            siteProducts->setSelectedRow(r);
            choiceCleared_ = false;
            return true;
        }
    }
    // The item's line is no longer listed: choosing for the user would replace the
    // item's product by whatever row happened to be first.
    siteProducts->selectionModel()->clearSelection();
    choiceCleared_ = true;
    return false;
}

bool TPIForm::hasChoice() const
{
    // The header row is 0, so a real choice has a selection top above 0.
    return !choiceCleared_ && siteProducts->selectionTop() > 0;
}

void TPIForm::saveActionExecute()
{
    // Without a chosen line the save does nothing and gives no notice.
    if (!hasChoice())
        return;
    // A bad entry shows its notice and keeps the dialog open for correction.
    switch (checkPickerEntry(price->text(), quantity->text())) {
    case PickerEntry::BadPrice:
        showNotice(QString::fromUtf8(badPriceMessage), this);
        return;
    case PickerEntry::BadQuantity:
        showNotice(QString::fromUtf8(badQuantityMessage), this);
        return;
    case PickerEntry::Ok:
        break;
    }
    accept();
}

void TPIForm::exitActionExecute()
{
    reject();
}

void TPIForm::helpActionExecute()
{
    // The same help page opens whichever kind of order the dialog serves.
    kit::openHelpPage(QStringLiteral("PO"));
}

void TPIForm::siteProductsSelectCell(int row)
{
    // The header row is ignored. Selecting a data row replaces any typed price with that row's
    // list price.
    if (row > 0)
        price->setText(siteProducts->cell(3, row));
}

void TPIForm::siteProductsDblClick()
{
    // A double-click on a line takes the user straight to the quantity entry.
    quantity->setFocus();
}

} // namespace orders
