#pragma once

#include <QColor>
#include <QEvent>
#include <QString>
#include <QTextEdit>
#include <functional>
#include <span>

namespace widgets {

// A record's text in the colour it was written in; `ends` when its line ends after it.
struct LogLine {
    QString text;
    QColor colour;
    bool ends = true;
};

// Whether the event reads or changes the log box (keys, mouse, the context menu, focus, a
// resize, hiding), so that what is pending must be committed first.
bool IsLogUse(QEvent::Type type);

// The traffic log box: rich text, wrapped at the widget width, always with a vertical scroll
// bar, open to the user's typing. Lines are counted as the box shows them, so a paragraph
// wider than the box counts once for every shown line.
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

    // Called before anything reads or changes the box: keys, mouse, the context menu, focus,
    // a resize, hiding. Whoever writes to the box late commits there.
    void SetBeforeUse(std::function<void()> beforeUse);
    // Brings the box up to date; call before reading its text from outside.
    void CommitPending();

  protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    std::function<void()> beforeUse_;
};

}  // namespace widgets
