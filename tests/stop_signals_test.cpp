// The real program stopped by a signal, as kill, Ctrl+C or a logout stops it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/terminal_device.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_config.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testbed::PtyDevice;
using testbed::ScratchConfig;

bool Eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// comdebug started with the port open; killed at the end of the test if it is still running.
class Program {
  public:
    // defaultSignals: the stop signals start handled the default way, as from a terminal,
    // whatever this test was started with (nohup, say); else as this process has them.
    // errors: where its standard error goes; else this process's.
    explicit Program(const std::string& port, bool defaultSignals = true,
                     const std::vector<std::string>& more = {}, const fs::path& errors = {}) {
        std::vector<std::string> words{COMDEBUG_PATH, "--port", port, "--open"};
        words.insert(words.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, signal);
        posix_spawnattr_setsigdefault(&attributes, &stopSignals);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | (defaultSignals ? POSIX_SPAWN_SETSIGDEF : 0));
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        if (!errors.empty()) {
            posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    ~Program() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // The wait status once the program has ended.
    std::optional<int> Ended() {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        return status_;
    }

    // The signal has been taken by the program's handler, not merely sent.
    bool Taken(int signal) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("ShdPnd:") && !line.starts_with("SigPnd:")) continue;
            const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
            if (pending & (1ULL << (signal - 1))) return false;
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

termios2 LineSettings(const std::string& path) {
    termios2 line{};
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ioctl(fd, TCGETS2, &line);
    close(fd);
    return line;
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

class StopSignal : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { config.LinkPort(3, device.path()); }
    // A program ended by a signal leaves its lock file, stale, for the next test's pty.
    void TearDown() override { unlink(lockFile.c_str()); }

    // Started, with the port open and marked.
    void Start(Program& program) {
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(Eventually([&] {
            return serial::ParseLockPid(testbed::ReadFileBytes(lockFile)) == program.pid() ||
                   program.Ended();
        })) << "the port was not opened";
        ASSERT_FALSE(program.Ended()) << "the program ended by itself";
    }

    ScratchConfig config;
    PtyDevice device{PtyDevice::Line::KernelDefault};
    const std::string lockFile = serial::LockFilePath(device.path());
};

TEST_P(StopSignal, SavesTheSettingsAndGivesThePortBackAsClosingTheWindowDoes) {
    const termios2 before = LineSettings(device.path());
    ASSERT_FALSE(Exists(config.settingsFile()));
    Program program("COM3");
    Start(program);

    ASSERT_EQ(kill(program.pid(), GetParam()), 0);
    ASSERT_TRUE(Eventually([&] { return program.Ended().has_value(); }));
    const int status = *program.Ended();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(testbed::ReadFileBytes(config.settingsFile()).find("[tz483cn_uart]\r\n"),
              std::string::npos);
    EXPECT_FALSE(Exists(lockFile));
    const termios2 after = LineSettings(device.path());
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
}

TEST_P(StopSignal, ASecondSignalWhileStoppingEndsTheProgramAtOnce) {
    // A log FIFO whose reader reads nothing: the stop gives the records on their way a while.
    const fs::path fifo = config.root() / "traffic.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Program program("COM3", true, {"--log", fifo.string()});
    Start(program);
    int pipeSize = 0;
    // Full once the terminal has logged more than the pipe holds (64 KiB, less a line).
    constexpr int kNearlyFull = 60000;
    for (int i = 0; i < 200 && ioctl(reader, FIONREAD, &pipeSize) == 0 && pipeSize < kNearlyFull;
         ++i) {
        device.Write(std::string(4096, '\x55'));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(pipeSize, kNearlyFull);
    // More than the pipe has room for, so that lines wait for it when the stop comes.
    for (int i = 0; i < 20; ++i) {
        device.Write(std::string(4096, '\x55'));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(Eventually([&] { return program.Taken(SIGTERM) || program.Ended(); }));
    ASSERT_FALSE(program.Ended()) << "the stop did not wait for the log";
    ASSERT_EQ(kill(program.pid(), GetParam()), 0);
    ASSERT_TRUE(Eventually([&] { return program.Ended().has_value(); }));
    close(reader);
    EXPECT_TRUE(WIFSIGNALED(*program.Ended()));
    EXPECT_EQ(WTERMSIG(*program.Ended()), GetParam());
}

// A settings file that cannot be replaced: the stop says so on standard error instead of a box
// that would wait for a press, and still gives the port back.
TEST_P(StopSignal, AFailedSaveGoesToStandardErrorAndTheStopEndsCleanly) {
    struct Case {
        const char* kind;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"read-only file",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << "[tz483cn_uart]\r\n";
             fs::permissions(file, fs::perms(0444));
         }},
        {"folder", [](const fs::path& file) { fs::create_directories(file / "kept"); }},
        {"FIFO", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }},
    };
    const termios2 before = LineSettings(device.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(config.settingsFile());
        fs::create_directories(config.settingsFile().parent_path());
        c.make(config.settingsFile());
        const fs::path errors = config.root() / "stderr.txt";
        Program program("COM3", true, {}, errors);
        Start(program);

        ASSERT_EQ(kill(program.pid(), GetParam()), 0);
        ASSERT_TRUE(Eventually([&] { return program.Ended().has_value(); }));
        ASSERT_TRUE(WIFEXITED(*program.Ended()));
        EXPECT_EQ(WEXITSTATUS(*program.Ended()), 0);
        EXPECT_NE(testbed::ReadFileBytes(errors).find("comdebug: Unable to write to TZ.INI.\n"),
                  std::string::npos)
            << testbed::ReadFileBytes(errors);
        EXPECT_FALSE(Exists(lockFile));
        const termios2 after = LineSettings(device.path());
        EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    }
    EXPECT_TRUE(fs::is_fifo(config.settingsFile()));
}

TEST(StopSignalIgnored, ASignalIgnoredAtTheStartStaysIgnored) {
    ScratchConfig config;
    PtyDevice device;
    config.LinkPort(3, device.path());
    const std::string lockFile = serial::LockFilePath(device.path());
    // As nohup starts a program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGHUP, &ignore, &previous);
    Program program("COM3", /*defaultSignals=*/false);
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(Eventually([&] {
        return serial::ParseLockPid(testbed::ReadFileBytes(lockFile)) == program.pid() ||
               program.Ended();
    }));
    ASSERT_EQ(kill(program.pid(), SIGHUP), 0);
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(Eventually([&] { return program.Ended().has_value(); }));
    EXPECT_TRUE(WIFEXITED(*program.Ended()));
    EXPECT_TRUE(Exists(config.settingsFile()));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
