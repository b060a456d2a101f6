/*
 * Builds the bottom button panel that the editors share and checks labelled texts before they are
 * stored, showing a notice for the first text that fails so later fields go unchecked.
 */
#include "masterdata/editor_support.h"

#include "kit/widgets.h"
#include "masterdata/list_rules.h"
#include "boxes/boxes.h"

#include <QHBoxLayout>

namespace masterdata {

QWidget *savePanel(QWidget *owner, const std::vector<QAction *> &left,
                   const std::vector<QAction *> &right)
{
    auto *panel = new QWidget(owner);
    panel->setObjectName(QStringLiteral("cSavePanel"));
    auto *layout = new QHBoxLayout(panel);
    for (QAction *action : left)
        layout->addWidget(new kit::ActionButton(action, panel));
    // The stretch takes the spare width, so the left buttons sit at the left edge and the right
    // buttons at the right edge.
    layout->addStretch();
    for (QAction *action : right)
        layout->addWidget(new kit::ActionButton(action, panel));
    return panel;
}

bool checkStorable(QWidget *owner, const std::vector<std::pair<QString, QString>> &fields)
{
    for (const auto &[label, text] : fields) {
        if (auto refusal = unstorableField(label, text)) {
            showNotice(*refusal, owner);
            return false;
        }
    }
    return true;
}

} // namespace masterdata
