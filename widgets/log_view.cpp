#include "widgets/log_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QFocusEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "widgets/log_wrap.h"

namespace widgets {

namespace {

// Lays the whole document out, so every paragraph's line count is current.
void LayOut(const QTextDocument& doc) { doc.documentLayout()->blockBoundingRect(doc.lastBlock()); }

// A box that has never been shown has no width to lay out at; its paragraphs count as one
// line each.
int LinesOf(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    return layout ? std::max(layout->lineCount(), 1) : 1;
}

}  // namespace

LogView::LogView(QWidget* parent) : QTextEdit(parent), glyphs_(LogFont()) {
    setFont(LogFont());
    QPalette shades = palette();
    shades.setColor(QPalette::Text, shades.color(QPalette::WindowText));
    setPalette(shades);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Pasted markup (tables, images) would break the log into something other than lines.
    setAcceptRichText(false);
    // The log is written for as long as the program runs; an undo history would grow with it.
    setUndoRedoEnabled(false);
    // The log is the last stop of the window's tab order; Tab moves on instead of typing a tab.
    setTabChangesFocus(true);
    // Lines of other heights are left to the text edit.
    SetEditing(!glyphs_.evenLines());
}

QColor LogView::windowTextColour() const { return palette().color(QPalette::WindowText); }

void LogView::AppendText(const QString& text, const QColor& colour) {
    if (!editing_) {
        const bool atEnd = caret_ == glyphs_.removed() + glyphs_.Length();
        const int changedFrom = glyphs_.LineCount() - glyphs_.LastParagraphLines();
        glyphs_.Append(text, colour);
        KeepCaretAtEnd(atEnd);
        ShowChange(0, changedFrom);
        return;
    }
    QTextCursor end(QTextEdit::document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    end.insertText(text, format);
}

void LogView::EndLastLine() {
    if (!editing_) {
        const bool atEnd = caret_ == glyphs_.removed() + glyphs_.Length();
        const int changedFrom = glyphs_.LineCount() - glyphs_.LastParagraphLines();
        glyphs_.EndLastLine();
        KeepCaretAtEnd(atEnd);
        ShowChange(0, changedFrom);
        return;
    }
    QTextCursor end(QTextEdit::document());
    end.movePosition(QTextCursor::End);
    if (!end.block().text().isEmpty()) {
        end.insertBlock();
    }
}

int LogView::ShownLineCount() const {
    if (!editing_) return glyphs_.ShownLineCount();
    const QTextDocument* doc = QTextEdit::document();
    LayOut(*doc);
    int lines = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        lines += LinesOf(block);
    }
    if (doc->lastBlock().text().isEmpty()) {
        --lines;
    }
    return lines;
}

void LogView::DeleteFirstShownLine() { DeleteFirstShownLines(1); }

void LogView::DeleteFirstShownLines(int count) {
    if (!editing_) {
        ShowChange(glyphs_.DeleteFirstShownLines(count), 0);
        return;
    }
    // Where the kept text starts. The rest of a paragraph wraps as it did, so cutting whole
    // lines off its front at once leaves what cutting them one by one would.
    LayOut(*QTextEdit::document());
    int keptFrom = 0;
    for (QTextBlock block = QTextEdit::document()->begin(); count > 0 && block.isValid();
         block = block.next()) {
        const int lines = LinesOf(block);
        if (lines > count) {
            keptFrom = block.position() + block.layout()->lineAt(count).textStart();
            break;
        }
        count -= lines;
        keptFrom = block.next().isValid() ? block.next().position()
                                          : block.position() + block.length() - 1;
    }
    QTextCursor cursor(QTextEdit::document());
    cursor.setPosition(keptFrom, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void LogView::ScrollToBottom() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogView::CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines) {
    // A screen reader reads the text edit's document.
    if (QAccessible::isActive()) Edit();
    if (!editing_) {
        const bool atEnd = caret_ == glyphs_.removed() + glyphs_.Length();
        const int linesBefore = glyphs_.LineCount();
        // Only the last paragraph and what follows it change.
        const int changedFrom = clearFirst ? 0 : linesBefore - glyphs_.LastParagraphLines();
        const int cut = glyphs_.CommitLines(lines, clearFirst, maxShownLines);
        KeepCaretAtEnd(atEnd);
        ShowChange(clearFirst ? linesBefore : cut, changedFrom);
        return;
    }
    // Text added at the end leaves the view where it was, as long as the view still exists;
    // emptying the box first must not move it either.
    const int viewAt = verticalScrollBar()->value();
    // The box in between (all lines added, none cut yet) is never shown: the layout keeps its
    // signals until the end, so the scroll bar is set once, and only when the size changed.
    QAbstractTextDocumentLayout& layout = *QTextEdit::document()->documentLayout();
    const QSizeF sizeBefore = layout.documentSize();
    // Only the last paragraph and what follows it change; the text above only moves up by
    // what the cap cuts, so its pixels are moved rather than painted again.
    LayOut(*QTextEdit::document());
    const int changedFrom = QTextEdit::document()->lastBlock().position();
    const qreal changedTop = layout.blockBoundingRect(QTextEdit::document()->lastBlock()).top();
    QSignalBlocker quiet(&layout);
    QTextCursor cursor(QTextEdit::document());
    cursor.beginEditBlock();
    if (clearFirst) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    for (const LogLine& line : lines) {
        if (!line.text.isEmpty()) {
            QTextCharFormat format;
            format.setForeground(line.colour);
            cursor.insertText(line.text, format);
        }
        if (line.ends && cursor.block().length() > 1) cursor.insertBlock();
    }
    cursor.endEditBlock();

    // Counted from the end, so only the kept blocks matter; the rest goes in one edit.
    LayOut(*QTextEdit::document());
    QTextBlock block = QTextEdit::document()->lastBlock();
    const bool lastLineOpen = !lines.empty() && !lines.back().ends;
    if (block.length() <= 1 || lastLineOpen) block = block.previous();
    int room = maxShownLines;
    int keptFrom = 0;
    for (; block.isValid(); block = block.previous()) {
        const int blockLines = LinesOf(block);
        if (blockLines >= room) {
            keptFrom =
                block.position() +
                (blockLines == room ? 0 : block.layout()->lineAt(blockLines - room).textStart());
            break;
        }
        room -= blockLines;
    }
    if (keptFrom > 0) {
        QTextCursor front(QTextEdit::document());
        front.setPosition(keptFrom, QTextCursor::KeepAnchor);
        front.removeSelectedText();
    }
    LayOut(*QTextEdit::document());
    quiet.unblock();
    const qreal movedTop = layout
                               .blockBoundingRect(QTextEdit::document()->findBlock(
                                   std::max(0, changedFrom - keptFrom)))
                               .top();
    const qreal up = changedTop - movedTop;
    // Pixels move by whole pixels only; otherwise everything is painted again.
    if (clearFirst || keptFrom > changedFrom || up != std::round(up)) {
        viewport()->update();
    } else {
        if (up > 0) viewport()->scroll(0, -static_cast<int>(up));
        const int newFrom = static_cast<int>(std::floor(movedTop)) - viewAt;
        viewport()->update(0, newFrom, viewport()->width(), viewport()->height() - newFrom);
    }
    if (layout.documentSize() != sizeBefore) emit layout.documentSizeChanged(layout.documentSize());
    verticalScrollBar()->setValue(viewAt);
}

void LogView::KeepCaretAtEnd(bool atEnd) {
    // A text cursor at the end moves with what is added there.
    if (atEnd) caret_ = glyphs_.removed() + glyphs_.Length();
}

void LogView::UpdateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    const int height = glyphs_.LineCount() * glyphs_.lineHeight() +
                       2 * static_cast<int>(QTextEdit::document()->documentMargin());
    bar->setPageStep(page);
    bar->setRange(0, std::max(0, height - page));
}

void LogView::ShowChange(int cutLines, int changedFromLine) {
    QScrollBar* bar = verticalScrollBar();
    const int valueBefore = bar->value();
    {
        // The view stays where it was, as far as the text still reaches.
        const QSignalBlocker quiet(bar);
        UpdateScrollBar();
        bar->setValue(valueBefore);
    }
    const int height = glyphs_.lineHeight();
    const int moved = -cutLines * height - (bar->value() - valueBefore);
    const int changedTop = static_cast<int>(QTextEdit::document()->documentMargin()) +
                           (changedFromLine - cutLines) * height - bar->value();
    if (changedFromLine < cutLines || moved <= -viewport()->height()) {
        viewport()->update();
        return;
    }
    if (moved != 0) viewport()->scroll(0, moved);
    viewport()->update(0, changedTop, viewport()->width(), viewport()->height() - changedTop);
}

QTextDocument* LogView::Document() {
    Edit();
    return QTextEdit::document();
}

QString LogView::toPlainText() const {
    return editing_ ? QTextEdit::toPlainText() : glyphs_.PlainText();
}

void LogView::setPlainText(const QString& text) {
    Edit();
    QTextEdit::setPlainText(text);
}

void LogView::clear() {
    if (editing_) {
        QTextEdit::clear();
        return;
    }
    const int lines = glyphs_.LineCount();
    glyphs_.Clear();
    caret_ = glyphs_.removed();
    ShowChange(lines, 0);
}

void LogView::Edit() {
    if (editing_) return;
    SetEditing(true);
    const int viewAt = verticalScrollBar()->value();
    QTextDocument& document = *QTextEdit::document();
    glyphs_.WriteTo(document);
    QTextCursor caret(&document);
    caret.setPosition(static_cast<int>(
        std::clamp<std::int64_t>(caret_ - glyphs_.removed(), 0, glyphs_.Length())));
    setTextCursor(caret);
    glyphs_.Clear();
    verticalScrollBar()->setValue(viewAt);
}

void LogView::Rest() {
    if (!editing_ || textCursor().hasSelection() || QAccessible::isActive() ||
        !glyphs_.evenLines()) {
        return;
    }
    const int viewAt = verticalScrollBar()->value();
    QTextDocument& document = *QTextEdit::document();
    glyphs_.ReadFrom(document, windowTextColour());
    caret_ = glyphs_.removed() + textCursor().position();
    SetEditing(false);
    QTextCursor all(&document);
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    UpdateScrollBar();
    verticalScrollBar()->setValue(viewAt);
    viewport()->update();
}

qreal LogView::WrapWidth() const {
    const qreal width = QTextEdit::document()->textWidth();
    return width > 0 ? width : 0;
}

int LogView::VisibleLineCount() const {
    // Scrolled to the end, the document's margin stands below the last line.
    const int margin = static_cast<int>(QTextEdit::document()->documentMargin());
    return std::max(1, (viewport()->height() - margin) / glyphs_.lineHeight());
}

void LogView::SetBeforeUse(std::function<void()> beforeUse) { beforeUse_ = std::move(beforeUse); }

void LogView::CommitPending() {
    if (beforeUse_) beforeUse_();
}

namespace {

// A move with a button held selects or drags; without one the pointer only passes over the
// box, which tracks the mouse, and nothing in it is read or changed.
bool IsDrag(const QEvent& event) {
    return event.type() == QEvent::MouseMove &&
           static_cast<const QMouseEvent&>(event).buttons() != Qt::NoButton;
}

}  // namespace

bool IsLogUse(const QEvent& event) {
    switch (event.type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::InputMethodQuery:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        case QEvent::MouseMove:
            return IsDrag(event);
        default:
            return false;
    }
}

namespace {

// Events that work on the text edit's own document, its caret or its selection. The input
// method asks a box that has just lost the focus too, which needs no document.
bool NeedsDocument(const QEvent& event, bool focused) {
    switch (event.type()) {
        case QEvent::InputMethodQuery:
            return focused;
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::FocusIn:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        case QEvent::MouseMove:
            return IsDrag(event);
        default:
            return false;
    }
}

}  // namespace

bool LogView::event(QEvent* event) {
    if (IsLogUse(*event)) CommitPending();
    if (NeedsDocument(*event, hasFocus())) Edit();
    const bool handled = QTextEdit::event(event);
    // A menu that opens over the box keeps it as it is: its entries act on the selection.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        Rest();
    }
    return handled;
}

