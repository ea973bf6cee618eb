#include "app/command_line_actions.h"

#include <QTimer>
#include <cstdio>

#include "serial/serial_port.h"
#include "terminal/port_panel.h"
#include "terminal/reconnect.h"

#include "app/Tz483_uart.h"
#include "app/log_file_recording.h"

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
        if (!wanted.level) continue;
        const serial::LineAnswer answer = port.SetModemLine(wanted.line, *wanted.level);
        if (answer.refused()) {
            std::fprintf(stderr, "comdebug: %s %s: %s\n", wanted.option,
                         *wanted.level ? "on" : "off", answer.reason.c_str());
        }
    }
}

}  // namespace

CommandLineActions::CommandLineActions(TForm1& form, const CommandLine& options) {
    if (!options.logPath.empty()) {
        logFile_ = std::make_unique<LogFileRecording>(form, options.logPath);
    }
    form.reconnect().SetEnabled(options.reconnect);
    if (options.dtr || options.rts) {
        form.panel().AddEventHook([&form, options](terminal::PortEvent event) {
            if (event != terminal::PortEvent::Opened) return;
            SetLinesAfterOpen(form.port(), options);
        });
    }
    // Connected after the window's own activation handler, so this runs after it.
    QObject::connect(
        &form, &widgets::Form::activated, &form,
        [&form, options] {
            if (options.port) form.ComboBox1->setText(QString::fromStdString(*options.port));
            if (options.baud) form.ComboBox2->setText(QString::fromStdString(*options.baud));
            if (options.open) {
                QTimer::singleShot(0, form.Button1, [&form] { form.Button1->click(); });
            }
        },
        Qt::SingleShotConnection);
}

CommandLineActions::~CommandLineActions() = default;

}  // namespace app
