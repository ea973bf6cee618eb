#include "widgets/label.h"

#include <QMouseEvent>

namespace widgets {

Label::Label(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    setTextFormat(Qt::PlainText);
    adjustSize();
}

void Label::setCaption(const QString& caption) {
    setText(caption);
    adjustSize();
    NameForScreenReaders();
}

void Label::setAccessibleSubject(const QString& subject) {
    accessibleSubject_ = subject;
    NameForScreenReaders();
}

void Label::NameForScreenReaders() {
    if (!accessibleSubject_.isEmpty()) setAccessibleName(accessibleSubject_ + u' ' + text());
}

QColor Label::fontColour() const { return palette().color(QPalette::WindowText); }

void Label::setFontColour(const QColor& colour) {
    QPalette shades = palette();
    shades.setColor(QPalette::WindowText, colour);
    setPalette(shades);
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace widgets
