/*
 * Shows a LogText in a scroll area measured in pixels: the scroll bar's value is the number of
 * content pixels above the viewport. A change to the text goes through ShowChange, which resets
 * the scroll range, moves the pixels still valid and asks for a repaint of the rest; paintEvent
 * then draws the lines in that area. A resize rewraps the text before the range is set, since the
 * content's height follows from the line count.
 */
#include "widgets/log_lines_view.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

namespace widgets {

LogLinesView::LogLinesView(QWidget* parent) : QAbstractScrollArea(parent), text_(LogFont()) {
    setFont(LogFont());
    QPalette shades = palette();
    shades.setColor(QPalette::Text, shades.color(QPalette::WindowText));
    setPalette(shades);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(20);
}

QColor LogLinesView::windowTextColour() const { return palette().color(QPalette::WindowText); }

void LogLinesView::AppendText(const QString& text, const QColor& colour) {
    const int changedFrom = text_.LineCount() - text_.LastParagraphLines();
    text_.Append(text, colour);
    ShowChange(0, changedFrom);
}

void LogLinesView::EndLastLine() {
    const int changedFrom = text_.LineCount() - text_.LastParagraphLines();
    text_.EndLastLine();
    ShowChange(0, changedFrom);
}

void LogLinesView::DeleteFirstShownLines(int count) {
    ShowChange(text_.DeleteFirstShownLines(count), 0);
}

void LogLinesView::clear() {
    const int before = text_.LineCount();
    text_.Clear();
    ShowChange(before, 0);
}

void LogLinesView::ScrollToBottom() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogLinesView::CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines) {
    const int before = text_.LineCount();
    // Only the last paragraph and what follows it change.
    const int changedFrom = clearFirst ? 0 : before - text_.LastParagraphLines();
    const int cut = text_.CommitLines(lines, clearFirst, maxShownLines);
    ShowChange(clearFirst ? before : cut, changedFrom);
}

int LogLinesView::ContentHeight() const {
    return text_.LineCount() * text_.lineHeight() + 2 * kMargin;
}

void LogLinesView::UpdateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(page);
    bar->setRange(0, std::max(0, ContentHeight() - page));
}

void LogLinesView::ShowChange(int cutLines, int changedFromLine) {
    QScrollBar* bar = verticalScrollBar();
    const int valueBefore = bar->value();
    {
        // The view stays where it was, as far as the text still reaches.
        const QSignalBlocker quiet(bar);
        UpdateScrollBar();
        bar->setValue(valueBefore);
    }
    const int height = text_.lineHeight();
    // Pixels move up by the cut lines, less what the value itself gave way. With 16-pixel lines
    // and 2 cut, an unchanged value gives -32; a value forced from 100 down to 68 gives 0, as the
    // same text stays in place.
    const int moved = -cutLines * height - (bar->value() - valueBefore);
    const int changedTop = kMargin + (changedFromLine - cutLines) * height - bar->value();
    // Here no line on screen can be kept: either the cut reached past the unchanged lines, or they
    // would move out of view.
    if (changedFromLine < cutLines || moved <= -viewport()->height()) {
        viewport()->update();
        return;
    }
    if (moved != 0) viewport()->scroll(0, moved);
    viewport()->update(0, changedTop, viewport()->width(), viewport()->height() - changedTop);
}

qreal LogLinesView::WrapWidth() const { return text_.lineWidth() > 0 ? viewport()->width() : 0; }

void LogLinesView::CommitPending() {
    if (beforeUse_) beforeUse_();
}

bool LogLinesView::event(QEvent* event) {
    if (IsLogUse(event->type())) CommitPending();
    return QAbstractScrollArea::event(event);
}

bool LogLinesView::viewportEvent(QEvent* event) {
    if (IsLogUse(event->type())) CommitPending();
    return QAbstractScrollArea::viewportEvent(event);
}

void LogLinesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    text_.SetLineWidth(viewport()->width() - 2 * kMargin);
    UpdateScrollBar();
    viewport()->update();
}

void LogLinesView::scrollContentsBy(int /*dx*/, int dy) { viewport()->scroll(0, dy); }

void LogLinesView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int height = text_.lineHeight();
    const int top = verticalScrollBar()->value() - kMargin;
    const QRect area = event->rect();
    const int first = std::max(0, (area.top() + top) / height);
    const int last = std::min(text_.LineCount(), (area.bottom() + top) / height + 1);
    if (first >= last) return;
    text_.Paint(painter, first, last, kMargin, first * height - top);
}

}  // namespace widgets
