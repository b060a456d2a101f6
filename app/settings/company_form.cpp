/*
 * Lets the user edit the printed-order footer (text, font, height), the password, the permission
 * ticks and the company names, and checks but does not store them itself. The constructor fills
 * the controls with defaults; loadSetup then overwrites them from a record and storeSetup writes
 * them back, so whoever opens the window calls loadSetup before showing it and storeSetup after an
 * accepted close. The company buttons write to the database and commit at once, so those changes
 * stand even if the window is later cancelled. Checks and conversions come from the settings
 * rules; the window holds only control state, the chosen LogFont and the password-edited flag.
 */
#include "settings/company_form.h"

#include "kit/combo_box.h"
#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/widgets.h"
#include "model/app_database.h"
#include "print/print_preview_form.h"
#include "settings/settings_rules.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>

// Uses the application's shared database, so the company buttons and name list work on it.
TCompanyForm::TCompanyForm(QWidget *owner) : TCompanyForm(owner, appDatabase) {}

// These defaults (default footer and font, height 100, every permission ticked, empty password)
// are also what a never-shown instance hands to storeSetup to build a first settings record;
// loadSetup replaces them.
TCompanyForm::TCompanyForm(QWidget *owner, dbDatabase &db) : QDialog(owner), db_(db)
{
    build();
    setFooterFont(kit::defaultFooterLogFont());
    footer->setPlainText(footerForEdit(defaultFooterText()));
    if (db_.isOpen()) {
        // Combo order follows companyNames, and the update and delete buttons pass the combo row
        // to the database as the company's position, so the two must stay in the same order.
        company->addItems(companyNames(db_));
        if (company->count() > 0)
            company->setCurrentIndex(0);
    }
    for (int i = 0; i < permission->count(); ++i)
        permission->item(i)->setCheckState(Qt::Checked);
}

