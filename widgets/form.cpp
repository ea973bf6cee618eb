#include "widgets/form.h"

#include <QEvent>

namespace widgets {

bool Form::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activatedOnce_) {
        activatedOnce_ = true;
        emit activated();
    }
    return QWidget::event(event);
}

}  // namespace widgets
