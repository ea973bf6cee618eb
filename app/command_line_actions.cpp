/*
 * Turns the parsed command-line options into actions on the window, some at once and some later.
 * The constructor starts the log recording, sets reconnecting and hands over the protocol
 * overrides immediately. Modem lines wait for each Opened event, and the port, rate and open
 * requests wait for the window's first activation. That later work runs after the constructor has
 * returned, so its lambdas keep their own copies of the options.
 */
#include "app/command_line_actions.h"

#include <QTimer>
#include <cstdio>

#include <QPushButton>

#include "app/log_file_recording.h"
#include "serial/serial_port.h"
#include "terminal/port_name_text.h"
#include "widgets/combo_box.h"
#include "widgets/form.h"

namespace app {
namespace {

void SetLinesAfterOpen(serial::SerialPort& port, const CommandLine& options) {
    struct Wanted {
        const char* option;
        serial::ModemLine line;
        std::optional<bool> level;
    };
    for (const Wanted& wanted : {Wanted{"--dtr", serial::ModemLine::Dtr, options.dtr},
                                 Wanted{"--rts", serial::ModemLine::Rts, options.rts}}) {
        // An empty level means the option was not given and the line is left alone; --dtr off
        // holds false and still sets the line.
        if (!wanted.level) continue;
        const serial::LineAnswer answer = port.SetModemLine(wanted.line, *wanted.level);
        // Refused, or asked of a far end that has not confirmed it: either way the user is told.
        if (answer.outcome != serial::LineAnswer::Outcome::Done) {
            std::fprintf(stderr, "comdebug: %s %s: %s\n", wanted.option,
                         *wanted.level ? "on" : "off", answer.reason.c_str());
        }
    }
}

}  // namespace

CommandLineActions::CommandLineActions(const CommandLineTargets& targets,
                                       const CommandLine& options) {
    terminal::Session& session = targets.session;
    if (!options.logPath.empty()) {
        logFile_ =
            std::make_unique<LogFileRecording>(session.log(), session.panel(), options.logPath);
    }
    // Called without --reconnect too, which then switches reconnecting off.
    session.reconnect().SetEnabled(options.reconnect);
    targets.options.SetOverrides(options.protocol);
    if (options.dtr || options.rts) {
        session.panel().AddEventHook([&session, options](terminal::PortEvent event) {
            if (event != terminal::PortEvent::Opened) return;
            SetLinesAfterOpen(session.port(), options);
        });
    }
    // Connected after the window's own activation handler, so this runs after it.
    QObject::connect(
        &targets.window, &widgets::Form::activated, &targets.window,
        [targets, options] {
            if (options.port) targets.portBox.setText(terminal::PortNameText(*options.port));
            if (options.baud) targets.baudRateBox.setText(QString::fromStdString(*options.baud));
            // The click waits for the next turn of the event loop, when both boxes are filled and
            // this handler has returned.
            if (options.open) {
                QTimer::singleShot(0, &targets.openButton,
                                   [&button = targets.openButton] { button.click(); });
            }
        },
        Qt::SingleShotConnection);
}

// Defined here because deleting logFile_ needs the complete LogFileRecording, which the header
// only declares.
CommandLineActions::~CommandLineActions() = default;

}  // namespace app