void TCompanyForm::build()
{
    setWindowTitle(QStringLiteral("系統設定"));
    setFixedSize(800, 459);
    setFont(kit::mingFont(16));

    // Every caption gets the same 90 by 28 box at the given position.
    auto label = [this](const QString &text, int x, int y) {
        auto *l = new QLabel(text, this);
        l->setGeometry(x, y, 90, 28);
        return l;
    };
    label(QStringLiteral("尾部:"), 16, 16);
    footer = new QPlainTextEdit(this);
    footer->setLineWrapMode(QPlainTextEdit::NoWrap);
    footer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    footer->setGeometry(110, 16, 670, 150);
    // Tab moves focus on instead of typing a tab into the footer.
    footer->setTabChangesFocus(true);
    footerFontButton = new kit::PushButton(QStringLiteral("字形"), this);
    footerFontButton->setGeometry(110, 174, 80, 30);
    connect(footerFontButton, &QPushButton::clicked, this, &TCompanyForm::footerFontButtonClick);

    label(QStringLiteral("低高:"), 16, 214);
    footerHeight = new kit::LineEdit(QStringLiteral("100"), this);
    footerHeight->setGeometry(110, 214, 100, 28);

    label(QStringLiteral("公司名稱:"), 16, 252);
    company = new kit::ComboBox(this);
    company->setEditable(false);
    company->setGeometry(110, 252, 420, 28);
    insertCompany = new kit::PushButton(QStringLiteral("加"), this);
    insertCompany->setGeometry(540, 252, 44, 28);
    updateCompany = new kit::PushButton(QStringLiteral("改"), this);
    updateCompany->setGeometry(590, 252, 44, 28);
    deleteCompany = new kit::PushButton(QStringLiteral("刪"), this);
    deleteCompany->setGeometry(640, 252, 44, 28);
    connect(insertCompany, &QPushButton::clicked, this, &TCompanyForm::insertCompanyClick);
    connect(updateCompany, &QPushButton::clicked, this, &TCompanyForm::updateCompanyClick);
    connect(deleteCompany, &QPushButton::clicked, this, &TCompanyForm::deleteCompanyClick);

    label(QStringLiteral("密碼:"), 16, 290);
    password = new kit::LineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    password->setGeometry(110, 290, 200, 28);
    // textEdited fires only on user typing, not on setText, so the placeholder that loadSetup puts
    // in does not count as an edit.
    connect(password, &QLineEdit::textEdited, this, [this] { passwordEdited_ = true; });

    label(QStringLiteral("需要密碼:"), 16, 328);
    permission = new QListWidget(this);
    permission->setFlow(QListView::LeftToRight);
    permission->setWrapping(true);
    permission->setGeometry(110, 328, 670, 56);
    for (const QString &text : permissionItems) {
        auto *item = new QListWidgetItem(text, permission);
        // Items are checkable; their row order is the bit order permissionBits uses, item i being
        // bit i.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }

    actionPanel = new QWidget(this);
    actionPanel->setGeometry(0, 395, 800, 64);
    saveAction = kit::makeAction(this, QStringLiteral("儲存 F4"), Qt::Key_F4,
                                 [this] { saveActionExecute(); }, QStringLiteral("儲存"));
    exitAction = kit::makeAction(this, QStringLiteral("取消 Esc"), Qt::Key_Escape,
                                 [this] { exitActionExecute(); }, QStringLiteral("取消"));
    printAction = kit::makeAction(this, QStringLiteral("列印 F11"), Qt::Key_F11,
                                  [this] { printActionExecute(); });
    helpAction = kit::makeAction(this, QStringLiteral("說明 F1"), Qt::Key_F1,
                                 [this] { helpActionExecute(); });
    struct Place {
        QAction *action;
        int x;
    };
    // Buttons for the four actions, so the keys and the buttons run the same handlers.
    for (Place p : {Place{helpAction, 16}, Place{printAction, 136}, Place{saveAction, 544},
                    Place{exitAction, 664}}) {
        auto *b = new kit::ActionButton(p.action, actionPanel);
        b->setGeometry(p.x, 8, 110, 46);
    }

    setTabOrder(footer, footerFontButton);
    setTabOrder(footerFontButton, footerHeight);
    setTabOrder(footerHeight, company);
    setTabOrder(company, insertCompany);
    setTabOrder(insertCompany, updateCompany);
    setTabOrder(updateCompany, deleteCompany);
    setTabOrder(deleteCompany, password);
    setTabOrder(password, permission);
}

int TCompanyForm::ShowModal()
{
    return kit::execModal(*this);
}

void TCompanyForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (parentWidget() != nullptr)
        move(parentWidget()->window()->geometry().center() - rect().center());
    footer->setFocus(Qt::OtherFocusReason);
}

void TCompanyForm::setFooterFont(const kit::LogFont &font)
{
    // The LogFont is kept beside the QFont so storeSetup can write its bytes and the font button
    // keeps its character set.
    footerFont_ = font;
    footer->setFont(font.toFont());
}

void TCompanyForm::loadSetup(const SetupValues &record)
{
    // Bytes that do not decode leave the current font as it is.
    if (std::optional<kit::LogFont> font = kit::LogFont::fromBytes(record.footerFont))
        setFooterFont(*font);
    footer->setPlainText(footerForEdit(record.footer));
    footerHeight->setText(QString::number(record.footerHeight));
    for (int i = 0; i < permission->count(); ++i)
        permission->item(i)->setCheckState(permissionTicked(record.permission, i) ? Qt::Checked
                                                                                  : Qt::Unchecked);
    // A set password shows only the placeholder; the stored digest never reaches the field. Typing
    // clears passwordEdited_'s reset below only if the user edits again.
    password->setText(record.password.isEmpty() ? QString() : passwordPlaceholder);
    passwordEdited_ = false;
}

