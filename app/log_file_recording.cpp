#include "app/log_file_recording.h"

#include "app/log_menu_entries.h"
#include "serial/network_address.h"
#include "widgets/error_display.h"

namespace app {
namespace {

QString Reason(const QString& what, const std::string& path, const std::string& reason) {
    return what.arg(QString::fromStdString(path), QString::fromStdString(reason));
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
            0, this, [message = Reason(QStringLiteral("无法打开日志文件 %1：%2"), path, error)] {
                widgets::ShowException(message);
            });
        return;
    }
    log.SetRecordHook([this](const QString& prefix, std::span<const std::uint8_t> bytes,
                             const terminal::RecordStamp& stamp) {
        // Stamped with the record's own time, the one the log shows.
        if (file_)
            Append((terminal::RecordText(prefix, bytes) + stamp.mark).toStdString(), stamp.when);
    });
    panel_.AddEventHook([this](terminal::PortEvent event) {
        if (event != terminal::PortEvent::BreakSent)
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
            case terminal::PortEvent::BreakSent:
                Append(
                    QStringLiteral("发送中断 %1 毫秒").arg(LogMenuEntries::kBreakMs).toStdString());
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
    if (!failure.empty()) {
        GiveUp(Reason(QStringLiteral("无法写入日志文件 %1：%2"), file_->path(), failure));
        return;
    }
    const QString path = QString::fromStdString(file_->path());
    // Marked as shown before the box, whose own loop goes on recording.
    if (!leftItsPathShown_ && file_->leftItsPath()) {
        leftItsPathShown_ = true;
        widgets::ShowException(
            QStringLiteral("日志文件 %1 已不在原处（被删除、移走，或所在文件夹被删除）：记录写入在"
                           "原路径重新建立的文件，建立之前的记录无法保存")
                .arg(path));
    }
    if (!overflowShown_ && file_->overflowLines() > 0) {
        overflowShown_ = true;
        widgets::ShowException(
            QStringLiteral("日志文件 %1 写入跟不上：等待写入的记录已满，多出的记录被丢弃，文件中"
                           "注明缺少的条数")
                .arg(path));
    }
}

void LogFileRecording::GiveUp(const QString& message) {
    failureCheck_.stop();
    file_.reset();
    widgets::ShowException(message);
}

}  // namespace app
