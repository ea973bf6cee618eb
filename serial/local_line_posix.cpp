
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "serial/com_names.h"
#include "serial/line_control.h"
#include "serial/line_settings.h"
#include "serial/local_line.h"
#include "serial/open_failure.h"
#include "serial/port_scan.h"
#include "serial/terminal_device.h"

namespace serial {
namespace {

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

std::optional<NamedLine> FindNamedLine(std::string_view name, OpenFailure& failure) {
    std::optional<std::string> given = ResolvePortName(name);
    if (!given) {
        const bool comName = ParseComName(name).has_value();
        failure = {comName ? OpenFailureCause::NoSuchDevice : OpenFailureCause::NotAPortName,
                   comName ? ENODEV : 0};
        return std::nullopt;
    }
    std::optional<TerminalLine> line = FindTerminalLine(*given);
    if (!line) {
        struct stat st {};
        if (stat(given->c_str(), &st) != 0) {
            failure = {OpenFailureCause::NoSuchDevice, errno, *given};
        } else if (S_ISCHR(st.st_mode) && IsEmptySerialSlot(st.st_rdev)) {
            failure = {OpenFailureCause::NoSuchDevice, ENODEV, *given};
        } else {
            failure = {OpenFailureCause::NotASerialLine, ENOTTY, *given};
        }
        return std::nullopt;
    }
    return NamedLine{std::move(*given), std::move(*line)};
}

// The marks that are seen without opening the device.
bool MarkedWithoutOpening(const NamedLine& named) {
    return IsKernelConsole(named.line.device) || LockFileHeld(LockFilePath(named.line.path)) ||
           LockFileHeld(LockFilePath(named.given));
}

OpenFailure HeldFailure(const NamedLine& named, int error) {
    OpenFailure failure{OpenFailureCause::HeldByAnother, error, named.line.path};
    failure.kernelConsole = IsKernelConsole(named.line.device);
    if (!failure.kernelConsole) failure.holder = FindPortHolder(named.line.path, named.given);
    return failure;
}

OpenFailure OpenErrorFailure(const NamedLine& named, int error) {
    const OpenFailureCause cause = CauseOfOpenError(error);
    if (cause == OpenFailureCause::HeldByAnother) return HeldFailure(named, error);
    return {cause, error, named.line.path};
}

// Guards against the path having been swapped for another file since it was checked.
bool IsDevice(int fd, dev_t device) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

bool InExclusiveMode(int fd) {
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// What an open has taken so far, so that a failure or the close gives back exactly that.
struct Holding {
    int fd = -1;
    bool exclusive = false;
    std::string lockFile;
};

void Release(Holding& holding) {
    if (holding.exclusive) ioctl(holding.fd, TIOCNXCL);
    if (!holding.lockFile.empty()) RemoveLockFile(holding.lockFile);
    // A forked child may still share the descriptor, so the lock is dropped explicitly.
    flock(holding.fd, LOCK_UN);
    close(holding.fd);
    holding = Holding{};
}

bool IsLostDeviceError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// A local serial or pseudo-terminal line over its descriptor.
class PosixLine final : public Line {
  public:
    PosixLine() = default;
    ~PosixLine() override { PosixLine::Close(); }

    OpenState BeginOpen(const LineSettings& settings, std::function<void()> ready) override;
    OpenState FinishOpen() override { return IsOpen() ? OpenState::Opened : OpenState::Failed; }
    const OpenFailure& LastOpenFailure() const override { return openFailure_; }
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }

    std::uint32_t QueuedCount() override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    LineWake WaitForData(ArrivalClock::time_point until) override;
    void StopWaiting() override;

    std::uint32_t Write(std::span<const std::uint8_t> bytes) override;
    bool WriteStalled() const override { return stalledQueue_ && !OutputMoved(); }
    bool TakesMore(std::size_t count) const override;

    bool DeviceLost() const override { return deviceLost_; }
    std::string Description() const override;
    bool Holds(const NamedLine& named) const override {
        return IsOpen() && openDevice_ == named.line.device;
    }

    std::optional<ModemLines> ReadModemLines(std::string& reason) override {
        return serial::ReadModemLines(fd_, reason);
    }
    LineAnswer SetModemLine(ModemLine line, bool on) override {
        std::string reason;
        if (serial::SetModemLine(fd_, line, on, reason)) return {};
        return LineAnswer::Refusal(std::move(reason));
    }
    LineAnswer SetBreak(bool on) override {
        std::string reason;
        if (serial::SetBreak(fd_, on, reason)) return {};
        return LineAnswer::Refusal(std::move(reason));
    }

  private:
    void NoteFailure(int error) {
        if (IsLostDeviceError(error)) deviceLost_ = true;
    }
    void CheckHangUp();
    std::optional<std::uint32_t> OutputQueueCount() const;
    bool OutputMoved() const;

    int fd_ = -1;
    // Ends a reader's wait when it is told to stop: made by the first wait, closed with the
    // line. Both under waitLock_.
    std::mutex waitLock_;
    int wake_ = -1;
    bool stopWanted_ = false;
    dev_t openDevice_ = 0;
    std::string lockFile_;
    std::optional<LineSnapshot> foundLine_;
    OpenFailure openFailure_;
    // Set by a reader's thread as well.
    std::atomic<bool> deviceLost_ = false;
    // The output queue's count when a write last ran out of time; nothing while writes wait.
    std::optional<std::uint32_t> stalledQueue_;
};

OpenState PosixLine::BeginOpen(const LineSettings& settings, std::function<void()> /*ready*/) {
    openFailure_ = {};
    const std::optional<NamedLine> named = FindNamedLine(settings.name, openFailure_);
    if (!named) return OpenState::Failed;
    if (MarkedWithoutOpening(*named)) {
        openFailure_ = HeldFailure(*named, 0);
        return OpenState::Failed;
    }

    Holding holding;
    holding.fd = open(named->line.path.c_str(), kOpenFlags);
    if (holding.fd < 0) {
        openFailure_ = OpenErrorFailure(*named, errno);
        return OpenState::Failed;
    }
    const auto fail = [&](OpenFailure failure) {
        Release(holding);
        openFailure_ = std::move(failure);
        return OpenState::Failed;
    };
    if (!IsDevice(holding.fd, named->line.device)) {
        return fail({OpenFailureCause::NoSuchDevice, ENODEV, named->line.path});
    }
    // Root's open passes exclusive mode by, so it is asked for as well.
    if (InExclusiveMode(holding.fd)) return fail(HeldFailure(*named, EBUSY));
    if (flock(holding.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(HeldFailure(*named, EWOULDBLOCK));
        return fail({OpenFailureCause::SystemError, errno, named->line.path});
    }
    const std::string lockFile = LockFilePath(named->line.path);
    const LockOutcome lock = CreateLockFile(lockFile);
    if (lock == LockOutcome::Held) return fail(HeldFailure(*named, EEXIST));
    if (lock == LockOutcome::Created) holding.lockFile = lockFile;

    holding.exclusive = ioctl(holding.fd, TIOCEXCL) == 0;
    if (!holding.exclusive) return fail({OpenFailureCause::SystemError, errno, named->line.path});
    const std::optional<LineSnapshot> found = ReadLineSettings(holding.fd);
    if (!found) return fail({OpenFailureCause::SystemError, errno, named->line.path});
    const auto byteSizeRule =
        named->line.path.starts_with("/dev/pts/") ? ByteSizeRule::Ignored : ByteSizeRule::Honoured;
    if (!ApplyLineSettings(holding.fd, settings.baudRate, settings.byteSize, byteSizeRule)) {
        return fail({OpenFailureCause::SettingsRefused, EINVAL, named->line.path});
    }
    fd_ = holding.fd;
    openDevice_ = named->line.device;
    lockFile_ = holding.lockFile;
    foundLine_ = found;
    deviceLost_ = false;
    stalledQueue_.reset();
    return OpenState::Opened;
}

void PosixLine::Close() {
    if (!IsOpen()) return;
    // A serial driver's close waits up to its closing wait (30 s by default) for the output to
    // go; a line that takes nothing would hold the window that long for bytes it never takes.
    if (WriteStalled()) DiscardQueuedOutput(fd_);
    stalledQueue_.reset();
    // Before the exclusive mode ends, so that no other opener sees our settings. A lost device
    // may refuse; there is nothing to give back then.
    if (foundLine_) RestoreLineSettings(fd_, *foundLine_);
    foundLine_.reset();
    Holding holding{fd_, true, lockFile_};
    Release(holding);
    fd_ = -1;
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
    stopWanted_ = false;
    lockFile_.clear();
}

std::uint32_t PosixLine::QueuedCount() {
    if (!IsOpen()) return 0;
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0) {
        NoteFailure(errno);
        return 0;
    }
    return queued > 0 ? static_cast<std::uint32_t>(queued) : 0;
}

std::size_t PosixLine::Read(std::span<std::uint8_t> into) {
    std::size_t taken = 0;
    while (taken < into.size()) {
        // Read until the line is empty rather than asking the queued count first: a tty's read
        // waits for the bytes it is still moving into its 4 KiB line buffer, where the count
        // says nothing is there and the reader would go round its wait for every 4 KiB.
        const std::size_t wanted = std::min<std::size_t>(kTransferBufferSize, into.size() - taken);
        ssize_t n;
        do {
            n = read(fd_, into.data() + taken, wanted);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno != EAGAIN) NoteFailure(errno);
            break;
        }
        if (n == 0) break;
        taken += static_cast<std::size_t>(n);
    }
    if (taken == 0) CheckHangUp();
    return taken;
}

LineWake PosixLine::WaitForData(ArrivalClock::time_point until) {
    int wake;
    {
        const std::scoped_lock hold(waitLock_);
        if (stopWanted_) {
            std::uint64_t count = 0;
            if (wake_ >= 0) (void)!read(wake_, &count, sizeof count);
            stopWanted_ = false;
            return {LineWake::Event::Stopped, ArrivalClock::now()};
        }
        if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wake = wake_;
    }
    // The first look does not wait: it tells bytes already queued from bytes that come.
    for (bool waited = false;; waited = true) {
        pollfd waits[] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
        timespec limit{};
        const timespec* timeout = &limit;
        if (waited) {
            // Once the time is up (a signal may have cut the wait), one more look without
            // waiting: the wait times out only on a line seen empty.
            const ArrivalClock::time_point now = ArrivalClock::now();
            const ArrivalClock::duration left =
                now >= until ? ArrivalClock::duration::zero() : until - now;
            if (until == ArrivalClock::time_point::max() && wake >= 0) {
                timeout = nullptr;
            } else {
                // Without an eventfd a stop is seen within a tenth of a second.
                const auto ns = std::chrono::ceil<std::chrono::nanoseconds>(
                                    wake >= 0 ? left
                                              : std::min<ArrivalClock::duration>(
                                                    left, std::chrono::milliseconds(100)))
                                    .count();
                limit = {.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                         .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
            }
        }
        const int ready = ppoll(waits, wake >= 0 ? 2 : 1, timeout, nullptr);
        const ArrivalClock::time_point at = ArrivalClock::now();
        if (ready < 0 && errno != EINTR) return {LineWake::Event::HungUp, at};
        const std::scoped_lock hold(waitLock_);
        if (stopWanted_) {
            std::uint64_t count = 0;
            if (wake >= 0) (void)!read(wake, &count, sizeof count);
            stopWanted_ = false;
            return {LineWake::Event::Stopped, at};
        }
        if (ready == 0 && at >= until) return {LineWake::Event::TimedOut, at, true};
        if (ready <= 0 || waits[0].revents == 0) continue;
        // A hung-up line stays ready: the reader waits to be resumed rather than spin on it.
        if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return {LineWake::Event::HungUp, at};
        }
        return {LineWake::Event::Data, at, waited};
    }
}

void PosixLine::StopWaiting() {
    const std::scoped_lock hold(waitLock_);
    stopWanted_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

std::uint32_t PosixLine::Write(std::span<const std::uint8_t> bytes) {
    if (!IsOpen()) return 0;
    const auto count = static_cast<std::uint32_t>(bytes.size());
    // A line that took nothing for a whole wait costs the window that wait once, not per send.
    if (stalledQueue_ && OutputMoved()) stalledQueue_.reset();
    const int waitMs = stalledQueue_ ? 0 : kWriteWaitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::uint32_t written = 0;
    bool outOfTime = false;
    while (written < count) {
        const ssize_t n = write(fd_, bytes.data() + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            NoteFailure(errno);
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        outOfTime = left.count() <= 0;
        if (outOfTime) break;
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) break;
        outOfTime = polled == 0;
        if (outOfTime) break;
        if (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            deviceLost_ = true;
            break;
        }
    }
    if (outOfTime && !stalledQueue_) stalledQueue_ = OutputQueueCount().value_or(0);
    return written;
}

std::string PosixLine::Description() const {
    if (!IsOpen()) return {};
    return DescribeLine(fd_).value_or(std::string());
}

bool PosixLine::TakesMore(std::size_t count) const {
    if (!IsOpen()) return false;
    // The bytes before have (nearly) left the output queue, so the line stays busy without
    // bytes piling up in the driver.
    if (OutputQueueCount().value_or(0) >= count) return false;
    pollfd writable{fd_, POLLOUT, 0};
    return ::poll(&writable, 1, 0) > 0 && (writable.revents & POLLOUT);
}

std::optional<std::uint32_t> PosixLine::OutputQueueCount() const {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::uint32_t>(queued);
}

// A pseudo-terminal always counts 0 queued, so a line that takes bytes again counts as moved too.
bool PosixLine::OutputMoved() const {
    if (!stalledQueue_) return true;
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, 0) > 0) return true;
    return OutputQueueCount().value_or(0) != *stalledQueue_;
}

