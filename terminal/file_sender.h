#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <fstream>
#include <string>

#include "protocol/limits.h"
#include "serial/serial_port.h"
#include "terminal/send_slots.h"

namespace terminal {

// Sends a file through the open port in records of at most kRecordBytes, each one a send as
// slot 1's (counted, logged, scrolled). The next record goes out once the line has taken the
// previous one, checked on a short timer, so the window goes on working meanwhile. A line that
// has taken nothing for kWriteWaitMs is waiting for its device: the next record is then written
// as a slot's send is, and a line that still takes it short ends the send as failed.
class FileSender : public QObject {
    Q_OBJECT
  public:
    // As long as the longest received frame of the default rule: a file sent to another
    // comdebug shows there as frames of the records it went out in.
    static constexpr std::size_t kRecordBytes = protocol::kDefaultFrameLength;
    static constexpr int kCheckIntervalMs = 2;

    enum class Outcome { Sent, Cancelled, Failed };

    FileSender(serial::SerialPort& port, SendSlots& sendSlots);

    // Starts sending the file at path; false, with the reason, when it cannot be read.
    bool Start(const std::string& path, std::string& reason);
    // Stops before the next record.
    void Cancel();

    bool running() const { return timer_.isActive(); }
    // The line has taken nothing since the last check that found it moving.
    bool waitingForDevice() const { return waitingSince_.isValid(); }
    std::uint64_t sentBytes() const { return sent_; }
    std::uint64_t totalBytes() const { return total_; }

  signals:
    void progressed(std::uint64_t sent, std::uint64_t total);
    // failure: why it stopped, for Outcome::Failed.
    void finished(terminal::FileSender::Outcome outcome, const QString& failure);

  private:
    void SendWhileTheLineTakes();
    void Finish(Outcome outcome, const QString& failure = {});

    serial::SerialPort& port_;
    SendSlots& sendSlots_;
    std::ifstream file_;
    std::uint64_t sent_ = 0;
    std::uint64_t total_ = 0;
    QTimer timer_;
    QElapsedTimer waitingSince_;
};

}  // namespace terminal
