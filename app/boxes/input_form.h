#pragma once
// The one-line input window behind askText.

#include <QDialog>

class QAction;
class QLabel;

namespace kit {
class LineEdit;
class PushButton;
}

class TInputForm : public QDialog {
    Q_OBJECT
public:
    explicit TInputForm(QWidget *owner = nullptr);

    QLabel *msg;
    kit::LineEdit *inputText;
    kit::PushButton *YesButton;
    kit::PushButton *NoButton;
    QAction *YesAction;
    QAction *NoAction;

    // A blank text may be confirmed with 確定 (never with Enter).
    bool allowEmpty = false;

    void YesActionExecute();
    void inputTextKeyDown();

protected:
    void showEvent(QShowEvent *event) override;
};
