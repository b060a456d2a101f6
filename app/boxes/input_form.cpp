/*
 * Lays out the input dialog at fixed coordinates. It wires 確定 F10, 取消 F12 and Enter in the field
 * to two confirm paths, which differ only in how they treat blank text.
 */
#include "boxes/input_form.h"

#include "kit/fonts.h"
#include "kit/widgets.h"

#include <QAction>
#include <QLabel>

TInputForm::TInputForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("輸入字串"));
    setFixedSize(566, 252);
    setFont(kit::mingFont(20));

    msg = new QLabel(QStringLiteral("請輸入字串:"), this);
    msg->setAlignment(Qt::AlignCenter);
    msg->setWordWrap(true);
    msg->setGeometry(0, 10, 551, 51);

    inputText = new kit::LineEdit(this);
    inputText->move(20, 70);
    inputText->resize(511, inputText->sizeHint().height());
    connect(inputText, &kit::LineEdit::enterPressed, this, [this] { inputTextKeyDown(); });

    YesAction = kit::makeAction(this, QStringLiteral("確定 F10"), Qt::Key_F10,
                                [this] { YesActionExecute(); });
    NoAction = kit::makeAction(this, QStringLiteral("取消 F12"), Qt::Key_F12, [this] { reject(); });

    YesButton = new kit::PushButton(YesAction, this);
    YesButton->setGeometry(150, 134, 125, 50);
    NoButton = new kit::PushButton(NoAction, this);
    NoButton->setGeometry(290, 134, 125, 50);
    setTabOrder(inputText, YesButton);
    setTabOrder(YesButton, NoButton);
}

void TInputForm::YesActionExecute()
{
    // Blank means empty after trimming, so a text of spaces counts as blank. When the text is
    // refused, the box simply stays open.
    if (!allowEmpty && inputText->text().trimmed().isEmpty())
        return;
    accept();
}

void TInputForm::inputTextKeyDown()
{
    // Enter confirms only a text that is not blank, whatever allowEmpty says.
    if (!inputText->text().trimmed().isEmpty())
        accept();
}

void TInputForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The box is centred and the field given the focus every time it is shown, after the base
    // class has handled the show.
    kit::centreOnDesktop(this);
    inputText->setFocus(Qt::OtherFocusReason);
}
