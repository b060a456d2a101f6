/*
 * Builds the budget-line dialog the site editor opens for one product, colour, budget price and
 * budget quantity. The picker fills productRef, the name and the price. Saving runs the shared
 * budget-line checks, then the storable check on the colour, and then closes the dialog accepted.
 * Reading the fields back is left to the caller.
 */
#include "masterdata/site_product_form.h"

#include "kit/modal.h"
#include "kit/select_on_focus.h"
#include "kit/widgets.h"
#include "masterdata/editor_support.h"
#include "masterdata/product_list_form.h"
#include "masterdata/site_rules.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

TSiteProductForm::TSiteProductForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("地盤材質資料"));
    resize(759, 269);
    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4,
                                 [this] { saveActionExecute(); }, QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape,
                                 [this] { exitActionExecute(); }, QStringLiteral("取消"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1, nullptr);

    auto *layout = new QVBoxLayout(this);
    auto *fields = new QGridLayout;
    product = new kit::LineEdit(this);
    product->setGreyReadOnly(true);
    product->setEnterMovesFocus(true);
    selectButton = new kit::PushButton(QStringLiteral("選"), this);
    color = new kit::LineEdit(this);
    color->setUpperCase(true);
    color->setEnterMovesFocus(true);
    // Price and quantity start at "0", so an untouched field fails the above-zero checks on save
    // rather than failing to parse.
    price = new kit::LineEdit(QStringLiteral("0"), this);
    price->setEnterMovesFocus(true);
    quantity = new kit::LineEdit(QStringLiteral("0"), this);
    quantity->setEnterMovesFocus(true);
    kit::selectAllOnFocus(price);
    kit::selectAllOnFocus(quantity);
    fields->addWidget(new QLabel(QStringLiteral("材料:"), this), 0, 0);
    fields->addWidget(product, 0, 1);
    fields->addWidget(selectButton, 0, 2);
    fields->addWidget(new QLabel(QStringLiteral("顏色:"), this), 1, 0);
    fields->addWidget(color, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("價格:"), this), 2, 0);
    fields->addWidget(price, 2, 1);
    fields->addWidget(new QLabel(QStringLiteral("預算數量:"), this), 3, 0);
    fields->addWidget(quantity, 3, 1);
    layout->addLayout(fields, 1);
    actionPanel = masterdata::savePanel(this, {}, {saveAction, exitAction});
    layout->addWidget(actionPanel);

    // Focus runs colour, price, quantity, then back up to the product box and its button, because
    // the product is usually picked before the dialog opens.
    QWidget::setTabOrder(color, price);
    QWidget::setTabOrder(price, quantity);
    QWidget::setTabOrder(quantity, product);
    QWidget::setTabOrder(product, selectButton);
    connect(selectButton, &QPushButton::clicked, this, [this] { selectButtonClick(); });
}

int TSiteProductForm::ShowModal()
{
    // The picker of a new line comes first, so that each window answers in the order
    // it appears.
    FormShow();
    // FormShow has already run, so a new line's picker is answered before this dialog appears.
    return kit::execModal(*this);
}

void TSiteProductForm::FormShow()
{
    // Only a new line, with no product chosen yet, opens the picker by itself. An existing line
    // keeps its product until the button is pressed.
    if (productRef == 0)
        selectButtonClick();
}

void TSiteProductForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
    // The caller may disable the colour box, and then focus goes to the price instead.
    if (color->isEnabled())
        color->setFocus();
    else
        price->setFocus();
}

void TSiteProductForm::selectButtonClick()
{
    auto picker = std::make_unique<TProductListForm>(this);
    // A cancelled pick leaves the product, price and focus as they were.
    if (auto row = pick(*picker)) {
        productRef = row->id;
        product->setText(row->column(1));
        // Column 4 of the picked row replaces any price typed so far.
        price->setText(row->column(4));
        color->setFocus();
    }
}

void TSiteProductForm::saveActionExecute()
{
    // The shared rules refuse in order: no product, then the price, then the quantity. Only the
    // first refusal is shown.
    if (auto refusal = masterdata::budgetLineRefusal(productRef, price->text(), quantity->text())) {
        showNotice(*refusal, this);
        return;
    }
    // Only the colour is checked for storability. The product name is read-only and the numbers
    // were checked above.
    if (!masterdata::checkStorable(this, {{QStringLiteral("顏色"), color->text()}}))
        return;
    accept();
}

void TSiteProductForm::exitActionExecute()
{
    reject();
}
