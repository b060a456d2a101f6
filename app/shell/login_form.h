/*
 * Declares the password dialog: a prompt label, a masked field and login button that both accept,
 * and a cancel button that rejects.
 */
#pragma once
// The password window of the password gate.

#include <QDialog>

class QLabel;

namespace kit {
class LineEdit;
class PushButton;
}

class TLoginForm : public QDialog {
    Q_OBJECT
public:
    explicit TLoginForm(QWidget *owner = nullptr);

    int ShowModal();
    void loginClick();
    void verifyPasswordKeyDown();

    QLabel *Label1;
    kit::LineEdit *password;
    kit::PushButton *login;
    kit::PushButton *cancel;

protected:
    void showEvent(QShowEvent *event) override;
};
