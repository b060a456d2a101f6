/*
 * A small dialog for one consignee's name and phone. The site editor sets name and tel directly
 * before ShowModal and reads them after an Accepted result. saveActionExecute refuses an empty
 * name and passes both fields to checkStorable before accepting. Nothing here stores data.
 */
#include "masterdata/site_contact_form.h"

#include "kit/modal.h"
#include "kit/widgets.h"
#include "masterdata/editor_support.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

// Save and cancel go on the panel; the help action is created without a handler and is not placed
// on it.
TSiteContactForm::TSiteContactForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("收貨人資料"));
    resize(470, 231);
    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4,
                                 [this] { saveActionExecute(); }, QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape,
                                 [this] { exitActionExecute(); }, QStringLiteral("取消"));
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1, nullptr);

    auto *layout = new QVBoxLayout(this);
    auto *fields = new QGridLayout;
    name = new kit::LineEdit(this);
    name->setEnterMovesFocus(true);
    tel = new kit::LineEdit(this);
    tel->setEnterMovesFocus(true);
    fields->addWidget(new QLabel(QStringLiteral("名稱:"), this), 0, 0);
    fields->addWidget(name, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("電話:"), this), 1, 0);
    fields->addWidget(tel, 1, 1);
    layout->addLayout(fields, 1);
    layout->addWidget(masterdata::savePanel(this, {}, {saveAction, exitAction}));
}

int TSiteContactForm::ShowModal()
{
    return kit::execModal(*this);
}

void TSiteContactForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
    name->setFocus();
}

// A blank or space-only name is refused first; a false checkStorable result also keeps the dialog
// open.
void TSiteContactForm::saveActionExecute()
{
    if (name->text().trimmed().isEmpty()) {
        showNotice(QStringLiteral("請輸入名稱."), this);
        return;
    }
    if (!masterdata::checkStorable(this, {{QStringLiteral("名稱"), name->text()},
                                          {QStringLiteral("電話"), tel->text()}}))
        return;
    accept();
}

// Rejected result; the caller then ignores the fields.
void TSiteContactForm::exitActionExecute()
{
    reject();
}
