#pragma once
// Tab through a window as a person would: the controls the focus visits, and whether
// they come in the order the window lays them out (row by row, left to right).

#include "kit/test_input.h"

#include <QApplication>
#include <QWidget>

#include <vector>

namespace focuswalk {

// Shows the window, puts the focus on the first control and presses Tab until the
// focus is back on it: the control the focus is on after each press. A control that
// keeps the focus for a press (a date picker walking its parts) shows up twice.
inline std::vector<QWidget *> tabCycle(QWidget &window, QWidget *first)
{
    window.show();
    QApplication::setActiveWindow(&window);
    first->setFocus(Qt::TabFocusReason);
    std::vector<QWidget *> seen{QApplication::focusWidget()};
    for (int i = 0; i < 60; ++i) {
        kit::input::key(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == seen.front())
            break;
        seen.push_back(now);
    }
    return seen;
}

// a lies before b in reading order: on a row above it, or on the same row to its left.
inline bool readsBefore(const QWidget &window, const QWidget *a, const QWidget *b)
{
    const QRect ra(a->mapTo(&window, QPoint(0, 0)), a->size());
    const QRect rb(b->mapTo(&window, QPoint(0, 0)), b->size());
    const bool sameRow = ra.top() <= rb.center().y() && rb.top() <= ra.center().y();
    if (sameRow)
        return ra.left() < rb.left();
    return ra.top() < rb.top();
}

// The first control of the list that does not follow the one before it in reading order;
// nothing when they all do.
inline QWidget *firstOutOfLayout(const QWidget &window, const std::vector<QWidget *> &controls)
{
    for (size_t i = 1; i < controls.size(); ++i)
        if (!readsBefore(window, controls[i - 1], controls[i]))
            return controls[i];
    return nullptr;
}

} // namespace focuswalk