bool LogView::viewportEvent(QEvent* event) {
    if (IsLogUse(*event)) CommitPending();
    if (NeedsDocument(*event, hasFocus())) Edit();
    return QTextEdit::viewportEvent(event);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // The text edit wraps at its document's width, less the document's margins.
    glyphs_.SetLineWidth(WrapWidth() > 0 ? WrapWidth() - 2 * QTextEdit::document()->documentMargin()
                                         : 0);
    if (editing_) return;
    UpdateScrollBar();
    viewport()->update();
}

void LogView::paintEvent(QPaintEvent* event) {
    if (editing_) {
        QTextEdit::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    const int height = glyphs_.lineHeight();
    const int margin = static_cast<int>(QTextEdit::document()->documentMargin());
    const int top = verticalScrollBar()->value() - margin;
    const QRect area = event->rect();
    const int first = std::max(0, (area.top() + top) / height);
    const int last =
        std::max(first, std::min(glyphs_.LineCount(), (area.bottom() + top) / height + 1));
    glyphs_.Paint(painter, event->region(),
                  viewport()->palette().brush(viewport()->backgroundRole()), first, last, margin,
                  first * height - top);
}

void LogView::SetEditing(bool editing) {
    editing_ = editing;
    // The glyph text paints every pixel it is given, background and all.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, !editing);
}

}  // namespace widgets
