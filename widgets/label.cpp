#include "widgets/label.h"

#include <QMouseEvent>
#include <QPainter>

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

void Label::setPaintsParentBeneath() {
    paintsParentBeneath_ = true;
    // The label covers all of its rectangle itself, so the parent is not painted under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    parentBeneath_ = QPixmap();
    update();
}

void Label::paintEvent(QPaintEvent* event) {
    if (paintsParentBeneath_ && parentWidget()) {
        if (parentBeneath_.isNull()) {
            parentBeneath_ = QPixmap(size() * devicePixelRatio());
            parentBeneath_.setDevicePixelRatio(devicePixelRatio());
            parentBeneath_.fill(Qt::transparent);
            parentWidget()->render(&parentBeneath_, QPoint(), QRegion(geometry()),
                                   QWidget::DrawWindowBackground);
        }
        QPainter(this).drawPixmap(0, 0, parentBeneath_);
    }
    QLabel::paintEvent(event);
}

// What the parent shows beneath may have changed.
void Label::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange:
        case QEvent::ActivationChange:
        case QEvent::ParentChange:
            parentBeneath_ = QPixmap();
            break;
        default:
            break;
    }
    QLabel::changeEvent(event);
}

void Label::moveEvent(QMoveEvent* event) {
    parentBeneath_ = QPixmap();
    QLabel::moveEvent(event);
}

void Label::resizeEvent(QResizeEvent* event) {
    parentBeneath_ = QPixmap();
    QLabel::resizeEvent(event);
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace widgets
