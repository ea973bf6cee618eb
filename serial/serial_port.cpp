#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "serial/com_names.h"
#include "serial/line_settings.h"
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

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { ClosePort(); }

ProbeReport SerialPort::ProbeNameWithReason(std::string_view name) const {
    ProbeReport report{ProbeResult::PortAbsent, {}};
    const std::optional<NamedLine> named = FindNamedLine(name, report.reason);
    if (!named) return report;
    return ProbeLine(*named);
}

ProbeReport SerialPort::ProbeLine(const NamedLine& named) const {
    const auto inUse = [&](OpenFailure reason) {
        return ProbeReport{ProbeResult::PortInUse, std::move(reason)};
    };
    if (Holds(named)) return inUse(HeldFailure(named, 0));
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

bool SerialPort::Holds(const NamedLine& named) const {
    return IsOpen() && openDevice_ == named.line.device;
}

bool SerialPort::OpenPort(std::string_view name, std::int32_t baudRate, std::uint8_t byteSize) {
    openFailure_ = {};
    if (IsOpen()) {
        openFailure_ = {OpenFailureCause::HeldByAnother, EBUSY};
        openFailure_.holder = PortHolder{getpid(), {}};
        return false;
    }
    if (!ValidLineSettings(baudRate, byteSize)) {
        openFailure_ = {OpenFailureCause::SettingsRefused, EINVAL};
        return false;
    }
    const std::optional<NamedLine> named = FindNamedLine(name, openFailure_);
    if (!named) return false;
    if (MarkedWithoutOpening(*named)) {
        openFailure_ = HeldFailure(*named, 0);
        return false;
    }

    Holding holding;
    holding.fd = open(named->line.path.c_str(), kOpenFlags);
    if (holding.fd < 0) {
        openFailure_ = OpenErrorFailure(*named, errno);
        return false;
    }
    const auto fail = [&](OpenFailure failure) {
        Release(holding);
        openFailure_ = std::move(failure);
        return false;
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
    if (!ApplyLineSettings(holding.fd, baudRate, byteSize, byteSizeRule)) {
        return fail({OpenFailureCause::SettingsRefused, EINVAL, named->line.path});
    }
    fd_ = holding.fd;
    openDevice_ = named->line.device;
    lockFile_ = holding.lockFile;
    foundLine_ = found;
    deviceLost_ = false;
    if (openStateHook_) openStateHook_(true);
    stalledQueue_.reset();
    return true;
}

const OpenFailure& SerialPort::LastOpenFailure() const { return openFailure_; }

void SerialPort::ClosePort() {
    if (!IsOpen()) return;
    if (openStateHook_) openStateHook_(false);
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
    lockFile_.clear();
}

std::uint32_t SerialPort::InputQueueCount() {
    if (!IsOpen()) return 0;
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0) {
        NoteFailure(errno);
        return 0;
    }
    return queued > 0 ? static_cast<std::uint32_t>(queued) : 0;
}

std::size_t SerialPort::ReadPort(std::span<std::uint8_t> into) {
    std::size_t taken = 0;
    while (taken < into.size()) {
        const std::uint32_t queued = InputQueueCount();
        if (queued == 0) break;
        const std::size_t wanted =
            std::min<std::size_t>({queued, kTransferBufferSize, into.size() - taken});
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

std::uint32_t SerialPort::WritePort(const TransferBuffer& buffer, std::uint32_t count) {
    if (!IsOpen()) return 0;
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, buffer.size()));
    // A line that took nothing for a whole wait costs the window that wait once, not per send.
    if (stalledQueue_ && OutputMoved()) stalledQueue_.reset();
    const int waitMs = stalledQueue_ ? 0 : kWriteWaitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::uint32_t written = 0;
    bool outOfTime = false;
    while (written < count) {
        const ssize_t n = write(fd_, buffer.data() + written, count - written);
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

bool SerialPort::IsOpen() const { return fd_ >= 0; }

bool SerialPort::DeviceLost() const { return deviceLost_; }

bool SerialPort::WriteStalled() const { return stalledQueue_ && !OutputMoved(); }

std::string SerialPort::LineDescription() const {
    if (!IsOpen()) return {};
    return DescribeLine(fd_).value_or(std::string());
}

TransferBuffer& SerialPort::Buffer() { return buffer_; }

void SerialPort::SetOpenStateHook(std::function<void(bool open)> hook) {
    openStateHook_ = std::move(hook);
}

void SerialPort::NoteFailure(int error) {
    if (IsLostDeviceError(error)) deviceLost_ = true;
}

bool SerialPort::TakesMore(std::size_t count) const {
    if (!IsOpen()) return false;
    // The bytes before have (nearly) left the output queue, so the line stays busy without
    // bytes piling up in the driver.
    if (OutputQueueCount().value_or(0) >= count) return false;
    pollfd writable{fd_, POLLOUT, 0};
    return ::poll(&writable, 1, 0) > 0 && (writable.revents & POLLOUT);
}

std::optional<std::uint32_t> SerialPort::OutputQueueCount() const {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::uint32_t>(queued);
}

// A pseudo-terminal always counts 0 queued, so a line that takes bytes again counts as moved too.
bool SerialPort::OutputMoved() const {
    if (!stalledQueue_) return true;
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, 0) > 0) return true;
    return OutputQueueCount().value_or(0) != *stalledQueue_;
}

void SerialPort::CheckHangUp() {
    if (!IsOpen()) return;
    pollfd state{fd_, 0, 0};
    if (poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        deviceLost_ = true;
    }
}

}  // namespace serial
