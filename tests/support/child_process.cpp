/*
 * Starts a program with fork and execv and talks to it over pipes. The constructor leaves the
 * parent holding the read end of the output pipe and, with feedInput, the write end of an input
 * pipe. ReadLine collects raw output in output_ and hands it out one line at a time. Ended polls
 * for the child's end and keeps the result in status_, which the destructor checks before it kills
 * and waits.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test_support {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Setup& setup) {
    int out[2];
    int in[2] = {-1, -1};
    // The input pipe is closed on exec, so that no other child holds its end open.
    if (pipe(out) != 0 || (setup.feedInput && pipe2(in, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (setup.feedInput) {
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
        }
        if (!setup.stderrPath.empty()) {
            const int err = open(setup.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
        }
        for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this write end, reads would not report end of file after the child
    // ends.
    close(out[1]);
    stdout_ = out[0];
    if (setup.feedInput) {
        close(in[0]);
        stdin_ = in[1];
    }
}

void ChildProcess::WriteLine(const std::string& text) const {
    const std::string line = text + "\n";
    if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("write to a child's input");
    }
}

void ChildProcess::CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

ChildProcess::~ChildProcess() {
    CloseInput();
    if (!Ended()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // One read can bring several lines, so the buffer is searched before the pipe is touched.
        if (const std::size_t newline = output_.find('\n'); newline != output_.npos) {
            std::string line = output_.substr(0, newline);
            output_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd ready{stdout_, POLLIN, 0};
        char buffer[256];
        // The time left shrinks with each round, so output that trickles in without a newline
        // cannot stretch the wait past timeoutMs.
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return {};
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0) return {};
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<int> ChildProcess::Ended() {
    int status = 0;
    // A child can be reaped only once, so its status is kept and later calls skip waitpid.
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
}

void ChildProcess::Signal(int signal) const { kill(pid_, signal); }

}  // namespace test_support
