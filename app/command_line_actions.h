#pragma once

#include <memory>

#include "app/command_line.h"

class TForm1;

namespace app {

class LogFileRecording;

// Carries out what the command line asks of the window: at its first activation, once the
// settings are loaded, --port and --baud fill their boxes and --open then presses "打开串口";
// --dtr and --rts set the lines right after each open; --reconnect switches on reopening a lost
// port; --log records the traffic for as long
// as this lives. It is ended after the window, so that
// the last records reach the file.
class CommandLineActions {
  public:
    CommandLineActions(TForm1& form, const CommandLine& options);
    ~CommandLineActions();
    CommandLineActions(const CommandLineActions&) = delete;
    CommandLineActions& operator=(const CommandLineActions&) = delete;

    LogFileRecording* logFile() const { return logFile_.get(); }

  private:
    std::unique_ptr<LogFileRecording> logFile_;
};

}  // namespace app
