#pragma once
// A window on the screen with a button that counts its clicks, for the tests of
// windows that refuse input while work goes on.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace kittest {

struct CountingWindow {
    CountingWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("列印"), &window);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.resize(200, 100);
        window.show();
    }
    ~CountingWindow() { window.hide(); }

    // A click the window system queued: delivered when events are next handled.
    void queueClick()
    {
        const QPointF at = button->rect().center();
        const QPointF global = button->mapToGlobal(at);
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
    }

    QWidget window;
    QPushButton *button;
    int clicks = 0;
};

} // namespace kittest
