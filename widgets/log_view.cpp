#include "widgets/log_view.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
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

LogView::LogView(QWidget* parent) : QTextEdit(parent) {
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
}

QColor LogView::windowTextColour() const { return palette().color(QPalette::WindowText); }

void LogView::AppendText(const QString& text, const QColor& colour) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    end.insertText(text, format);
}

void LogView::EndLastLine() {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    if (!end.block().text().isEmpty()) {
        end.insertBlock();
    }
}

int LogView::ShownLineCount() const {
    const QTextDocument* doc = document();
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
    // Where the kept text starts. The rest of a paragraph wraps as it did, so cutting whole
    // lines off its front at once leaves what cutting them one by one would.
    LayOut(*document());
    int keptFrom = 0;
    for (QTextBlock block = document()->begin(); count > 0 && block.isValid();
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
    QTextCursor cursor(document());
    cursor.setPosition(keptFrom, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void LogView::ScrollToBottom() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogView::CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines) {
    // Text added at the end leaves the view where it was, as long as the view still exists;
    // emptying the box first must not move it either.
    const int viewAt = verticalScrollBar()->value();
    // The box in between (all lines added, none cut yet) is never shown: the layout keeps its
    // signals until the end, so the scroll bar is set once, and only when the size changed.
    QAbstractTextDocumentLayout& layout = *document()->documentLayout();
    const QSizeF sizeBefore = layout.documentSize();
    // Only the last paragraph and what follows it change; the text above only moves up by
    // what the cap cuts, so its pixels are moved rather than painted again.
    LayOut(*document());
    const int changedFrom = document()->lastBlock().position();
    const qreal changedTop = layout.blockBoundingRect(document()->lastBlock()).top();
    QSignalBlocker quiet(&layout);
    QTextCursor cursor(document());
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
    LayOut(*document());
    QTextBlock block = document()->lastBlock();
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
        QTextCursor front(document());
        front.setPosition(keptFrom, QTextCursor::KeepAnchor);
        front.removeSelectedText();
    }
    LayOut(*document());
    quiet.unblock();
    const qreal movedTop =
        layout.blockBoundingRect(document()->findBlock(std::max(0, changedFrom - keptFrom))).top();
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

qreal LogView::WrapWidth() const {
    const qreal width = document()->textWidth();
    return width > 0 ? width : 0;
}

void LogView::SetBeforeUse(std::function<void()> beforeUse) { beforeUse_ = std::move(beforeUse); }

void LogView::CommitPending() {
    if (beforeUse_) beforeUse_();
}

bool IsLogUse(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::InputMethodQuery:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

bool LogView::event(QEvent* event) {
    if (IsLogUse(event->type())) CommitPending();
    return QTextEdit::event(event);
}

bool LogView::viewportEvent(QEvent* event) {
    if (IsLogUse(event->type())) CommitPending();
    return QTextEdit::viewportEvent(event);
}

}  // namespace widgets
