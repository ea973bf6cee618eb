#pragma once

#include <QObject>
#include <vector>

class QSocketNotifier;

namespace app {

// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C in the starting terminal, a logout) end the event
// loop, so that the program stops as after closing its window: the destruction sequence saves
// the settings and the port is closed with its marks removed. What fails from then on (a save
// refused) is written to standard error, since no one is there to answer a box. A second stop
// signal, while that runs, ends the program at once. A signal that was ignored when the program
// started stays ignored. Create one after the application object; the signals are handled the
// default way again when it ends.
class StopSignals : public QObject {
    Q_OBJECT
  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void Stop();

    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> handled_;
};

}  // namespace app
