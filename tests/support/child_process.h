#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A program a test runs: its standard output comes back through a pipe, its standard error goes
// to a file when one is named. Killed when this object ends, unless it has ended by itself.
class ChildProcess {
  public:
    struct Setup {
        // Empty: the test's own standard error.
        std::string stderrPath;
        std::vector<std::pair<std::string, std::string>> environment;
        // Its standard input comes from WriteLine; otherwise it is the test's own.
        bool feedInput = false;
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const Setup& setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its standard output, without the newline; empty at its end or when
    // none comes within timeoutMs.
    std::string ReadLine(int timeoutMs);
    // Writes text and a newline to its standard input (Setup::feedInput).
    void WriteLine(const std::string& text) const;
    // Ends its standard input.
    void CloseInput();
    // Its wait status once it has ended; nothing while it runs.
    std::optional<int> Ended();
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
    std::string output_;
};

}  // namespace test_support
