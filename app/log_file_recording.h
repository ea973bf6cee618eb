#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "terminal/port_panel.h"
#include "terminal/traffic_log.h"
#include "terminal/traffic_log_file.h"

namespace app {

// --log FILE: every record of the traffic log, and a line at each open, close and loss of the
// port, appended to FILE. A file that cannot be opened or written is shown once with the reason;
// the terminal then goes on without it, and what reached the file stays there. A file that left
// its path, and records dropped because the file fell behind, are each shown once.
class LogFileRecording : public QObject {
    Q_OBJECT
  public:
    // Records what log writes and what panel does.
    LogFileRecording(terminal::TrafficLog& log, terminal::PortPanel& panel,
                     const std::string& path);
    ~LogFileRecording() override;

    // The file's writer while it works; null once it failed.
    terminal::TrafficLogFile* file() const { return file_.get(); }

  private:
    void Append(const std::string& line,
                terminal::WallClock::time_point when = terminal::WallClock::now());
    void CheckWriter();
    void GiveUp(const QString& message);

    terminal::PortPanel& panel_;
    std::unique_ptr<terminal::TrafficLogFile> file_;
    QTimer failureCheck_;
    bool portOpen_ = false;
    bool leftItsPathShown_ = false;
    bool overflowShown_ = false;
};

}  // namespace app
