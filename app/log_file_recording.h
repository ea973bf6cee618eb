#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "terminal/traffic_log_file.h"

class TForm1;

namespace app {

// --log FILE: every record of the traffic log, and a line at each open, close and loss of the
// port, appended to FILE. A file that cannot be opened or written is shown once with the reason;
// the terminal then goes on without it, and what reached the file stays there.
class LogFileRecording : public QObject {
    Q_OBJECT
  public:
    LogFileRecording(TForm1& form, const std::string& path);
    ~LogFileRecording() override;

    // The file's writer while it works; null once it failed.
    terminal::TrafficLogFile* file() const { return file_.get(); }

  private:
    void Append(const std::string& line);
    void CheckWriter();
    void GiveUp(const QString& message);

    TForm1& form_;
    std::unique_ptr<terminal::TrafficLogFile> file_;
    QTimer failureCheck_;
    bool portOpen_ = false;
};

}  // namespace app
