/*
 * Adapts a widgets log view to the LogBox interface, so that the traffic log can write to it
 * without knowing the widget's type.
 */
#pragma once

#include "terminal/traffic_log.h"

namespace widgets {
class LogView;
}

namespace app {

// The log view as the traffic log's box.
class LogViewBox final : public terminal::LogBox {
  public:
    explicit LogViewBox(widgets::LogView& view) : view_(view) {}

    QColor windowTextColour() const override;
    const QFont& font() const override;
    qreal WrapWidth() const override;
    int VisibleLineCount() const override;
    void CommitLines(std::span<const terminal::LogLine> lines, bool clearFirst,
                     int maxShownLines) override;
    void ScrollToBottom() override;
    void clear() override;
    void SetBeforeUse(std::function<void()> beforeUse) override;

  private:
    // Held by reference and not owned, so the view must outlive this box.
    widgets::LogView& view_;
};

}  // namespace app