void PosixLine::CheckHangUp() {
    if (!IsOpen()) return;
    pollfd state{fd_, 0, 0};
    if (poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        deviceLost_ = true;
    }
}

}  // namespace

std::unique_ptr<Line> MakeLocalLine() { return std::make_unique<PosixLine>(); }

pid_t CurrentProcessId() { return getpid(); }

ProbeReport ProbeLocalName(std::string_view name, const Line* ours) {
    ProbeReport report{ProbeResult::PortAbsent, {}};
    const std::optional<NamedLine> named = FindNamedLine(name, report.reason);
    if (!named) return report;
    return ProbeLocalLine(*named, ours);
}

ProbeReport ProbeLocalLine(const NamedLine& named, const Line* ours) {
    const auto inUse = [&](OpenFailure reason) {
        return ProbeReport{ProbeResult::PortInUse, std::move(reason)};
    };
    if (ours && ours->Holds(named)) return inUse(HeldFailure(named, 0));
    if (MarkedWithoutOpening(named)) return inUse(HeldFailure(named, 0));

    const int fd = open(named.line.path.c_str(), kOpenFlags);
    if (fd < 0) {
        const int error = errno;
        ProbeReport report{ProbeResult::PortAbsent, OpenErrorFailure(named, error)};
        const bool exists = report.reason.cause == OpenFailureCause::HeldByAnother ||
                            report.reason.cause == OpenFailureCause::PermissionDenied;
        if (exists) report.result = ProbeResult::PortInUse;
        return report;
    }
    ProbeReport report{ProbeResult::PortFree, {}};
    if (!IsDevice(fd, named.line.device)) {
        report = {ProbeResult::PortAbsent, {OpenFailureCause::NoSuchDevice, ENODEV}};
    } else if (InExclusiveMode(fd)) {
        report = inUse(HeldFailure(named, EBUSY));
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) report = inUse(HeldFailure(named, EWOULDBLOCK));
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return report;
}

}  // namespace serial
