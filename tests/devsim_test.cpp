// The device simulator, run as the built program against a scratch port directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/com_names.h"
#include "serial/serial_port.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Waits in these tests only keep a broken run from hanging; nothing is timed.
constexpr int kPatienceMs = 5000;

// Never negative, because poll takes a negative timeout as no limit at all and a passed deadline
// would then wait for ever.
int MillisecondsLeft(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return std::max<int>(0, static_cast<int>(left.count()));
}

// A deadline for a whole operation: each step gets what is left of it, so many small waits cannot
// add up to more than kPatienceMs.
std::chrono::steady_clock::time_point PatienceEnd() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
}

// A temporary folder of its own for each test, removed with everything in it at the end. Tests
// declare it before the Devsim that uses it, so it is destroyed after it.
class Scratch {
  public:
    Scratch() {
        // mkdtemp writes the final name over the X characters, so it needs a buffer that can be
        // changed.
        std::string pattern = (fs::temp_directory_path() / "devsim_test.XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~Scratch() {
        // The overload with an error code does not throw, which a destructor must not do.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    // Where devsim keeps its links when XDG_CONFIG_HOME is the root. Scratch does not create this
    // folder: tests that place links make it themselves, and tests of refused options check that
    // it is still missing.
    fs::path ports() const { return root_ / "comdebug" / "ports"; }
    fs::path link(const std::string& name) const { return ports() / name; }

  private:
    fs::path root_;
};

// One run of devsim with XDG_CONFIG_HOME pointing at the scratch folder.
class Devsim {
  public:
    // stderrPath_ is declared before process_ and so is ready when the process is started with it.
    // The run counter gives every run its own file, so two simulators in one scratch folder do not
    // share their error output.
    Devsim(const Scratch& scratch, const std::vector<std::string>& args)
        : stderrPath_(scratch.root() / ("stderr." + std::to_string(++runs_))),
          process_(DEVSIM_PATH, args,
                   {stderrPath_.string(), {{"XDG_CONFIG_HOME", scratch.root().string()}}}) {}

    // The next line on its standard output, without the newline; empty at its end.
    std::string ReadLine() { return process_.ReadLine(kPatienceMs); }

    // "COM3" of the first line "COM3 /dev/pts/5".
    std::string PortName() {
        // Takes a line from the output, so it is called once, before any ReadLine for a report. It
        // also fills slavePath_. If devsim ended without a line, both name and path come out
        // empty, since npos + 1 wraps to 0.
        const std::string line = ReadLine();
        slavePath_ = line.substr(line.find(' ') + 1);
        return line.substr(0, line.find(' '));
    }
    const std::string& slavePath() const { return slavePath_; }

    void Signal(int signal) const { process_.Signal(signal); }

    // The exit code, or -1 when it did not end normally within the patience.
    int Wait() {
        // Looks for the end every 10 ms until the deadline instead of blocking, so a simulator
        // that hangs gives -1.
        const auto until = PatienceEnd();
        while (!process_.Ended()) {
            if (MillisecondsLeft(until) == 0) return -1;
            usleep(10'000);
        }
        const int status = *process_.Ended();
        // Death by a signal also gives -1. A test that sends SIGTERM and expects 0 therefore
        // proves that devsim caught it and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Stderr() const { return testbed::ReadFileBytes(stderrPath_); }

  private:
    static inline int runs_ = 0;
    fs::path stderrPath_;
    test_support::ChildProcess process_;
    std::string slavePath_;
};

// The terminal's end of the line, opened through the link as the program opens a port.
class Port {
  public:
    // O_NOCTTY keeps the line from becoming the test's controlling terminal. Raw mode is needed
    // because the default settings echo, wait for whole lines and translate some bytes, so binary
    // frames would not pass unchanged.
    explicit Port(const fs::path& link) : fd_(open(link.c_str(), O_RDWR | O_NOCTTY)) {
        termios mode{};
        if (fd_ >= 0 && tcgetattr(fd_, &mode) == 0) {
            cfmakeraw(&mode);
            tcsetattr(fd_, TCSANOW, &mode);
        }
    }
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void Write(const Bytes& bytes) const {
        // A short write counts as a failure too. The assertion leaves only this function; the
        // calling test goes on.
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Exactly count bytes, or fewer when they do not come.
    Bytes Read(std::size_t count) const {
        Bytes bytes;
        // The deadline covers all the bytes together, not each piece as it arrives.
        const auto until = PatienceEnd();
        while (bytes.size() < count) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, MillisecondsLeft(until)) <= 0) break;
            std::uint8_t buffer[4096];
            // Asks for no more than is still missing, so later bytes stay in the line for the next
            // Read. With 2 of 3 bytes here, it asks for 1.
            const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
            // An end or an error, such as the other side closing, returns what has arrived so far;
            // callers notice by the size.
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

  private:
    int fd_;
};

std::string ReadLinkTarget(const fs::path& link) {
    // Gives an empty string when the path is not a link, so a comparison fails with a readable
    // message instead of an exception.
    std::error_code error;
    return fs::read_symlink(link, error).string();
}

TEST(Devsim, LinksItsPseudoTerminalIntoThePortDirectory) {
    Scratch scratch;
    Devsim devsim(scratch, {"--echo"});
    const std::string name = devsim.PortName();
    // ASSERT, since the rest of the test builds the link's path from this name.
    ASSERT_TRUE(serial::ParseComName(name)) << name;
    EXPECT_TRUE(devsim.slavePath().starts_with("/dev/pts/")) << devsim.slavePath();
    EXPECT_EQ(ReadLinkTarget(scratch.link(name)), devsim.slavePath());
    Port port(scratch.link(name));
    ASSERT_TRUE(port.isOpen());
    EXPECT_TRUE(isatty(port.fd()));
}

struct AnswerCase {
    const char* what;
    std::vector<std::string> args;
    Bytes sent;
    Bytes answer;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of its raw
// bytes. It has to be in the same namespace as the type.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.what; }

class DevsimAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(DevsimAnswers, EachFrame) {
    Scratch scratch;
    Devsim devsim(scratch, GetParam().args);
    Port port(scratch.link(devsim.PortName()));
    // The second round shows that the answer is given to every frame and not just to the first.
    // Reading the answer in between keeps the two frames apart.
    for (int frame = 0; frame < 2; ++frame) {
        port.Write(GetParam().sent);
        EXPECT_EQ(port.Read(GetParam().answer.size()), GetParam().answer) << "frame " << frame;
    }
}

// Test names from the cases' own names.
auto CaseName = [](const auto& info) { return std::string(info.param.what); };

// The control bytes are ones a terminal that is not raw would act on: 03 interrupts, 11 and 13 are
// flow control, and 0A and 0D may be translated. They must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, DevsimAnswers,
    testing::Values(AnswerCase{"echo_by_default", {}, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
                    AnswerCase{"echo_of_control_bytes",
                               {"--echo"},
                               {0x00, 0xFF, 0x0A, 0x0D, 0x03, 0x11, 0x13},
                               {0x00, 0xFF, 0x0A, 0x0D, 0x03, 0x11, 0x13}},
                    AnswerCase{"reply_one_byte", {"--reply", "06"}, {0x01, 0x02}, {0x06}},
                    AnswerCase{
                        "reply_lower_case_hex", {"--reply=01 02 0a"}, {0xAA}, {0x01, 0x02, 0x0A}}),
    CaseName);

TEST(Devsim, KeepsAnsweringAfterThePeerClosedThePort) {
    Scratch scratch;
    Devsim devsim(scratch, {"--echo"});
    const fs::path link = scratch.link(devsim.PortName());
    // Each round closes its port at the end of the loop body, and devsim must not take that for
    // the end of its work. The round number in the frame ties each answer to its own round.
    for (std::uint8_t round = 1; round <= 3; ++round) {
        Port port(link);
        port.Write({round, 0x55});
        EXPECT_EQ(port.Read(2), (Bytes{round, 0x55})) << "round " << int(round);
    }
}

struct EndCase {
    const char* what;
    std::vector<std::string> args;
    int signal;  // 0: none, the option ends it
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.what; }

class DevsimEnds : public testing::TestWithParam<EndCase> {};

TEST_P(DevsimEnds, AndRemovesItsLink) {
    Scratch scratch;
    Devsim devsim(scratch, GetParam().args);
    const fs::path link = scratch.link(devsim.PortName());
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    // Without a signal the case relies on its own --exit-after to end the run.
    if (GetParam().signal) devsim.Signal(GetParam().signal);
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
    // symlink_status looks at the link itself. A plain exists would follow it, and a link left
    // behind to a vanished pseudo-terminal would wrongly count as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Ways, DevsimEnds,
                         testing::Values(EndCase{"SIGINT", {}, SIGINT},
                                         EndCase{"SIGTERM", {"--reply", "06"}, SIGTERM},
                                         EndCase{"SIGHUP", {}, SIGHUP},
                                         EndCase{"exit_after", {"--exit-after", "100"}, 0}),
                         CaseName);

TEST(Devsim, TakesTheLowestNumberNoLinkAndNoSerialDeviceUses) {
    Scratch scratch;
    fs::create_directories(scratch.ports());
    const std::set<unsigned> linked = {1, 2, 4};
    for (unsigned n : linked) {
        // The links lead to /dev/null, which is no serial port: an existing link is enough to take
        // the number.
        fs::create_symlink("/dev/null", scratch.link("COM" + std::to_string(n)));
    }
    // Serial devices of this machine take the lowest numbers that links leave free.
    std::vector<unsigned> free;
    // Collects the free numbers for all serial devices and for the two simulators. Without devices
    // that is 3 and 5, so the simulators get COM3 and COM5. With one device it is 3, 5 and 6: the
    // device takes 3 and the simulators get COM5 and COM6.
    for (unsigned n = 1; free.size() < serial::ScanPortDevices().size() + 2; ++n) {
        if (!linked.contains(n)) free.push_back(n);
    }
    const std::size_t devices = free.size() - 2;

    Devsim first(scratch, {});
    EXPECT_EQ(first.PortName(), "COM" + std::to_string(free[devices]));
    // The first simulator is still running, so its number counts as taken for the second.
    Devsim second(scratch, {});
    EXPECT_EQ(second.PortName(), "COM" + std::to_string(free[devices + 1]));
}

TEST(Devsim, TakesTheNamedPortAndReplacesAStaleLinkOfItsOwn) {
    Scratch scratch;
    fs::create_directories(scratch.ports());
    // The link has the form of devsim's own but leads to a terminal that does not exist, as after
    // a run that could not clean up. It may therefore be replaced.
    fs::create_symlink("/dev/pts/999999", scratch.link("COM7"));
    Devsim devsim(scratch, {"--port", "COM7"});
    EXPECT_EQ(devsim.PortName(), "COM7");
    EXPECT_EQ(ReadLinkTarget(scratch.link("COM7")), devsim.slavePath());
}

TEST(Devsim, RefusesANamedPortThatIsLinkedAlready) {
    Scratch scratch;
    fs::create_directories(scratch.ports());
    // The target exists and is no pseudo-terminal, so the link belongs to something else. Devsim
    // has to give up with code 1, which differs from the 2 for bad options, and leave the link as
    // it was.
    fs::create_symlink("/dev/null", scratch.link("COM7"));
    Devsim devsim(scratch, {"--port", "COM7"});
    EXPECT_EQ(devsim.Wait(), 1);
    EXPECT_NE(devsim.Stderr().find("COM7"), std::string::npos) << devsim.Stderr();
    EXPECT_EQ(ReadLinkTarget(scratch.link("COM7")), "/dev/null");
}

class DevsimRefuses : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(DevsimRefuses, BadOptionsWithExitCode2) {
    Scratch scratch;
    Devsim devsim(scratch, GetParam());
    EXPECT_EQ(devsim.Wait(), 2);
    EXPECT_NE(devsim.Stderr().find("comdebug-devsim: "), std::string::npos);
    // The options are checked before anything is created, so a refused run leaves no port folder.
    EXPECT_FALSE(fs::exists(scratch.ports()));
}

// Besides malformed values there are options that exclude each other, such as --echo with --reply,
// and options without the mode they belong to, such as --bytes without --stream or
// --answer-timeout without --replay-answer.
INSTANTIATE_TEST_SUITE_P(
    Options, DevsimRefuses,
    testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--reply"},
        std::vector<std::string>{"--reply", "6"}, std::vector<std::string>{"--reply", "0G"},
        std::vector<std::string>{"--reply", ""},
        std::vector<std::string>{"--echo", "--reply", "06"},
        std::vector<std::string>{"--port", "COM0"}, std::vector<std::string>{"--port", "com3"},
        std::vector<std::string>{"--port", "/dev/ttyS0"}, std::vector<std::string>{"--gap", "-5"},
        std::vector<std::string>{"--frames", "abc"}, std::vector<std::string>{"--bytes", "10"},
        std::vector<std::string>{"--frame", "01"}, std::vector<std::string>{"--stream", "0"},
        std::vector<std::string>{"--echo", "--no-wait"},
        std::vector<std::string>{"--reply", "06", "--after-open"},
        std::vector<std::string>{"--echo=yes"}, std::vector<std::string>{"--pace", "5"},
        std::vector<std::string>{"--script", "/nonexistent/script"},
        std::vector<std::string>{"--script", "/dev/zero"},
        std::vector<std::string>{"--replay", "/nonexistent/log"},
        std::vector<std::string>{"--replay", "/dev/null", "--replay-answer", "--answer-timeout",
                                 "0"},
        std::vector<std::string>{"--replay", "/dev/null", "--answer-timeout", "100"}),
    // The options with each run of other characters one '_': "--port", "COM0" is port_COM0.
    [](const testing::TestParamInfo<std::vector<std::string>>& info) {
        std::string name;
        for (const std::string& arg : info.param) {
            // A space before each later argument becomes the separating underscore, and leading
            // dashes vanish while the name is empty. "--reply" alone gives reply, but with an
            // empty value it gives reply_, so the two names stay distinct, as GoogleTest requires.
            for (const char c : (name.empty() ? "" : " ") + arg) {
                // The cast matters because isalnum is undefined for negative values, which a plain
                // char can have.
                if (std::isalnum(static_cast<unsigned char>(c))) {
                    name += c;
                } else if (!name.empty() && name.back() != '_') {
                    name += '_';
                }
            }
        }
        return name;
    });

TEST(Devsim, LogsEachFrameAndEndsAfterTheFrameLimit) {
    Scratch scratch;
    const fs::path log = scratch.root() / "received.log";
    Devsim devsim(scratch, {"--reply", "06", "--frames", "2", "--log", log.string()});
    const fs::path link = scratch.link(devsim.PortName());
    {
        Port port(link);
        port.Write({0x01, 0x02, 0x0A});
        // The answer is read before the next write, since two writes in quick succession could
        // arrive as one frame and spoil both the count and the log.
        EXPECT_EQ(port.Read(1), Bytes{0x06});
        port.Write({0xFF});
        EXPECT_EQ(port.Read(1), Bytes{0x06});
    }
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
    // One line per received frame, in upper-case hex with spaces between the bytes.
    EXPECT_EQ(testbed::ReadFileBytes(log), "01 02 0A\nFF\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

struct ScriptCase {
    const char* what;
    Bytes answer;
    int exitCode;
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.what; }

class DevsimScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(DevsimScript, SendsWaitsAndExpects) {
    Scratch scratch;
    const fs::path script = scratch.root() / "script";
    // The comment and the empty line must be skipped. The temporary stream is closed at the end of
    // this statement, so the script is complete before devsim starts.
    std::ofstream(script) << "# a greeting, then the answer it wants\n"
                             "send 01 02\n"
                             "\n"
                             "wait 20\n"
                             "expect 0A 0B\n"
                             "send 03\n";
    Devsim devsim(scratch, {"--script", script.string()});
    Port port(scratch.link(devsim.PortName()));
    EXPECT_EQ(port.Read(2), (Bytes{0x01, 0x02}));
    port.Write(GetParam().answer);
    // The closing 03 is sent only after the expected answer. The other cases end with code 1, and
    // the one with 0C added shows that a correct beginning is not enough.
    if (GetParam().exitCode == 0) {
        EXPECT_EQ(port.Read(1), Bytes{0x03});
    }
    EXPECT_EQ(devsim.Wait(), GetParam().exitCode) << devsim.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Answers, DevsimScript,
                         testing::Values(ScriptCase{"expected", {0x0A, 0x0B}, 0},
                                         ScriptCase{"too_short", {0x0A}, 1},
                                         ScriptCase{"too_long", {0x0A, 0x0B, 0x0C}, 1}),
                         CaseName);

TEST(Devsim, PacesItsSendsAsALineAtTheGivenRate) {
    Scratch scratch;
    const fs::path script = scratch.root() / "script";
    std::ofstream(script) << "send 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13\n";
    // 20 bytes at 1000 baud take 200 ms on the wire: they cannot all be there sooner.
    Devsim devsim(scratch, {"--script", script.string(), "--pace", "1000"});
    Port port(scratch.link(devsim.PortName()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(1), Bytes{0x00});
    EXPECT_EQ(port.Read(19).size(), 19u);
    // A byte takes ten bits on the line, so 10 ms at this rate. The limit of 180 ms instead of 200
    // allows for two bytes already on their way when the clock was started.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(180));
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
}

TEST(Devsim, RefusesABadScriptWithExitCode2) {
    Scratch scratch;
    const fs::path script = scratch.root() / "script";
    std::ofstream(script) << "send 01\nsned 02\n";
    Devsim devsim(scratch, {"--script", script.string()});
    EXPECT_EQ(devsim.Wait(), 2);
    // The first line is valid, so the message has to point at the line with the unknown word and
    // not just at the script.
    EXPECT_NE(devsim.Stderr().find("line 2"), std::string::npos) << devsim.Stderr();
}

class DevsimStream : public testing::TestWithParam<bool> {};

TEST_P(DevsimStream, SendsTheCountingPattern) {
    Scratch scratch;
    constexpr std::size_t kBytes = 1000;
    std::vector<std::string> args{"--stream", "50000", "--bytes", std::to_string(kBytes)};
    if (GetParam()) args.emplace_back("--no-wait");
    Devsim devsim(scratch, args);
    Port port(scratch.link(devsim.PortName()));
    const Bytes received = port.Read(kBytes);
    ASSERT_EQ(received.size(), kBytes);
    // Byte i has the value i modulo 256, so byte 256 is 00 again. A lost or doubled byte shows at
    // the very place where it happened.
    for (std::size_t i = 0; i < kBytes; ++i) {
        ASSERT_EQ(received[i], static_cast<std::uint8_t>(i)) << "byte " << i;
    }
    const std::string report = devsim.ReadLine();
    // With --no-wait the report goes on with the time taken, which varies, so only its start is
    // compared. The other report is fixed and compared whole.
    if (GetParam()) {
        EXPECT_TRUE(report.starts_with("stream: sent 1000 bytes, refused 0 bytes in ")) << report;
    } else {
        EXPECT_EQ(report, "stream: sent 1000 bytes");
    }
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Writers, DevsimStream, testing::Bool(),
                         [](const auto& info) { return info.param ? "no_wait" : "waiting"; });

// A line that nobody reads fills up: what it does not take is counted, and the stream ends
// on time instead of waiting for a reader.
TEST(Devsim, AStreamThatNeverWaitsCountsWhatTheLineRefused) {
    Scratch scratch;
    Devsim devsim(scratch, {"--stream", "1000000", "--bytes", "300000", "--no-wait"});
    // Called only to take the first line off the output, so that the next ReadLine gets the
    // report. Nothing opens the port.
    devsim.PortName();
    const std::string report = devsim.ReadLine();
    unsigned long long sent = 0, refused = 0;
    // A result of 2 means that both numbers were read; otherwise the sums below would be made of
    // zeros.
    ASSERT_EQ(std::sscanf(report.c_str(), "stream: sent %llu bytes, refused %llu bytes in", &sent,
                          &refused),
              2)
        << report;
    // Each byte is counted once, as sent or as refused, so the two add up to the 300000 asked for.
    EXPECT_EQ(sent + refused, 300000u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
}

// Started before the terminal has the port open, a stream that never waits would lose what
// the line cannot hold meanwhile.
TEST(Devsim, AStreamAfterOpenStartsOnceThePortIsOpen) {
    Scratch scratch;
    constexpr std::size_t kBytes = 100'000;
    Devsim devsim(scratch, {"--stream", "200000", "--bytes", std::to_string(kBytes), "--no-wait",
                            "--after-open"});
    const fs::path link = scratch.link(devsim.PortName());
    // A stream that started too early would fill the line during this pause and have bytes
    // refused. The report of 0 refused bytes at the end shows that it waited for the open.
    usleep(600'000);
    Port port(link);
    const Bytes received = port.Read(kBytes);
    ASSERT_EQ(received.size(), kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) {
        ASSERT_EQ(received[i], static_cast<std::uint8_t>(i)) << "byte " << i;
    }
    const std::string report = devsim.ReadLine();
    EXPECT_TRUE(report.starts_with("stream: sent 100000 bytes, refused 0 bytes in ")) << report;
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
}

TEST(Devsim, MeasuresEveryReply) {
    Scratch scratch;
    const Bytes frame = {0x11, 0x22, 0x33};
    Devsim devsim(scratch, {"--measure", "4", "--frame", "11 22 33"});
    Port port(scratch.link(devsim.PortName()));
    for (int i = 0; i < 4; ++i) {
        // The whole frame is read before the reply goes out, so each 06 belongs to one frame and
        // four of them make up the count in the report.
        ASSERT_EQ(port.Read(frame.size()), frame) << "frame " << i;
        port.Write({0x06});
    }
    const std::string report = devsim.ReadLine();
    EXPECT_TRUE(report.starts_with("measure: 4 frames, 4 replies, median ")) << report;
    EXPECT_NE(report.find(" ms, p99 "), std::string::npos) << report;
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
}

bool InExclusiveMode(const fs::path& link) {
    // Opens the line once more for the query alone and closes it again. TIOCGEXCL only reads the
    // mode and does not change it, and O_NONBLOCK keeps the open from waiting.
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    const bool got = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd >= 0) close(fd);
    return got && exclusive != 0;
}

// A comdebug killed while it has the port open leaves its exclusive mode on the line, which
// devsim's own descriptor keeps alive; its lock file and flock are taken over or gone.
TEST(Devsim, ClearsExclusiveModeOnceThePeerHoldingThePortIsGone) {
    Scratch scratch;
    Devsim devsim(scratch, {"--echo"});
    const fs::path link = scratch.link(devsim.PortName());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The port is held by a separate process so that it can be killed without taking the test with
    // it. The child leaves through _exit, which does not run the cleanup of the objects it shares
    // with the test through the fork.
    const pid_t holder = fork();
    if (holder == 0) {
        serial::SerialPort port;
        const char opened = port.OpenPort(link.string(), 9600, 8) ? 'y' : 'n';
        // Tells the parent whether the open worked, so that the parent looks at the line only once
        // it is really held.
        if (write(ready[1], &opened, 1) != 1 || opened != 'y') _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's writing end closed, the read below returns 0 if the child dies without a
    // word, instead of blocking for ever.
    close(ready[1]);
    char opened = 0;
    EXPECT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    ASSERT_EQ(opened, 'y');
    // Another program's open and close leave the holder's mode alone.
    EXPECT_TRUE(InExclusiveMode(link));
    // The second look shows that the open and close of the first one did not clear the mode.
    EXPECT_TRUE(InExclusiveMode(link));

    // SIGKILL cannot be caught, so the holder has no chance to give up the mode itself. Waiting
    // for it ensures that its descriptors are closed before the port is tried again.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    serial::SerialPort port;
    // Devsim notices the holder's end in its own time, so the open is tried every 10 ms until the
    // patience runs out.
    for (const auto until = PatienceEnd(); MillisecondsLeft(until) > 0; usleep(10'000)) {
        if (port.OpenPort(link.string(), 9600, 8)) break;
    }
    ASSERT_TRUE(port.IsOpen()) << "cause " << static_cast<int>(port.LastOpenFailure().cause);
    port.ClosePort();
    Port line(link);
    // The simulator must still echo after all this, not merely let the port be opened.
    line.Write({0x42});
    EXPECT_EQ(line.Read(1), Bytes{0x42});
}

// A log that cannot be played is refused before the port is announced.
struct BadLogCase {
    const char* what;
    // The words "fifo" and "folder" are not written to a file; they make the test create that kind
    // of object instead.
    std::string content;  // written to the log file, unless path names the log
    const char* path;
    const char* message;
};

void PrintTo(const BadLogCase& c, std::ostream* out) { *out << c.what; }

class DevsimBadLog : public testing::TestWithParam<BadLogCase> {};

TEST_P(DevsimBadLog, IsRefusedWithExitCode2) {
    Scratch scratch;
    fs::path log = scratch.root() / "session.log";
    if (GetParam().path) {
        log = GetParam().path;
    } else if (GetParam().content == "fifo") {
        // Nobody writes to this pipe, so a plain blocking open for reading would hang. Wait would
        // then return -1 instead of the expected 2.
        ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    } else if (GetParam().content == "folder") {
        fs::create_directory(log);
    } else {
        testbed::WriteFileBytes(log, GetParam().content);
    }
    Devsim devsim(scratch, {"--replay", log.string()});
    EXPECT_EQ(devsim.Wait(), 2);
    EXPECT_NE(devsim.Stderr().find(GetParam().message), std::string::npos) << devsim.Stderr();
    EXPECT_FALSE(fs::exists(scratch.ports()));
}

// The garbage case gives its length explicitly because it contains zero bytes, at which a plain
// literal would end. The over-long record holds 3 << 20, that is 3145728, digits in a single line.
INSTANTIATE_TEST_SUITE_P(
    Logs, DevsimBadLog,
    testing::Values(
        BadLogCase{"empty", "", nullptr, "holds no records"},
        BadLogCase{"text_only", "a note\n2026-12-22 09:10:11.000 串口已打开 COM1 9600\n", nullptr,
                   "holds no records"},
        BadLogCase{"garbage", std::string("\x00\xff\x81\n\x00\x00", 6) + std::string(70000, 'x'),
                   nullptr, "holds no records"},
        BadLogCase{"bad_hex", "2026-12-22 09:10:11.000 接收：  01 0G\n", nullptr, "line 1"},
        BadLogCase{"over_long_record",
                   "2026-12-22 09:10:11.000 接收： " + std::string(3 << 20, '0') + "\n", nullptr,
                   "longer than"},
        BadLogCase{"endless_device", "", "/dev/zero", "not a regular file"},
        BadLogCase{"fifo", "fifo", nullptr, "not a regular file"},
        BadLogCase{"folder", "folder", nullptr, "not a regular file"}),
    CaseName);

struct StampsCase {
    const char* what;
    const char* log;
    Bytes played;  // all that reaches the port before devsim ends
};

void PrintTo(const StampsCase& c, std::ostream* out) { *out << c.what; }

class DevsimReplayStamps : public testing::TestWithParam<StampsCase> {};

// A gap of centuries is waited out, however far it reaches, until --exit-after ends devsim.
TEST_P(DevsimReplayStamps, PlayAsTheyStand) {
    Scratch scratch;
    const fs::path log = scratch.root() / "session.log";
    testbed::WriteFileBytes(log, GetParam().log);
    Devsim devsim(scratch, {"--replay", log.string(), "--exit-after", "1500"});
    Port port(scratch.link(devsim.PortName()));
    // Asks for one byte more than expected, so that a record played by mistake would show. The
    // read then ends when the simulator does, after its 1500 ms.
    EXPECT_EQ(port.Read(GetParam().played.size() + 1), GetParam().played);
    EXPECT_EQ(devsim.Wait(), 0) << devsim.Stderr();
}

// Only the received records are played: the sent AA in the first log never reaches the port. A
// stamp earlier than the one before it causes no wait, so the case that runs backwards plays both
// bytes, while a step forward over centuries holds back the 02.
INSTANTIATE_TEST_SUITE_P(
    Logs, DevsimReplayStamps,
    testing::Values(
        StampsCase{"crlf_lines",
                   "2026-12-22 09:10:11.000 串口已打开 COM1 9600\r\n"
                   "2026-12-22 09:10:11.050 接收：  01 02\r\n"
                   "2026-12-22 09:10:11.100 接收：  03\r\n"
                   "2026-12-22 09:10:11.150 发送：  AA\r\n",
                   {0x01, 0x02, 0x03}},
        StampsCase{"year_0000_to_9999",
                   "0000-01-01 00:00:00.000 接收：  01\n9999-12-31 23:59:59.999 接收：  02\n",
                   {0x01}},
        StampsCase{"year_minus_1_to_300",
                   "-001-01-01 00:00:00.000 接收：  01\n0300-01-01 00:00:00.000 接收：  02\n",
                   {0x01}},
        StampsCase{"backwards_from_9999",
                   "9999-12-31 23:59:59.999 接收：  01\n-001-01-01 00:00:00.000 接收：  02\n",
                   {0x01, 0x02}},
        StampsCase{"last_stamp_centuries_later",
                   "-001-01-01 00:00:00.000 接收：  01\n"
                   "9999-12-31 23:59:59.999 串口已断开\n",
                   {0x01}}),
    CaseName);

struct AnswerCheckCase {
    const char* what;
    Bytes written;  // the terminal's answer to 01, where "BB CC" is recorded
    int exitCode;
    const char* message;
};

void PrintTo(const AnswerCheckCase& c, std::ostream* out) { *out << c.what; }

class DevsimReplayAnswer : public testing::TestWithParam<AnswerCheckCase> {};

TEST_P(DevsimReplayAnswer, IsComparedAsItArrives) {
    Scratch scratch;
    const fs::path log = scratch.root() / "session.log";
    testbed::WriteFileBytes(log,
                            "2026-12-22 09:10:11.000 接收：  01\n"
                            "2026-12-22 09:10:11.030 发送：  BB CC\n"
                            "2026-12-22 09:10:11.100 接收：  02\n");
    // The limit of 300 ms is the one that the cut_short message names, so the two have to change
    // together.
    Devsim devsim(scratch,
                  {"--replay", log.string(), "--replay-answer", "--answer-timeout", "300"});
    Port port(scratch.link(devsim.PortName()));
    ASSERT_EQ(port.Read(1), Bytes{0x01});
    port.Write(GetParam().written);
    // The 02 follows only after a matching answer; with any other answer devsim ends with code 1
    // instead of playing on.
    if (GetParam().exitCode == 0) {
        EXPECT_EQ(port.Read(1), Bytes{0x02});
    }
    EXPECT_EQ(devsim.Wait(), GetParam().exitCode) << devsim.Stderr();
    // An empty message is found in any text, so the matching case checks nothing here beyond its
    // exit code.
    EXPECT_NE(devsim.Stderr().find(GetParam().message), std::string::npos) << devsim.Stderr();
}

// A wrong byte is reported when it arrives: AA alone already fails at byte 1, though two bytes
// were recorded. BB alone is right so far, so it fails only when nothing more comes within the
// time limit.
INSTANTIATE_TEST_SUITE_P(
    Answers, DevsimReplayAnswer,
    testing::Values(
        AnswerCheckCase{"as_recorded", {0xBB, 0xCC}, 0, ""},
        AnswerCheckCase{"shorter_and_wrong",
                        {0xAA},
                        1,
                        "log line 2: expected BB CC, byte 1 differs: expected BB, received AA"},
        AnswerCheckCase{
            "second_byte_wrong", {0xBB, 0xCD}, 1, "byte 2 differs: expected CC, received CD"},
        AnswerCheckCase{"cut_short",
                        {0xBB},
                        1,
                        "log line 2: expected BB CC, received BB, then nothing for 300 ms"}),
    CaseName);

}  // namespace