void TCompanyForm::storeSetup(SetupValues &record) const
{
    record.footerFont = footerFont_.toBytes();
    record.footer = footerForStore(footer->toPlainText());
    // A height that is not a valid number leaves the record's own height.
    if (std::optional<qint32> height = footerHeightValue(footerHeight->text()))
        record.footerHeight = *height;
    // Any edit makes the whole field text the new password; an edited field left blank removes it.
    record.password = storedPasswordAfterEdit(record.password, passwordEdited_, password->text());
    QList<bool> ticked;
    for (int i = 0; i < permission->count(); ++i)
        ticked << (permission->item(i)->checkState() == Qt::Checked);
    record.permission = permissionBits(ticked);
}

void TCompanyForm::drawFooter(kit::PageDocument &page) const
{
    // Uses the field's text and height as typed, so the preview shows unsaved changes.
    drawFooterOn(page, footer->toPlainText(), footer->font(), footerHeight->text());
}

void TCompanyForm::saveActionExecute()
{
    // A height that is no number stops here, with what was typed still in the window.
    if (!footerHeightValue(footerHeight->text())) {
        showNotice(footerHeightError(footerHeight->text()), this);
        footerHeight->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The footer must also be storable; the first character that cannot be stored is named in the
    // notice.
    QString refused = unstorableNotice(QStringLiteral("尾部"), footer->toPlainText());
    if (!refused.isEmpty()) {
        showNotice(refused, this);
        footer->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Only closes as accepted; the values are written by the caller through storeSetup.
    accept();
}

void TCompanyForm::exitActionExecute()
{
    reject();
}

void TCompanyForm::printActionExecute()
{
    // The unsaved current settings, on the preview's first page.
    TPrintPreviewForm preview(this);
    drawFooter(preview.GmPreview1->document());
    preview.ShowModal();
}

void TCompanyForm::helpActionExecute()
{
    kit::openHelpPage(QStringLiteral("System"));
}

void TCompanyForm::footerFontButtonClick()
{
    if (std::optional<QFont> chosen = kit::chooseFont(this, footer->font()))
        setFooterFont(kit::LogFont::fromFont(*chosen, footerFont_.charSet));
}

void TCompanyForm::insertCompanyClick()
{
    QString name;
    // Cancelling the prompt adds nothing.
    if (!askText(companyPrompt, name, this))
        return;
    QString refused = unstorableNotice(QStringLiteral("公司名稱"), name);
    if (!refused.isEmpty()) {
        showNotice(refused, this);
        return;
    }
    ::insertCompany(db_, name);
    // Committed at once, independent of whether the window is later saved or cancelled.
    db_.commit();
    company->addItem(name);
    // The new name is appended and selected, matching its place at the end of the list.
    company->setCurrentIndex(company->count() - 1);
}

void TCompanyForm::updateCompanyClick()
{
    // -1 when the combo is empty, so there is nothing to rename.
    int row = company->currentIndex();
    if (row < 0)
        return;
    QString name = company->itemText(row);
    if (!askText(companyPrompt, name, this))
        return;
    QString refused = unstorableNotice(QStringLiteral("公司名稱"), name);
    if (!refused.isEmpty()) {
        showNotice(refused, this);
        return;
    }
    // The combo text changes only when the database rename succeeds; the commit happens either
    // way.
    if (renameCompany(db_, row, name))
        company->setItemText(row, name);
    db_.commit();
}

void TCompanyForm::deleteCompanyClick()
{
    int row = company->currentIndex();
    if (row < 0)
        return;
    if (!askYesNo(companyDeleteQuestion(company->itemText(row)), this))
        return;
    // Committed before the result is looked at, whatever it is.
    CompanyRemoval result = removeCompany(db_, row);
    db_.commit();
    if (result == CompanyRemoval::InUse) {
        showNotice(companyInUseMessage, this);
        return;
    }
    // Any result other than InUse or Removed leaves the combo untouched; after a removal the first
    // remaining name, or none, is selected.
    if (result == CompanyRemoval::Removed) {
        company->removeItem(row);
        company->setCurrentIndex(company->count() > 0 ? 0 : -1);
    }
}
