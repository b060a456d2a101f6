#pragma once
// Pieces the master-data editors share: the bottom panel with its buttons and the
// check that every text can be stored.

#include <QString>

#include <utility>
#include <vector>

class QAction;
class QBoxLayout;
class QWidget;

namespace masterdata {

// A bottom panel with the buttons of the given actions at the left and at the right.
QWidget *savePanel(QWidget *owner, const std::vector<QAction *> &left,
                   const std::vector<QAction *> &right);

// Shows the refusal for the first field (label, text) that the stored code page cannot
// hold; true when every field can be stored.
bool checkStorable(QWidget *owner, const std::vector<std::pair<QString, QString>> &fields);

} // namespace masterdata
