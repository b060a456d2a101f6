#include "kit/select_on_focus.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace kit {
namespace {

class SelectAllOnFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonDblClick) {
            // After the event: a mouse press that brought the focus places the cursor
            // and a double-click selects one word, and either would undo the selection.
            QPointer<QLineEdit> edit = static_cast<QLineEdit *>(watched);
            QTimer::singleShot(0, this, [edit] {
                if (edit && edit->hasFocus())
                    edit->selectAll();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void selectAllOnFocus(QLineEdit *edit)
{
    edit->installEventFilter(new SelectAllOnFocus(edit));
}

} // namespace kit
