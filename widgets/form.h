#pragma once

#include <QWidget>

namespace widgets {

// A main window that raises activated() when it first becomes the application's focused
// window. The terminal opens no other window of its own, and neither coming back from another
// program nor closing an error box counts as an activation, so this happens once per run.
class Form : public QWidget {
    Q_OBJECT
  public:
    explicit Form(QWidget* parent = nullptr) : QWidget(parent) {}

  signals:
    void activated();

  protected:
    bool event(QEvent* event) override;

  private:
    bool activatedOnce_ = false;
};

}  // namespace widgets
