#pragma once
// The small question window behind showNotice and askYesNo.

#include <QDialog>

class QAction;
class QLabel;

namespace kit {
class PushButton;
}

class TYesNoForm : public QDialog {
    Q_OBJECT
public:
    explicit TYesNoForm(QWidget *owner = nullptr);

    QLabel *msg;
    kit::PushButton *NoButton;
    kit::PushButton *YesButton;
    QAction *NoAction;
    QAction *YesAction;

    void setMessage(const QString &text);
    // The message as given; the label may show it broken into lines.
    QString message() const { return message_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString message_;
};
