#include "app/stop_signals.h"

// Windows sends a windowed program no stop signals: a logout or a stop from the task manager
// arrives as window messages, which Qt handles as for any window.
namespace app {

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() = default;

void StopSignals::Stop() {}

}  // namespace app
