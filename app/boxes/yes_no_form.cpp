#include "boxes/yes_no_form.h"

#include "kit/fonts.h"
#include "kit/text_lines.h"
#include "kit/widgets.h"

#include <QAction>
#include <QLabel>

namespace {

// The message label's width, and its height before a long message grows it.
constexpr int messageWidth = 489;
constexpr int messageHeight = 41;

} // namespace

TYesNoForm::TYesNoForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("信息"));
    setFixedSize(524, 162);
    setFont(kit::mingFont(19));

    msg = new QLabel(this);
    msg->setFont(kit::mingFont(16));
    msg->setAlignment(Qt::AlignCenter);
    msg->setWordWrap(true);
    msg->setGeometry(16, 16, messageWidth, messageHeight);

    NoAction = kit::makeAction(this, QStringLiteral("否 F12"), Qt::Key_F12, [this] { reject(); });
    YesAction = kit::makeAction(this, QStringLiteral("是 F10"), Qt::Key_F10, [this] { accept(); });

    NoButton = new kit::PushButton(NoAction, this);
    NoButton->setFont(kit::mingFont(13));
    NoButton->setGeometry(277, 75, 92, 33);
    YesButton = new kit::PushButton(YesAction, this);
    YesButton->setFont(kit::mingFont(13));
    YesButton->setGeometry(141, 75, 100, 33);
    // 否 comes first in the tab order, so it has the focus when the box opens.
    setTabOrder(NoButton, YesButton);
}

void TYesNoForm::setMessage(const QString &text)
{
    message_ = text;
    // The label's word wrap would let a word longer than a line (a queue's name, a path)
    // run past its edge; such a message is broken into lines of its own.
    msg->setText(kit::hasWordWiderThan(text, msg->font(), messageWidth)
                     ? kit::wrappedLines(text, msg->font(), messageWidth).join(QLatin1Char('\n'))
                     : text);
    // A long message wraps within the label's width and grows downwards; the buttons and
    // the box move down with it, so that no line hides behind them.
    msg->resize(messageWidth, std::max(messageHeight, msg->heightForWidth(messageWidth)));
    const int extra = msg->height() - messageHeight;
    setFixedSize(524, 162 + extra);
    NoButton->move(NoButton->x(), 75 + extra);
    YesButton->move(YesButton->x(), 75 + extra);
}

void TYesNoForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    kit::centreOnDesktop(this);
    if (NoButton->isVisible())
        NoButton->setFocus(Qt::OtherFocusReason);
    else
        YesButton->setFocus(Qt::OtherFocusReason);
}
