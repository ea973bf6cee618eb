#pragma once

#include <QTimer>
#include <QWidget>

namespace widgets {

// A main window that raises activated() when it first becomes the application's focused
// window. The terminal opens no other window of its own, and neither coming back from another
// program nor closing an error box counts as an activation, so this happens once per run.
// Where nothing gives the window the focus (an X server without a window manager, a modal
// box up before it, focus-stealing prevention), activated() is raised once the window has been
// shown for kActivationWaitMs without it, so that the window never waits for a click.
class Form : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kActivationWaitMs = 500;

    explicit Form(QWidget* parent = nullptr);

  signals:
    void activated();

  protected:
    bool event(QEvent* event) override;

  private:
    void Activate();

    bool activatedOnce_ = false;
    QTimer activationWait_;
};

}  // namespace widgets
