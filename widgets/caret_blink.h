#pragma once

#include <QObject>
#include <QTimer>

namespace widgets {

// Stops the text caret's blinking once nobody has touched keyboard or mouse for a while, and
// starts it again at the next input, as desktops do. A blinking caret repaints its box twice a
// second for as long as the program runs; an idle window should not wake at all.
class CaretBlinkLimit : public QObject {
    Q_OBJECT
  public:
    static constexpr int kBlinkForMs = 10'000;

    explicit CaretBlinkLimit(QObject* parent = nullptr, int blinkForMs = kBlinkForMs);
    ~CaretBlinkLimit() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void StopBlinking();

    QTimer idle_;
    int blinkForMs_;
    int flashTime_;
    bool stopped_ = false;
};

}  // namespace widgets
