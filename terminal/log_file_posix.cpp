#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <cerrno>

#include "terminal/log_file_platform.h"

namespace terminal {

// Non-blocking: the open of a FIFO does not wait for a reader, nor a write for a reader that
// stopped reading.
const int kLogFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

void ToLocalTime(std::time_t time, std::tm& local) { localtime_r(&time, &local); }

bool LogFileIsAtPath(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool LogFileWriteWouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void WaitForLogFileRoom(int fd, std::chrono::milliseconds longest) {
    pollfd wanted{.fd = fd, .events = POLLOUT, .revents = 0};
    ::poll(&wanted, 1, static_cast<int>(longest.count()));
}

}  // namespace terminal
