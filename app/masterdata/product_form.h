#pragma once
// The product editor with the package maintenance. Package changes are committed at
// once and stay when the editor is cancelled.

#include "masterdata/stores.h"

#include <QDialog>

class QAction;
class QComboBox;
class QPlainTextEdit;

namespace kit {
class LineEdit;
class PushButton;
}

class TProductForm : public QDialog {
    Q_OBJECT
public:
    explicit TProductForm(QWidget *owner = nullptr);

    int ShowModal();
    void loadProduct(const masterdata::ProductFields &record);
    // The record from the controls; only after the save checks passed.
    masterdata::ProductFields storeProduct() const;

    void saveActionExecute();
    void exitActionExecute();
    void helpActionExecute();
    void selectButtonClick();
    void insertPackageClick();
    void updatePackageClick();
    void deletePackageClick();

    kit::LineEdit *name;
    kit::LineEdit *supplier;
    kit::PushButton *selectButton;
    QComboBox *package;
    kit::PushButton *insertPackage;
    kit::PushButton *updatePackage;
    kit::PushButton *deletePackage;
    kit::LineEdit *askPrice;
    kit::LineEdit *price;
    QPlainTextEdit *remark;
    QAction *saveAction;
    QAction *exitAction;
    QAction *helpAction;

    masterdata::RecordId supplierRef = 0;

protected:
    void showEvent(QShowEvent *event) override;

private:
    masterdata::ProductStore &store() const;
};
