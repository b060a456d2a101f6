/*
 * Builds the fixed-size password dialog; the Enter key in the masked field and the login button
 * both go through loginClick to accept, while the cancel button rejects, and showing the window
 * centres it and puts the focus in the field.
 */
#include "shell/login_form.h"

#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/widgets.h"

#include <QLabel>

TLoginForm::TLoginForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("密碼"));
    setFixedSize(379, 220);
    setFont(kit::mingFont(16));

    Label1 = new QLabel(QStringLiteral("請輸入密碼:"), this);
    Label1->setGeometry(40, 40, 300, 24);

    password = new kit::LineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    password->setGeometry(40, 72, 297, 28);
    connect(password, &kit::LineEdit::enterPressed, this, &TLoginForm::verifyPasswordKeyDown);

    login = new kit::PushButton(QStringLiteral("登入"), this);
    login->setGeometry(80, 140, 97, 33);
    connect(login, &QPushButton::clicked, this, &TLoginForm::loginClick);
    cancel = new kit::PushButton(QStringLiteral("離開"), this);
    cancel->setGeometry(200, 140, 97, 33);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TLoginForm::ShowModal()
{
    return kit::execModal(*this);
}

void TLoginForm::loginClick()
{
    // Only closes as accepted; the typed text stays in password after the dialog closes.
    accept();
}

void TLoginForm::verifyPasswordKeyDown()
{
    // Enter takes the same path as the button.
    loginClick();
}

void TLoginForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centred on the desktop, and focused so the password can be typed at once.
    kit::centreOnDesktop(this);
    password->setFocus(Qt::OtherFocusReason);
}
