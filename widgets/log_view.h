#pragma once

#include <QColor>
#include <QString>
#include <QTextEdit>

namespace widgets {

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
};

}  // namespace widgets
