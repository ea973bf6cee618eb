#include "terminal/traffic_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

#include "terminal/log_file_platform.h"

namespace terminal {
namespace {

// A queue this long is written at once rather than at the next interval.
constexpr std::size_t kWriteSoonBytes = 1 << 20;

bool IsRegularFile(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string LogTimestamp(WallClock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    const std::time_t time = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    ToLocalTime(time, local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis.count()));
    return text;
}

std::unique_ptr<TrafficLogFile> TrafficLogFile::Open(const std::string& path, std::string& error) {
#ifdef SIGXFSZ
    // A file size limit must fail the write (EFBIG), not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
    // Nor may a FIFO whose reader went away (EPIPE).
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const int fd = ::open(path.c_str(), kLogFileOpenFlags, 0666);
    if (fd < 0) {
#ifdef ENXIO
        error = errno == ENXIO ? "no program reads this FIFO" : std::strerror(errno);
#else
        error = std::strerror(errno);
#endif
        return nullptr;
    }
    return std::unique_ptr<TrafficLogFile>(new TrafficLogFile(path, fd));
}

TrafficLogFile::TrafficLogFile(std::string path, int fd)
    : path_(std::move(path)),
      fd_(fd),
      regular_(IsRegularFile(fd)),
      writer_([this] { WriteLoop(); }) {}

TrafficLogFile::~TrafficLogFile() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        closeBy_ = std::chrono::steady_clock::now() + kCloseWait;
    }
    wake_.notify_one();
    writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

void TrafficLogFile::AppendLine(std::string_view text, WallClock::time_point when) {
    const std::string stamp = LogTimestamp(when);
    std::unique_lock lock(mutex_);
    if (!failure_.empty()) return;
    if (pending_.size() >= kMaxQueuedBytes && regular_ && !stalled_) {
        wake_.notify_one();
        stalled_ = !taken_.wait_for(lock, kStallWait, [&] {
            return pending_.size() < kMaxQueuedBytes || !failure_.empty();
        });
        if (!failure_.empty()) return;
    }
    if (pending_.size() >= kMaxQueuedBytes) {
        ++overflowLines_;
        ++gapLines_;
        return;
    }
    if (pending_.empty() || pending_.size() >= kWriteSoonBytes) wake_.notify_one();
    pending_.reserve(pending_.size() + stamp.size() + text.size() + 2);
    pending_ += stamp;
    pending_ += ' ';
    pending_ += text;
    pending_ += '\n';
    ++queuedLines_;
}

bool TrafficLogFile::Flush(std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queuedLines_;
    flushWanted_ = true;
    wake_.notify_one();
    return written_.wait_for(lock, longest, [&] { return doneLines_ >= target; });
}

std::string TrafficLogFile::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::uint64_t TrafficLogFile::overflowLines() const {
    const std::lock_guard lock(mutex_);
    return overflowLines_;
}

bool TrafficLogFile::leftItsPath() const {
    const std::lock_guard lock(mutex_);
    return leftItsPath_;
}

void TrafficLogFile::WriteLoop() {
    // Two buffers take turns, the queue and the chunk being written, so that neither is
    // allocated again while lines flow.
    std::string chunk;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Asleep while nothing is queued; a queued line then waits at most one interval.
        wake_.wait(lock, [&] { return stopping_ || flushWanted_ || !pending_.empty(); });
        wake_.wait_for(lock, kFlushInterval, [&] {
            return stopping_ || flushWanted_ || pending_.size() >= kWriteSoonBytes;
        });
        flushWanted_ = false;
        const bool last = stopping_;
        chunk.clear();
        chunk.swap(pending_);
        taken_.notify_all();
        const std::uint64_t lines = queuedLines_;
        if (!chunk.empty()) {
            lock.unlock();
            WriteChunk(chunk);
            lock.lock();
        }
        stalled_ = false;
        doneLines_ = lines;
        written_.notify_all();
        if (last) return;
    }
}

// A line telling how many lines are missing before the next one, or nothing.
std::string TrafficLogFile::GapLine() {
    std::uint64_t missing = 0;
    {
        const std::lock_guard lock(mutex_);
        missing = std::exchange(gapLines_, 0);
    }
    if (missing == 0) return {};
    return LogTimestamp(WallClock::now()) + " 此处缺少 " + std::to_string(missing) + " 条记录\n";
}

// Whether the open file is still the one its path names. When not, the path is opened again
// (created when the folder is there), and false while that fails.
bool TrafficLogFile::AtItsPath() {
    if (LogFileIsAtPath(fd_, path_)) return true;
    {
        const std::lock_guard lock(mutex_);
        leftItsPath_ = true;
    }
    const int fd = ::open(path_.c_str(), kLogFileOpenFlags, 0666);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    const std::lock_guard lock(mutex_);
    regular_ = IsRegularFile(fd_);
    return true;
}

// Waits for a file that takes nothing now (a FIFO whose reader is behind); false once the end
// has waited kCloseWait for it.
bool TrafficLogFile::WaitUntilWritable() {
    WaitForLogFileRoom(fd_, kFlushInterval);
    const std::lock_guard lock(mutex_);
    return !stopping_ || std::chrono::steady_clock::now() < closeBy_;
}

void TrafficLogFile::WriteChunk(std::string& chunk) {
    const auto lineCount = [](std::string_view text) {
        return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    };
    if (!AtItsPath()) {
        const std::lock_guard lock(mutex_);
        gapLines_ += lineCount(chunk);
        return;
    }
    chunk.insert(0, GapLine());
    const off_t start = ::lseek(fd_, 0, SEEK_END);
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && LogFileWriteWouldWait(errno)) {
            if (WaitUntilWritable()) continue;
            // The end came while the file took nothing: what it did not take is dropped.
            const std::lock_guard lock(mutex_);
            gapLines_ += lineCount(std::string_view(chunk).substr(done));
            return;
        }
        const int error = n < 0 ? errno : ENOSPC;
        // Cut a line that went out in part; the complete lines before it stay.
        const std::size_t lastBreak = chunk.rfind('\n', done == 0 ? 0 : done - 1);
        const std::size_t whole = done == 0 || lastBreak == std::string::npos ? 0 : lastBreak + 1;
        if (whole < done && start >= 0) {
            // Should the cut fail too, the reason below is still what the user needs to see.
            [[maybe_unused]] const int cut = ::ftruncate(fd_, start + static_cast<off_t>(whole));
        }
        const std::lock_guard lock(mutex_);
        failure_ = std::strerror(error);
        pending_.clear();
        taken_.notify_all();
        return;
    }
}

}  // namespace terminal
