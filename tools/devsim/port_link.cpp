/*
 * Opens a pseudo-terminal and publishes a device path under a COMn symbolic link.
 * PseudoTerminal::Open fills in an object step by step, so an early return closes through the
 * destructor whatever is open by then. PortLink::Claim makes the directory, then tries the number
 * asked for or counts upward, and leaves it to TryClaim to tell a free or stale name from a taken
 * one. Moving either type leaves -1 or an empty path behind, which tells the old object's
 * destructor to do nothing.
 */
#include "tools/devsim/port_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "serial/com_names.h"

namespace devsim {
namespace {

namespace fs = std::filesystem;

// Call this right after the failed call, since another call in between could replace errno.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string LinkName(unsigned number) { return "COM" + std::to_string(number); }

std::optional<std::string> ReadLink(const fs::path& link) {
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long target without reporting it, so a full buffer is treated as no answer.
    if (n < 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool IsStaleLinkOfOurs(const fs::path& link) {
    const std::optional<std::string> target = ReadLink(link);
    if (!target || !target->starts_with("/dev/pts/")) return false;
    struct stat st {};
    // Only ENOENT shows that the entry is gone. When lstat fails for another reason, the link is
    // kept.
    return lstat(target->c_str(), &st) != 0 && errno == ENOENT;
}

// Numbers the COM name space gives to real serial devices: a link there would move them.
std::set<unsigned> DeviceNumbers() {
    std::set<unsigned> numbers;
    for (const auto& [number, device] : serial::ScanComNameSpace().scanned) numbers.insert(number);
    return numbers;
}

enum class ClaimOutcome { Claimed, Taken, Failed };

ClaimOutcome TryClaim(const fs::path& link, const std::string& target, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // symlink never replaces an existing name, so creating the link is also the test of
        // whether the name is free. A check made beforehand would leave a gap in which another
        // program could take it.
        if (symlink(target.c_str(), link.c_str()) == 0) return ClaimOutcome::Claimed;
        if (errno != EEXIST) {
            error = SystemError("cannot create " + link.string());
            return ClaimOutcome::Failed;
        }
        // Someone else may take the name between the removal and our symlink; then it is theirs.
        if (attempt > 0 || !IsStaleLinkOfOurs(link) || unlink(link.c_str()) != 0) break;
    }
    return ClaimOutcome::Taken;
}

}  // namespace

std::optional<PseudoTerminal> PseudoTerminal::Open(std::string& error) {
    PseudoTerminal pty;
    pty.master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master_ < 0) {
        error = SystemError("cannot open a pseudo-terminal");
        return std::nullopt;
    }
    char name[128];
    // The slave cannot be opened until unlockpt has released the pair, so these calls come before
    // the open below.
    if (grantpt(pty.master_) != 0 || unlockpt(pty.master_) != 0 ||
        ptsname_r(pty.master_, name, sizeof name) != 0) {
        error = SystemError("cannot set up the pseudo-terminal");
        return std::nullopt;
    }
    pty.slavePath_ = name;
    pty.slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (pty.slave_ < 0 || tcgetattr(pty.slave_, &mode) != 0) {
        error = SystemError("cannot open " + pty.slavePath_);
        return std::nullopt;
    }
    // This changes only the copy read above; tcsetattr puts it in force. Without raw mode the line
    // would echo input and translate line ends.
    cfmakeraw(&mode);
    // The present flags are read first so that O_NONBLOCK is added to them and does not replace
    // them.
    const int flags = fcntl(pty.master_, F_GETFL);
    if (tcsetattr(pty.slave_, TCSANOW, &mode) != 0 || flags < 0 ||
        fcntl(pty.master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(pty.master_, F_SETFD, FD_CLOEXEC) != 0) {
        error = SystemError("cannot make " + pty.slavePath_ + " raw");
        return std::nullopt;
    }
    return pty;
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      slavePath_(std::move(other.slavePath_)) {}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

std::optional<PortLink> PortLink::Claim(const fs::path& directory, std::optional<unsigned> number,
                                        const std::string& target, std::string& error) {
    std::error_code fsError;
    fs::create_directories(directory, fsError);
    if (fsError) {
        error = "cannot create " + directory.string() + ": " + fsError.message();
        return std::nullopt;
    }
    // A number that was asked for is claimed or refused, with no fallback to another one. The
    // scanned devices are not consulted here.
    if (number) {
        const fs::path link = directory / LinkName(*number);
        switch (TryClaim(link, target, error)) {
            case ClaimOutcome::Claimed:
                return PortLink(link, target, *number);
            case ClaimOutcome::Taken:
                error = LinkName(*number) + " is taken: " + link.string() + " exists";
                return std::nullopt;
            case ClaimOutcome::Failed:
                return std::nullopt;
        }
    }
    const std::set<unsigned> deviceNumbers = DeviceNumbers();
    // With scanned devices 1 and 3 and a live link COM2, this skips 1, finds 2 taken, skips 3 and
    // claims COM4.
    for (unsigned n = 1; n <= 100'000; ++n) {
        if (deviceNumbers.contains(n)) continue;
        const fs::path link = directory / LinkName(n);
        switch (TryClaim(link, target, error)) {
            case ClaimOutcome::Claimed:
                return PortLink(link, target, n);
            case ClaimOutcome::Taken:
                continue;
            // Any failure other than a taken name, such as a directory that cannot be written,
            // ends the search, as it would likely meet the next number too.
            case ClaimOutcome::Failed:
                return std::nullopt;
        }
    }
    error = "no free COM number in " + directory.string();
    return std::nullopt;
}

PortLink::PortLink(fs::path path, std::string target, unsigned number)
    : path_(std::move(path)), target_(std::move(target)), number_(number) {}

// A moved-from path has no specified value, so exchange is used to make it surely empty, which the
// destructor relies on.
PortLink::PortLink(PortLink&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      number_(other.number_) {}

PortLink::~PortLink() {
    // The user may have pointed the name elsewhere meanwhile; that link is not ours to remove.
    if (!path_.empty() && ReadLink(path_) == target_) unlink(path_.c_str());
}

std::string PortLink::name() const { return LinkName(number_); }

}  // namespace devsim
