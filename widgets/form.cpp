/*
 * Raises activated() once, at the first window activation or, failing that, when the timer started
 * by a show runs out.
 */
#include "widgets/form.h"

#include <QEvent>

namespace widgets {

Form::Form(QWidget* parent) : QWidget(parent) {
    activationWait_.setSingleShot(true);
    activationWait_.setInterval(kActivationWaitMs);
    connect(&activationWait_, &QTimer::timeout, this, &Form::Activate);
}

bool Form::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) Activate();
    // A window hidden and shown again during the wait does not start it anew.
    if (event->type() == QEvent::Show && !activatedOnce_ && !activationWait_.isActive()) {
        activationWait_.start();
    }
    return QWidget::event(event);
}

void Form::Activate() {
    activationWait_.stop();
    if (activatedOnce_) return;
    // Set before the signal, so that an activation during a handler raises nothing more.
    activatedOnce_ = true;
    emit activated();
}

}  // namespace widgets
