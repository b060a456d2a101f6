#pragma once
// While it lives, the windows that were on the screen when it was made refuse the
// user's input (clicks, keys, close requests): it is dropped, never kept for later,
// while they still repaint. Windows opened later take input as usual.

#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;

namespace kit {

class InputGuard : public QObject {
public:
    InputGuard();
    ~InputGuard() override;
    InputGuard(const InputGuard &) = delete;
    InputGuard &operator=(const InputGuard &) = delete;

protected:
    bool eventFilter(QObject *target, QEvent *event) override;

private:
    bool guarded(const QWidget *window) const;
    bool guarded(QObject *target) const;

    std::vector<QPointer<QWidget>> windows_;
};

} // namespace kit
