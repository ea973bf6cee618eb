// The least a reader of a serial line does: waits for bytes, takes what is queued and, after a
// small take, rests 5 ms so that a slow stream comes in a few larger reads. compare.py measures
// the terminal's receive cost beside it.
//
//   bare_reader DEVICE

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

volatile std::sig_atomic_t stopping = 0;

constexpr std::size_t kSmallRead = 4096;
constexpr auto kRest = std::chrono::milliseconds(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_reader DEVICE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios line{};
    if (tcgetattr(fd, &line) == 0) {
        cfmakeraw(&line);
        tcsetattr(fd, TCSANOW, &line);
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::array<unsigned char, 65536> buffer{};
    while (stopping == 0) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        std::size_t taken = 0;
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
        }
        if (taken < kSmallRead) std::this_thread::sleep_for(kRest);
    }
    close(fd);
    return 0;
}
