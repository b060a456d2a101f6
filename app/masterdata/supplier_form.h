#pragma once
// The supplier editor: checks its own fields and closes with the OK result; the list
// writes the record.

#include "masterdata/stores.h"

#include <QDialog>

class QAction;
class QPlainTextEdit;

namespace kit {
class LineEdit;
}

class TSupplierForm : public QDialog {
    Q_OBJECT
public:
    explicit TSupplierForm(QWidget *owner = nullptr);

    int ShowModal();
    void loadSupplier(const masterdata::SupplierFields &record);
    masterdata::SupplierFields storeSupplier() const;

    void saveActionExecute();
    void exitActionExecute();
    void helpActionExecute();

    kit::LineEdit *name;
    kit::LineEdit *contact;
    kit::LineEdit *tel;
    kit::LineEdit *fax;
    kit::LineEdit *address;
    kit::LineEdit *id;
    kit::LineEdit *pid;
    QPlainTextEdit *remark;
    QAction *saveAction;
    QAction *exitAction;
    QAction *helpAction;

protected:
    void showEvent(QShowEvent *event) override;
};
