/*
 * The consignee dialog, with public fields that the site editor fills and reads around ShowModal.
 */
#pragma once
// The consignee dialog of the site editor.

#include <QDialog>

class QAction;

namespace kit {
class LineEdit;
}

class TSiteContactForm : public QDialog {
    Q_OBJECT
public:
    explicit TSiteContactForm(QWidget *owner = nullptr);
    int ShowModal();
    void saveActionExecute();
    void exitActionExecute();

    // Public so the caller can prefill them and read them after OK.
    kit::LineEdit *name;
    kit::LineEdit *tel;
    QAction *saveAction;
    QAction *exitAction;
    QAction *helpAction;

protected:
    void showEvent(QShowEvent *event) override;
};
