/*
 * Sends a file to the serial port piece by piece from a repeating timer, leaving the event loop
 * free between checks. Start opens the file and starts the timer, each tick sends records while
 * the port has room, and each ending goes through Finish. The active timer is itself the running
 * state, and waitingSince_ holds the moment the line was first found without room.
 */
#include "terminal/file_sender.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace terminal {
namespace {

// Records a check may send while the line keeps taking them at once (a pseudo-terminal, a fast
// adapter); a real line at a low rate takes one per check.
constexpr int kRecordsPerCheck = 16;

}  // namespace

FileSender::FileSender(serial::SerialPort& port, SendSlots& sendSlots)
    : port_(port), sendSlots_(sendSlots) {
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &FileSender::SendWhileTheLineTakes);
}

bool FileSender::Start(const std::string& path, std::string& reason) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // A device or a pipe could send for ever.
    if (!S_ISREG(info.st_mode)) {
        reason = "不是普通文件";
        return false;
    }
    file_ = std::ifstream(path, std::ios::binary);
    if (!file_) {
        reason = std::strerror(errno);
        return false;
    }
    sent_ = 0;
    total_ = static_cast<std::uint64_t>(info.st_size);
    waitingSince_.invalidate();
    timer_.start();
    return true;
}

void FileSender::Cancel() {
    if (running()) Finish(Outcome::Cancelled);
}

void FileSender::SendWhileTheLineTakes() {
    // running() is tested again for each record because a slot connected to progressed may call
    // Cancel, which stops the timer and closes the file.
    for (int records = 0; records < kRecordsPerCheck && running(); ++records) {
        if (!port_.IsOpen()) {
            Finish(Outcome::Failed, port_.DeviceLost() ? QStringLiteral("设备已断开")
                                                       : QStringLiteral("串口已关闭"));
            return;
        }
        // The first check without room starts the clock and returns. Later ones return until
        // kWriteWaitMs has passed, and then control falls through to the write below.
        if (port_.TakesMore(kRecordBytes)) {
            waitingSince_.invalidate();
        } else if (!waitingSince_.isValid()) {
            waitingSince_.start();
            emit progressed(sent_, total_);
            return;
        } else if (waitingSince_.elapsed() < serial::SerialPort::kWriteWaitMs) {
            return;
        }
        serial::TransferBuffer& buffer = port_.Buffer();
        // The end is seen one read late: a file of kRecordBytes + 10 bytes goes out as two
        // records, the second of 10 bytes, and the third read gives a count of 0. Only then are a
        // read error, a shortened file and a complete send told apart.
        file_.read(reinterpret_cast<char*>(buffer.data()), kRecordBytes);
        const auto count = static_cast<std::uint32_t>(file_.gcount());
        if (count == 0) {
            if (file_.bad()) {
                Finish(Outcome::Failed, QStringLiteral("文件读取失败"));
            } else if (sent_ < total_) {
                Finish(Outcome::Failed, QStringLiteral("文件在发送时变短了"));
            } else {
                Finish(Outcome::Sent);
            }
            return;
        }
        const std::uint32_t written = sendSlots_.SendBuffer(count, RecordColour::None, true);
        sent_ += written;
        // A file that grows during the send is read on to its new end, so the total rises with the
        // count.
        total_ = std::max(total_, sent_);
        if (written == count) waitingSince_.invalidate();
        emit progressed(sent_, total_);
        if (written < count) {
            Finish(Outcome::Failed,
                   port_.IsOpen()
                       ? QStringLiteral("设备不再读取，串口只接受了这一段 %2 字节中的 %1 字节")
                             .arg(written)
                             .arg(count)
                       : QStringLiteral("设备已断开"));
            return;
        }
    }
}

void FileSender::Finish(Outcome outcome, const QString& failure) {
    // Stopped before the signal goes out, so a slot connected to finished already sees running()
    // as false.
    timer_.stop();
    waitingSince_.invalidate();
    file_.close();
    emit finished(outcome, failure);
}

}  // namespace terminal
