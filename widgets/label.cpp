/*
 * Shows a caption at its own size and makes frequent changes of a number cheap. setCaption
 * measures the text again only when KeepsItsSize cannot rule out a new size. With
 * setPaintsParentBeneath, paintEvent draws a kept copy of the parent and then the digits from kept
 * glyphs, leaving other captions to QLabel. These kept values hold only for one font, style, place
 * and size, so changeEvent, moveEvent and resizeEvent drop those that no longer fit, and the next
 * use makes them again.
 */
#include "widgets/label.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTextLayout>

namespace widgets {

Label::Label(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    setTextFormat(Qt::PlainText);
    adjustSize();
    sizedTo_ = size();
}

void Label::setCaption(const QString& caption) {
    // Asked before setText, because it compares the new caption with the one still shown.
    const bool keepsSize = KeepsItsSize(caption);
    setText(caption);
    // Measuring the text is most of what a counter's new caption costs.
    if (!keepsSize) {
        adjustSize();
        sizedTo_ = size();
    }
    NameForScreenReaders();
}

namespace {

bool AllDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Every digit, and every pair of digits, as wide as that many zeros: then any run of n digits
// is as wide as any other.
bool SpacesDigitsEvenly(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(u'0');
    for (char16_t first = u'0'; first <= u'9'; ++first) {
        if (metrics.horizontalAdvance(QChar(first)) != width) return false;
        // Kerning shows only in pairs, so single widths are not enough.
        for (char16_t second = u'0'; second <= u'9'; ++second) {
            const QChar pair[] = {QChar(first), QChar(second)};
            if (metrics.horizontalAdvance(QString(pair, 2)) != 2 * width) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool Label::KeepsItsSize(const QString& caption) {
    // From "12" to "13" the size can stay; from "9" to "10" the length differs and the text is
    // measured. A size other than sizedTo_ means that something else resized the label.
    if (size() != sizedTo_ || caption.size() != text().size() || !AllDigits(caption) ||
        !AllDigits(text())) {
        return false;
    }
    // The answer can take over a hundred measurements, so it is kept until the font or style
    // changes.
    if (!evenDigits_) evenDigits_ = SpacesDigitsEvenly(font());
    return *evenDigits_;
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
    // A changed palette reaches changeEvent, which also drops the copy of the parent.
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
            // The pixmap is sized in device pixels: a label of 40 by 20 at ratio 2 gets 80 by 40,
            // and the ratio set on it makes it draw at 40 by 20 again.
            parentBeneath_ = QPixmap(size() * devicePixelRatio());
            parentBeneath_.setDevicePixelRatio(devicePixelRatio());
            parentBeneath_.fill(Qt::transparent);
            // The region is the label's place in the parent. Without DrawChildren the parent's
            // children, this label among them, stay out of the copy.
            parentWidget()->render(&parentBeneath_, QPoint(), QRegion(geometry()),
                                   QWidget::DrawWindowBackground);
        }
        // This painter must end with the block, as QLabel::paintEvent opens its own on the same
        // widget.
        QPainter painter(this);
        painter.drawPixmap(0, 0, parentBeneath_);
        if (PaintDigits(painter)) return;
    }
    QLabel::paintEvent(event);
}

// Lays the ten digits out on one line and takes their glyphs only if they are evenly spaced from
// 0: with an advance of 7, digit 3 must stand at 21 and the line be 70 wide. Otherwise there is no
// result, and PaintDigits leaves the caption to QLabel.
std::optional<Label::DigitGlyphs> Label::DigitGlyphsOf(const QFont& font) {
    QTextLayout layout(QStringLiteral("0123456789"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the digits do not wrap.
    line.setLineWidth(1e6);
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // One raw font draws all the digits, so a layout split into several runs is of no use, nor is
    // one without a glyph for each digit.
    if (runs.size() != 1 || runs.front().glyphIndexes().size() != 10) return std::nullopt;
    const QList<QPointF> positions = runs.front().positions();
    const qreal advance = positions[1].x() - positions[0].x();
    DigitGlyphs digits{runs.front().rawFont(), {}, advance, line.ascent(), line.descent()};
    for (int i = 0; i < 10; ++i) {
        if (positions[i] != QPointF(positions[0].x() + i * advance, positions[0].y())) {
            return std::nullopt;
        }
        digits.glyphs[static_cast<std::size_t>(i)] = runs.front().glyphIndexes()[i];
    }
    if (positions[0].x() != 0 || line.naturalTextWidth() != 10 * advance) return std::nullopt;
    return digits;
}

bool Label::PaintDigits(QPainter& painter) {
    // Only the plain case: enabled, left to right, aligned as made, no frame, margin or
    // style sheet, at one device pixel a pixel.
    const QString& caption = text();
    if (!AllDigits(caption) || !isEnabled() || devicePixelRatioF() != 1 ||
        layoutDirection() != Qt::LeftToRight || alignment() != (Qt::AlignLeft | Qt::AlignVCenter) ||
        margin() != 0 || indent() > 0 || frameWidth() != 0 || !styleSheet().isEmpty() ||
        !qApp->styleSheet().isEmpty()) {
        return false;
    }
    // The outer optional says whether the font was looked up, the inner whether it qualified, so a
    // font that fails is not laid out again at every paint.
    if (!digitGlyphs_) digitGlyphs_ = DigitGlyphsOf(font());
    if (!*digitGlyphs_) return false;
    const DigitGlyphs& digits = **digitGlyphs_;
    // Where the label's one line of text stands: centred in height, its top on a whole pixel.
    const QRect area = contentsRect();
    const qreal top = area.y() + (area.height() - (digits.ascent + digits.descent)) / 2;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(caption.size());
    positions.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // AllDigits above keeps this index within 0 to 9.
        glyphs.append(digits.glyphs[static_cast<std::size_t>(caption[i].unicode() - u'0')]);
        positions.append(QPointF(static_cast<qreal>(i) * digits.advance, 0));
    }
    QGlyphRun run;
    run.setRawFont(digits.face);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    painter.setClipRect(area, Qt::IntersectClip);
    // Glyphs are placed by their baseline: in a height of 20 with ascent 11 and descent 3, top is
    // 3 and the baseline 14.
    painter.drawGlyphRun(QPointF(area.x(), top + digits.ascent), run);
    return true;
}

// What the parent shows beneath may have changed; with the font or the style, the size too.
void Label::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::FontChange:
            // A default QSize is invalid and equals no widget's size, so the next caption is
            // measured.
            sizedTo_ = QSize();
            evenDigits_.reset();
            digitGlyphs_.reset();
            [[fallthrough]];
        case QEvent::PaletteChange:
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
    // The copy shows the parent at the label's old place.
    parentBeneath_ = QPixmap();
    QLabel::moveEvent(event);
}

void Label::resizeEvent(QResizeEvent* event) {
    parentBeneath_ = QPixmap();
    QLabel::resizeEvent(event);
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Qt sends the release to the label that was pressed even when the pointer has left it; such a
    // release is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace widgets
