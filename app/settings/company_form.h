#pragma once
// The system settings window: the footer of the printed orders (text, font, height), the
// password and the areas that ask for it, and the firm's company names.

#include "kit/log_font.h"
#include "model/app_data.h"

#include <QDialog>

class QAction;
class QComboBox;
class QListWidget;
class QPlainTextEdit;
class dbDatabase;

namespace kit {
class ActionButton;
class LineEdit;
class PageDocument;
class PushButton;
}

class TCompanyForm : public QDialog {
    Q_OBJECT
public:
    // Fills the company names from the database (which must be open) and ticks every
    // permission item.
    explicit TCompanyForm(QWidget *owner = nullptr);
    TCompanyForm(QWidget *owner, dbDatabase &db);

    int ShowModal();

    void loadSetup(const SetupValues &record);
    // Writes the controls into the record; the footer height must be a whole number
    // (the save action checks it) or the record keeps its own.
    void storeSetup(SetupValues &record) const;
    // Draws the footer of the current controls on the page's current page.
    void drawFooter(kit::PageDocument &page) const;

    void saveActionExecute();
    void exitActionExecute();
    void printActionExecute();
    void helpActionExecute();
    void footerFontButtonClick();
    void insertCompanyClick();
    void updateCompanyClick();
    void deleteCompanyClick();

    QPlainTextEdit *footer;
    kit::PushButton *footerFontButton;
    kit::LineEdit *footerHeight;
    QComboBox *company;
    kit::PushButton *insertCompany;
    kit::PushButton *updateCompany;
    kit::PushButton *deleteCompany;
    kit::LineEdit *password;
    QListWidget *permission;
    QWidget *actionPanel;
    QAction *saveAction;
    QAction *exitAction;
    QAction *printAction;
    QAction *helpAction;

    const kit::LogFont &footerLogFont() const { return footerFont_; }
    bool passwordEdited() const { return passwordEdited_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void setFooterFont(const kit::LogFont &font);

    dbDatabase &db_;
    kit::LogFont footerFont_;
    bool passwordEdited_ = false;
};
