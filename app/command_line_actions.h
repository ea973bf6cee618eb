#pragma once

#include <memory>

#include "app/command_line.h"
#include "protocol/options_store.h"
#include "terminal/session.h"

class QPushButton;
namespace widgets {
class ComboBox;
class Form;
}  // namespace widgets

namespace app {

class LogFileRecording;

// What the command line acts on: the window (for its first activation), the boxes it fills, the
// button it presses, the terminal's session and comdebug's own options.
struct CommandLineTargets {
    widgets::Form& window;
    widgets::ComboBox& portBox;
    widgets::ComboBox& baudRateBox;
    QPushButton& openButton;
    terminal::Session& session;
    protocol::OptionsStore& options;
};

// Carries out what the command line asks of the window: at its first activation, once the
// settings are loaded, --port and --baud fill their boxes and --open then presses "打开串口";
// --dtr and --rts set the lines right after each open; --reconnect switches on reopening a lost
// port; the framing, checksum, pattern and time options hold for the run; --log records the traffic
// for as long as this lives. It is ended after the window, so that the last records reach the file.
class CommandLineActions {
  public:
    CommandLineActions(const CommandLineTargets& targets, const CommandLine& options);
    ~CommandLineActions();
    CommandLineActions(const CommandLineActions&) = delete;
    CommandLineActions& operator=(const CommandLineActions&) = delete;

    LogFileRecording* logFile() const { return logFile_.get(); }

  private:
    std::unique_ptr<LogFileRecording> logFile_;
};

}  // namespace app
