/*
 * Runs the program from its arguments to the end of the event loop. Help, version and bad
 * arguments are answered before Qt starts; otherwise the application, the main form and the
 * command-line actions are made in that order. The form is deleted first at the end, then the
 * actions go as main returns, and the QApplication goes after both.
 */
#include <QApplication>
#include <QIcon>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/Tz483_uart.h"
#include "app/command_line.h"
#include "app/command_line_actions.h"
#include "app/no_display.h"
#include "app/protocol_options.h"
#include "app/stop_signals.h"
#include "widgets/error_display.h"
#include "widgets/qt_chinese.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const app::ParsedCommandLine commandLine = app::ParseCommandLine(args);
    if (const auto exitCode = app::AnswerWithoutWindow(commandLine, stdout, stderr)) {
        return *exitCode;
    }
    // Qt sees only the program's name: every argument has been taken as ours.
    int qtArgc = 1;
    // Covers the QApplication constructor alone, where a missing display is fatal; reset() then
    // puts the former message handler back.
    std::optional<app::NoDisplayGuard> noDisplay(std::in_place);
    QApplication application(qtArgc, argv);
    noDisplay.reset();
    const app::StopSignals stopSignals;
    widgets::LoadQtChineseTexts();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/comdebug.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("comdebug"));
    // Ends after the window, so that the log file gets the last records.
    std::unique_ptr<app::CommandLineActions> commandLineActions;
    try {
        Form1 = new TForm1;
        // Made before show(), so that its handler is connected in time for the first activation.
        commandLineActions = std::make_unique<app::CommandLineActions>(
            app::CommandLineTargets{*Form1, *Form1->ComboBox1, *Form1->ComboBox2, *Form1->Button1,
                                    Form1->session(), Form1->protocolOptions().store()},
            commandLine.options);
        Form1->show();
        Form1->activateWindow();
        QApplication::exec();
    } catch (const std::exception& error) {
        widgets::ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        widgets::ShowException(QString());
    }
    delete Form1;
    return 0;
}
