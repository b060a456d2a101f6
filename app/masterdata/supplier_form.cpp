/*
 * Builds the supplier editor dialog. loadSupplier copies a record into the boxes and storeSupplier
 * reads them back. Saving refuses a blank name and any text that cannot be stored, and then only
 * closes the dialog as accepted. The caller reads storeSupplier afterwards and writes the record.
 * Help opens the supplier help page.
 */
#include "masterdata/supplier_form.h"

#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/widgets.h"
#include "masterdata/editor_support.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace masterdata;

TSupplierForm::TSupplierForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("供應商資料"));
    resize(560, 420);

    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4,
                                 [this] { saveActionExecute(); }, QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape,
                                 [this] { exitActionExecute(); }, QStringLiteral("取消"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1,
                                 [this] { helpActionExecute(); });

    auto *layout = new QVBoxLayout(this);
    auto *fields = new QGridLayout;
    // Each call adds a labelled line box in the given grid row. Enter in the box moves focus on.
    auto line = [&](int row, const QString &label) {
        auto *edit = new kit::LineEdit(this);
        edit->setEnterMovesFocus(true);
        fields->addWidget(new QLabel(label, this), row, 0);
        fields->addWidget(edit, row, 1);
        return edit;
    };
    // Laid out in the focus order, so that Tab goes from each box to the one below it.
    name = line(0, QStringLiteral("名稱:"));
    contact = line(1, QStringLiteral("聯絡人:"));
    id = line(2, QStringLiteral("訂貨代號:"));
    pid = line(3, QStringLiteral("備貨代號:"));
    tel = line(4, QStringLiteral("電話:"));
    fax = line(5, QStringLiteral("傳真:"));
    address = line(6, QStringLiteral("地址:"));
    // The remark box takes many lines, so it gets its own widget, set up below rather than by the
    // helper.
    remark = new QPlainTextEdit(this);
    remark->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the remark box instead of typing a tab character, so the Tab order can move past
    // it.
    remark->setTabChangesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("備註:"), this), 7, 0, Qt::AlignTop);
    fields->addWidget(remark, 7, 1);
    layout->addLayout(fields, 1);
    layout->addWidget(savePanel(this, {helpAction}, {saveAction, exitAction}));

    // The explicit chain matches the visual rows, so the order holds even when widgets are created
    // in another order.
    QWidget::setTabOrder(name, contact);
    QWidget::setTabOrder(contact, id);
    QWidget::setTabOrder(id, pid);
    QWidget::setTabOrder(pid, tel);
    QWidget::setTabOrder(tel, fax);
    QWidget::setTabOrder(fax, address);
    QWidget::setTabOrder(address, remark);
}

int TSupplierForm::ShowModal()
{
    return kit::execModal(*this);
}

void TSupplierForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
    // Each showing starts in the name box, whichever box had focus before.
    name->setFocus();
}

void TSupplierForm::loadSupplier(const SupplierFields &record)
{
    // The boxes are filled by field name and not in screen order. storeSupplier mirrors this field
    // for field, so a round trip keeps every value.
    name->setText(record.name);
    contact->setText(record.contact);
    tel->setText(record.tel);
    fax->setText(record.fax);
    address->setText(record.address);
    remark->setPlainText(record.remark);
    id->setText(record.id);
    pid->setText(record.pid);
}

SupplierFields TSupplierForm::storeSupplier() const
{
    SupplierFields record;
    record.name = name->text();
    record.contact = contact->text();
    record.tel = tel->text();
    record.fax = fax->text();
    record.address = address->text();
    record.remark = remark->toPlainText();
    record.id = id->text();
    record.pid = pid->text();
    return record;
}

void TSupplierForm::saveActionExecute()
{
    // A name of only spaces is refused too, but the name is stored untrimmed.
    if (name->text().trimmed().isEmpty()) {
        showNotice(QStringLiteral("請輸入名稱."), this);
        return;
    }
    // Every field is checked, each under its on-screen label, so a refusal names the box to fix.
    // The first check to fail stops the save.
    if (!checkStorable(this, {{QStringLiteral("名稱"), name->text()},
                              {QStringLiteral("聯絡人"), contact->text()},
                              {QStringLiteral("電話"), tel->text()},
                              {QStringLiteral("傳真"), fax->text()},
                              {QStringLiteral("地址"), address->text()},
                              {QStringLiteral("訂貨代號"), id->text()},
                              {QStringLiteral("備貨代號"), pid->text()},
                              {QStringLiteral("備註"), remark->toPlainText()}}))
        return;
    // Nothing is written here. Accepting only tells the caller to read storeSupplier.
    accept();
}

void TSupplierForm::exitActionExecute()
{
    reject();
}

void TSupplierForm::helpActionExecute()
{
    kit::openHelpPage(QStringLiteral("Supplier"));
}
