/*
 * Passes the traffic log's calls on to the log view unchanged, except for the lines, which the
 * terminal and the widgets keep in different structs.
 */
#include "app/log_view_box.h"

#include <vector>

#include "widgets/log_view.h"

namespace app {

QColor LogViewBox::windowTextColour() const { return view_.windowTextColour(); }

const QFont& LogViewBox::font() const { return view_.font(); }

qreal LogViewBox::WrapWidth() const { return view_.WrapWidth(); }

int LogViewBox::VisibleLineCount() const { return view_.VisibleLineCount(); }

// Copies each line field by field, in order, into the view's own type. The vector lasts only for
// this call, and an empty span is still passed on with clearFirst and maxShownLines.
void LogViewBox::CommitLines(std::span<const terminal::LogLine> lines, bool clearFirst,
                             int maxShownLines) {
    std::vector<widgets::LogLine> shown;
    shown.reserve(lines.size());
    for (const terminal::LogLine& line : lines) {
        shown.push_back({line.text, line.colour, line.ends});
    }
    view_.CommitLines(shown, clearFirst, maxShownLines);
}

void LogViewBox::ScrollToBottom() { view_.ScrollToBottom(); }

void LogViewBox::clear() { view_.clear(); }

void LogViewBox::SetBeforeUse(std::function<void()> beforeUse) {
    view_.SetBeforeUse(std::move(beforeUse));
}

}  // namespace app
