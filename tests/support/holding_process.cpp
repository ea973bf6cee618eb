/*
 * Forks a child that opens the device, marks it with flock or TIOCEXCL and answers with one byte.
 * The constructor blocks on that byte, so the mark is in place when it returns.
 */
#include "tests/support/holding_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

HoldingProcess::HoldingProcess(const std::string& device, Mark mark) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
        const bool marked = fd >= 0 && (mark == Mark::Flock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                            : ioctl(fd, TIOCEXCL) == 0);
        const char answer = marked ? 1 : 0;
        // The child sleeps with its descriptor open, which keeps the mark until the destructor
        // kills it.
        if (write(ready[1], &answer, 1) == 1) pause();
        _exit(0);
    }
    char answer = 0;
    holding_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 1;
    close(ready[0]);
    close(ready[1]);
}

HoldingProcess::~HoldingProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace test_support
