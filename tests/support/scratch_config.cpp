/*
 * Gives a test its own configuration folder and a pseudo-terminal to stand in for a serial device.
 * ScratchConfig points XDG_CONFIG_HOME at a new temporary folder and puts the old value back at
 * the end; LinkPort adds the symbolic links that name devices there. PtyDevice holds both ends of
 * the terminal and reads and writes through the master.
 */
#include "tests/support/scratch_config.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testbed {

ScratchConfig::ScratchConfig() {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // An unset variable and an empty one differ, so the flag is kept beside the value.
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "comdebug-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

ScratchConfig::~ScratchConfig() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (hadPrevious_) {
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

void ScratchConfig::LinkPort(unsigned n, const std::string& device) const {
    std::filesystem::create_directories(portDirectory());
    std::filesystem::create_symlink(device, portDirectory() / ("COM" + std::to_string(n)));
}

// The slave stays open here too, so the master sees no hangup when another user of the terminal
// closes it.
PtyDevice::PtyDevice(Line line) {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    slavePath_ = name;
    // The master's settings calls act on the slave's line.
    if (line == Line::Raw) {
        termios raw{};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
    // Write and ReadAvailable wait in poll; a blocking master could hold them inside write or
    // read.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyDevice::~PtyDevice() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtyDevice::Write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd ready{master_, POLLOUT, 0};
            poll(&ready, 1, 1000);
        }
    }
}

std::string PtyDevice::ReadAvailable(int waitMs) const {
    std::string received;
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN)) {
        char chunk[4096];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
        // The full wait is for the first bytes only; after that, a pause of 20 ms ends the reply.
        waitMs = 20;
    }
    return received;
}

void PtyDevice::Hangup() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
}

}  // namespace testbed
