#pragma once

#include <QColor>
#include <QEvent>
#include <QString>
#include <QTextEdit>
#include <cstdint>
#include <functional>
#include <span>

#include "widgets/log_text.h"

namespace widgets {

// Whether the event reads or changes the log box (keys, mouse buttons and drags, the context
// menu, focus, a resize, hiding), so that what is pending must be committed first.
bool IsLogUse(const QEvent& event);

// The traffic log box: rich text, wrapped at the widget width, always with a vertical scroll
// bar, open to the user's typing. Lines are counted as the box shows them, so a paragraph
// wider than the box counts once for every shown line.
//
// While nobody works in the box, its text lives in a LogText, which wraps each record once and
// paints it from a glyph table, pixel for pixel as the text edit paints it. Whatever needs the
// text edit's own document (keys, the mouse, focus, the context menu, a screen reader) moves
// the text into it first, and from then on the box is Qt's text edit, until it loses the focus
// with nothing selected.
class LogView : public QTextEdit {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr);

    // The colour text has when nothing else is chosen.
    QColor windowTextColour() const;

    // Adds text at the very end, in the given colour, whatever the caret or selection is.
    void AppendText(const QString& text, const QColor& colour);
    // Ends the last line with a line break when it holds text, leaving an empty last line.
    void EndLastLine();

    // Shown lines, wrapped lines counted one by one; an empty last line is not counted.
    int ShownLineCount() const;
    // Deletes the first shown line, with the line break after it when the line ends its
    // paragraph. An empty box stays empty.
    void DeleteFirstShownLine();
    // The first count shown lines in one edit, as count calls of DeleteFirstShownLine would.
    void DeleteFirstShownLines(int count);

    void ScrollToBottom();

    // Appends the lines at the very end in one edit (after removing everything first when
    // clearFirst), then keeps the last maxShownLines shown lines, counted from the end, of what
    // ends in a line break; typed text counts too, an open last line does not.
    void CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines);

    // The width lines wrap at, at least; 0 while lines do not wrap (the box was never shown).
    qreal WrapWidth() const;
    // Whole lines the box has room for at once, at least one.
    int VisibleLineCount() const;

    // Called before anything reads or changes the box: keys, mouse, the context menu, focus,
    // a resize, hiding. Whoever writes to the box late commits there.
    void SetBeforeUse(std::function<void()> beforeUse);
    // Brings the box up to date; call before reading its text from outside.
    void CommitPending();

    // The text edit's document, holding the log's text from now on.
    QTextDocument* Document();
    // Whether the text is in the text edit's document, or else in glyphs().
    bool editing() const { return editing_; }
    const LogText& glyphs() const { return glyphs_; }
    QString toPlainText() const;
    void setPlainText(const QString& text);
    void clear();

  protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The text moves into the text edit's document, and back when nothing needs it there.
    void Edit();
    void Rest();
    void SetEditing(bool editing);
    void UpdateScrollBar();
    // After a change to the glyph text that cut lines at its front and changed it from a line
    // on: the lines kept above that line move as pixels, the rest is painted.
    void ShowChange(int cutLines, int changedFromLine);
    // The caret, as a position counted from the start of everything the log ever held, so
    // that text cut at the front moves it as it moves a text cursor.
    void KeepCaretAtEnd(bool atEnd);

    std::function<void()> beforeUse_;
    LogText glyphs_;
    bool editing_ = false;
    std::int64_t caret_ = 0;
};

}  // namespace widgets
