#include "app/log_file_recording.h"

#include "serial/network_address.h"
#include "widgets/error_display.h"

namespace app {
namespace {

QString Reason(const std::string& path, const char* what, const std::string& reason) {
    return QStringLiteral("Unable to %1 the log file %2: %3")
        .arg(QString::fromLatin1(what), QString::fromStdString(path),
             QString::fromStdString(reason));
}

}  // namespace

LogFileRecording::LogFileRecording(terminal::TrafficLog& log, terminal::PortPanel& panel,
                                   const std::string& path)
    : panel_(panel) {
    std::string error;
    file_ = terminal::TrafficLogFile::Open(path, error);
    if (!file_) {
        // Shown once the window is up, like every other error.
        QTimer::singleShot(
            0, this, [message = Reason(path, "open", error)] { widgets::ShowException(message); });
        return;
    }
    log.SetRecordHook([this](const QString& prefix, std::span<const std::uint8_t> bytes,
                             const terminal::RecordStamp& stamp) {
        // Stamped with the record's own time, the one the log shows.
        if (file_)
            Append((terminal::RecordText(prefix, bytes) + stamp.mark).toStdString(), stamp.when);
    });
    panel_.AddEventHook([this](terminal::PortEvent event) {
        portOpen_ = event == terminal::PortEvent::Opened;
        if (!file_) return;
        switch (event) {
            case terminal::PortEvent::Opened: {
                QString line = QStringLiteral("串口已打开 %1 %2")
                                   .arg(panel_.shownPort(), panel_.shownBaudRate());
                // A network line: the address it reached and what its server reports.
                if (serial::HasNetworkScheme(panel_.shownPort().toStdString())) {
                    line += QStringLiteral("，") + panel_.lineDescription();
                }
                Append(line.toStdString());
                break;
            }
            case terminal::PortEvent::Closed:
                Append(QStringLiteral("串口已关闭").toStdString());
                break;
            case terminal::PortEvent::Lost:
                Append(QStringLiteral("串口已断开").toStdString());
                break;
        }
    });
    failureCheck_.setSingleShot(true);
    failureCheck_.setInterval(terminal::TrafficLogFile::kFlushInterval * 2);
    connect(&failureCheck_, &QTimer::timeout, this, &LogFileRecording::CheckWriter);
}

// Only lines on their way can fail, so the check runs after they were written and an idle
// terminal sleeps.
void LogFileRecording::Append(const std::string& line, terminal::WallClock::time_point when) {
    file_->AppendLine(line, when);
    if (!failureCheck_.isActive()) failureCheck_.start();
}

// The window's parts may be gone already: the program ends the recording after the window,
// and a port still open then is closed with the program.
LogFileRecording::~LogFileRecording() {
    if (file_ && portOpen_) file_->AppendLine(QStringLiteral("串口已关闭").toStdString());
}

void LogFileRecording::CheckWriter() {
    const std::string failure = file_->failure();
    if (!failure.empty()) GiveUp(Reason(file_->path(), "write to", failure));
}

void LogFileRecording::GiveUp(const QString& message) {
    failureCheck_.stop();
    file_.reset();
    widgets::ShowException(message);
}

}  // namespace app
