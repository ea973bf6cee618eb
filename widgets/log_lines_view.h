#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <functional>
#include <span>

#include "widgets/log_text.h"
#include "widgets/log_view.h"

namespace widgets {

// The traffic log box painted from a glyph table: the methods the log's writer calls on
// LogView, with the same text, wrapping, line count and cap. A commit wraps only the lines it
// adds, moves the lines kept on screen as pixels and paints only what is new.
//
// Not yet the window's log: the user's typing, the caret, selection, copy, the context menu
// and the accessible text are still to come.
class LogLinesView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit LogLinesView(QWidget* parent = nullptr);

    QColor windowTextColour() const;

    void AppendText(const QString& text, const QColor& colour);
    void EndLastLine();
    int ShownLineCount() const { return text_.ShownLineCount(); }
    void DeleteFirstShownLine() { DeleteFirstShownLines(1); }
    void DeleteFirstShownLines(int count);
    void ScrollToBottom();
    void CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines);
    // The width of the text area, as LogView's document width.
    qreal WrapWidth() const;
    void SetBeforeUse(std::function<void()> beforeUse) { beforeUse_ = std::move(beforeUse); }
    void CommitPending();
    void clear();

    QString toPlainText() const { return text_.PlainText(); }
    const LogText& text() const { return text_; }

    // The margin around the text, as the box's document has it.
    static constexpr int kMargin = 4;

  protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    int ContentHeight() const;
    void UpdateScrollBar();
    // After a change that cut lines at the front and changed the text from a line on: moves
    // the lines kept above that line as pixels and paints the rest.
    void ShowChange(int cutLines, int changedFromLine);

    LogText text_;
    std::function<void()> beforeUse_;
};

}  // namespace widgets
