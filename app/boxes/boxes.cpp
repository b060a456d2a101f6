/*
 * Builds each shared box on the heap for one call, runs it modally through kit::execModal, and
 * frees it through unique_ptr when the call returns.
 */
#include "boxes/boxes.h"

#include "kit/modal.h"
#include "kit/widgets.h"
#include "boxes/input_form.h"
#include "boxes/yes_no_form.h"

#include <QLabel>

#include <memory>

void showNotice(const QString &message, QWidget *owner)
{
    auto box = std::make_unique<TYesNoForm>(owner);
    box->setMessage(message);
    box->NoButton->hide();
    box->YesButton->setText(QStringLiteral("確定"));
    // With 否 hidden, the lone button moves to x 200, nearer the middle of the box.
    box->YesButton->move(200, box->YesButton->y());
    kit::execModal(*box);
}

bool askYesNo(const QString &question, QWidget *owner)
{
    auto box = std::make_unique<TYesNoForm>(owner);
    box->setMessage(question);
    return kit::execModal(*box) == QDialog::Accepted;
}

bool askText(const QString &prompt, QString &text, QWidget *owner, bool allowEmpty)
{
    auto box = std::make_unique<TInputForm>(owner);
    box->msg->setText(prompt);
    box->inputText->setText(text);
    box->allowEmpty = allowEmpty;
    if (kit::execModal(*box) != QDialog::Accepted)
        return false;
    text = box->inputText->text();
    return true;
}

QString boxMessage(const QDialog &dialog)
{
    // qobject_cast tells the two box types apart; any other dialog yields an empty string.
    if (auto *yesNo = qobject_cast<const TYesNoForm *>(&dialog))
        return yesNo->message();
    if (auto *input = qobject_cast<const TInputForm *>(&dialog))
        return input->msg->text();
    return QString();
}
