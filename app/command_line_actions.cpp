#include "app/command_line_actions.h"

#include <QTimer>

#include "app/Tz483_uart.h"
#include "app/log_file_recording.h"

namespace app {

CommandLineActions::CommandLineActions(TForm1& form, const CommandLine& options) {
    if (!options.logPath.empty()) {
        logFile_ = std::make_unique<LogFileRecording>(form, options.logPath);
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
