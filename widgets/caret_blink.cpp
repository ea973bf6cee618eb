/*
 * Sets the application's cursor flash time to 0 after blinkForMs without input and puts it back at
 * the next input. The filter on qApp sees the events of the application's objects and restarts the
 * single-shot timer at each input event. stopped_ keeps the style hints from being written on
 * every key or mouse move.
 */
#include "widgets/caret_blink.h"

#include <QApplication>
#include <QEvent>
#include <QStyleHints>

namespace widgets {

namespace {

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::InputMethod:
        case QEvent::FocusIn:
            return true;
        default:
            return false;
    }
}

}  // namespace

CaretBlinkLimit::CaretBlinkLimit(QObject* parent, int blinkForMs)
    : QObject(parent),
      blinkForMs_(blinkForMs),
      flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, &CaretBlinkLimit::StopBlinking);
    idle_.start(blinkForMs_);
    qApp->installEventFilter(this);
}

CaretBlinkLimit::~CaretBlinkLimit() {
    // The style hints outlive this object, and the 0 would stay with them.
    if (stopped_) QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

bool CaretBlinkLimit::eventFilter(QObject* watched, QEvent* event) {
    if (IsInput(event->type())) {
        if (stopped_) {
            stopped_ = false;
            QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
        }
        idle_.start(blinkForMs_);
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlinkLimit::StopBlinking() {
    stopped_ = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

}  // namespace widgets
