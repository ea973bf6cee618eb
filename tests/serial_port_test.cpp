/*
 * Tests serial ports on pseudo-terminals: the test plays the device at the master end, SerialPort
 * opens the terminal end, and a LineView on that same end reads settings and locks as another
 * program would. PortTest links COM1 to its device, so one line can be reached by that name or by
 * its path. An open leaves three marks (a lock file, a flock and exclusive mode), and many tests
 * check that these, the descriptors and the line settings are back as they were afterwards. Other
 * holders are played by a second SerialPort, by child processes and by installed terminal
 * programs.
 */
#include "serial/serial_port.h"

// termios2 shows any rate; glibc's <termios.h> cannot be used beside it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_names.h"
#include "serial/terminal_device.h"
#include "tests/support/file_bytes.h"
#include "tests/support/holding_process.h"
#include "tests/support/scratch_config.h"

namespace {

namespace fs = std::filesystem;
using serial::kTransferBufferSize;
using serial::OpenFailureCause;
using serial::ProbeResult;
using serial::SerialPort;
using testbed::PtyDevice;
using testbed::ScratchConfig;

long OpenDescriptorCount() {
    // Reading the directory opens a descriptor that is itself listed, so the result is one too
    // high each time. Compare it only with another result of this function.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// Waits for what the kernel or another process brings about, giving up after ten seconds.
bool Eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tried before the clock is read, so it runs at least once and then about
    // every 5 ms, up to some 2000 times. Conditions that read, write or drain must therefore do a
    // piece of the work on each call.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link that leads nowhere still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string LockText(pid_t pid) {
    char text[16];
    // The pid is padded with spaces to ten places and ended by a newline, the usual text form of
    // UUCP lock files: 1234 becomes six spaces, the digits and a newline. That is 11 characters,
    // which fit in 16 with the closing zero.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

pid_t DeadProcess() {
    const pid_t pid = fork();
    // _exit leaves without flushing stream buffers or running exit handlers, which the child holds
    // as copies of the parent's. Once waitpid has reaped it, the pid names no process until the
    // kernel gives the number out again.
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A lock file written as another program would, removed again at the end of the test.
class ForeignLockFile {
  public:
    ForeignLockFile(std::string path, pid_t holder) : path_(std::move(path)) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the constructor returns.
        std::ofstream(path_) << LockText(holder);
    }
    // The port may have replaced and removed the file by now; unlink then fails, and that is
    // ignored.
    ~ForeignLockFile() { unlink(path_.c_str()); }
    ForeignLockFile(const ForeignLockFile&) = delete;
    ForeignLockFile& operator=(const ForeignLockFile&) = delete;

  private:
    std::string path_;
};

// A descriptor of our own on the terminal's side: the line as other programs see it.
class LineView {
  public:
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, O_NONBLOCK keeps the
    // open from waiting for a carrier, and O_CLOEXEC closes the descriptor when a child runs
    // another program.
    explicit LineView(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~LineView() { close(fd_); }
    LineView(const LineView&) = delete;
    LineView& operator=(const LineView&) = delete;

    int fd() const { return fd_; }
    termios2 Settings() const {
        termios2 line{};
        ioctl(fd_, TCGETS2, &line);
        return line;
    }
    // TCSETS2 applies the settings at once, without waiting for queued output to drain.
    void Set(const termios2& line) const { ioctl(fd_, TCSETS2, &line); }
    bool Exclusive() const {
        int exclusive = 0;
        ioctl(fd_, TIOCGEXCL, &exclusive);
        return exclusive != 0;
    }
    // A flock belongs to the open file description, so this descriptor conflicts with the port's
    // own even within one process. The lock is taken and given back at once; calling this while
    // the view itself holds a flock would succeed and drop that lock.
    bool Lockable() const {
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
        flock(fd_, LOCK_UN);
        return true;
    }

  private:
    int fd_;
};

bool SameSettings(const termios2& a, const termios2& b) {
    // Compares the flags, the control characters and both rates in one go, so a single changed bit
    // makes the lines differ.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// count must not exceed the buffer's size; callers pass what ReadPort or WritePort returned or a
// small constant.
std::string BytesOf(const serial::TransferBuffer& buffer, std::uint32_t count) {
    return std::string(buffer.begin(), buffer.begin() + count);
}

void Place(serial::TransferBuffer& buffer, const std::string& bytes) {
    // The buffer has a fixed size and the copy is not checked against it, so bytes must fit. What
    // lies behind the copied bytes keeps its old content.
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
}

class PortTest : public ::testing::Test {
  protected:
    void SetUp() override { config.LinkPort(1, device.path()); }

    std::string LockFile() const { return serial::LockFilePath(device.path()); }

    // What the device sends arrives at the port, and what the port sends at the device.
    void ExpectBothWays(SerialPort& open, const std::string& in, const std::string& out) {
        ExpectBothWaysOn(device, open, in, out);
    }
    static void ExpectBothWaysOn(const PtyDevice& on, SerialPort& open, const std::string& in,
                                 const std::string& out) {
        on.Write(in);
        // Bytes written at the master reach the terminal end a moment later, so a read without
        // this wait could come too early. When the ASSERT fails it leaves just this helper, and
        // the calling test goes on.
        ASSERT_TRUE(Eventually([&] { return open.InputQueueCount() >= in.size(); }));
        const std::uint32_t read = open.ReadPort(open.Buffer());
        EXPECT_EQ(BytesOf(open.Buffer(), read), in);
        Place(open.Buffer(), out);
        EXPECT_EQ(open.WritePort(open.Buffer(), static_cast<std::uint32_t>(out.size())),
                  out.size());
        EXPECT_EQ(on.ReadAvailable(), out);
    }

    // Nothing of an open is left: no descriptor, no lock file, no flock, no exclusive mode.
    void ExpectNothingHeld(long descriptorsBefore) {
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
        EXPECT_FALSE(Exists(LockFile()));
        EXPECT_FALSE(line.Exclusive());
        EXPECT_TRUE(line.Lockable());
    }

    // Members are destroyed in reverse order: the port closes first, while the line and the device
    // still exist for it to restore and unlock. The line is opened here, before a test can put the
    // device into exclusive mode.
    ScratchConfig config;
    PtyDevice device;
    LineView line{device.path()};
    SerialPort port;
};

TEST_F(PortTest, AFreePortProbesFreeAndKeepsItsLine) {
    const termios2 before = line.Settings();
    const long descriptors = OpenDescriptorCount();
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
    EXPECT_EQ(port.ProbeName(device.path()), ProbeResult::PortFree);
    EXPECT_TRUE(SameSettings(line.Settings(), before));
    ExpectNothingHeld(descriptors);
}

TEST_F(PortTest, AVanishedOrUnknownPortIsAbsent) {
    const std::string path = device.path();
    device.Hangup();
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortAbsent);
    EXPECT_EQ(port.ProbeName(path), ProbeResult::PortAbsent);
    // COM numbers start at 1, so 0 names no port even though COM1 is linked.
    EXPECT_EQ(port.ProbePort(0), ProbeResult::PortAbsent);
    // COM1 is linked, so the scan numbers its devices from 2 and this number is unused.
    const auto unused = static_cast<unsigned>(serial::ScanPortDevices().size() + 2);
    EXPECT_EQ(port.ProbePort(unused), ProbeResult::PortAbsent);
}

TEST_F(PortTest, OpensReadsWhatIsQueuedWritesAndCloses) {
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.InputQueueCount(), 0u);
    // An empty line gives 0 at once; the read does not wait for data.
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);

    // The fill makes an overrun visible: seven bytes are read, 01, 02 and the five letters, so
    // index 7 must still hold EE.
    port.Buffer().fill(0xEE);
    device.Write("\x01\x02hello");
    ASSERT_TRUE(Eventually([&] { return port.InputQueueCount() == 7; }));
    EXPECT_EQ(port.ReadPort(port.Buffer()), 7u);
    EXPECT_EQ(BytesOf(port.Buffer(), 7), "\x01\x02hello");
    EXPECT_EQ(port.Buffer()[7], 0xEE);
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);

    Place(port.Buffer(), std::string("\x01\x02\x0A", 3));
    EXPECT_EQ(port.WritePort(port.Buffer(), 3), 3u);
    EXPECT_EQ(device.ReadAvailable(), "\x01\x02\x0A");
    EXPECT_FALSE(port.DeviceLost());

    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
    device.Write("late");
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
    EXPECT_EQ(port.WritePort(port.Buffer(), 3), 0u);
}

// A tty hands its bytes over 4 KiB at a time and refills as it is read: one read must go on
// through the refills rather than stop where the queued count first says the line is empty.
TEST_F(PortTest, OneReadTakesEverythingTheDeviceSentBeyondTheLineBuffer) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    std::string sent(20000, '\0');
    // The pattern repeats after 253 bytes, which does not divide 4096 (48 are left over). A line
    // buffer that was lost, doubled or swapped would therefore shift the pattern and show in the
    // comparison.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 % 253);
    // The pty takes about 12 KiB before it holds a writer back: still three line buffers.
    const ssize_t accepted = write(device.master(), sent.data(), sent.size());
    // More than two line buffers of 4096 bytes must be waiting, or one read would not have to go
    // through the refills.
    ASSERT_GT(accepted, 8192);
    sent.resize(static_cast<std::size_t>(accepted));
    const std::size_t read = port.ReadPort(port.Buffer());
    EXPECT_EQ(read, sent.size());
    EXPECT_EQ(BytesOf(port.Buffer(), static_cast<std::uint32_t>(read)), sent);
}

// Some thread of this process blocks in poll(2), where a line reader waits for data.
bool AThreadWaitsInPoll() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // The kernel puts the number of the system call a blocked thread is in at the start of
        // this file. For a running thread it holds a word instead, so the extraction fails and the
        // thread is skipped.
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (syscall >> number && (number == SYS_poll || number == SYS_ppoll)) return true;
    }
    return false;
}

// Silence in time is measured from wakes: only a wait that found the line empty saw its bytes
// come; bytes already queued may have come at any time before.
TEST_F(PortTest, AReaderTellsBytesThatCameWhileItWaitedFromBytesAlreadyQueued) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    device.Write("a");
    ASSERT_TRUE(Eventually([&] { return port.InputQueueCount() == 1; }));
    // The reader gets this mutex, and the test takes the same one before it looks at what the
    // drain has recorded.
    std::mutex lock;
    std::vector<bool> waited;
    auto reader = port.WatchLine(lock, [&](const serial::LineWake& wake) {
        waited.push_back(wake.waited);
        return std::optional<serial::LineReader::Drained>({.taken = port.ReadPort(port.Buffer())});
    });
    ASSERT_TRUE(Eventually([&] {
        const std::scoped_lock hold(lock);
        return waited.size() == 1;
    }));
    // "b" may be written only once the reader sleeps in poll. Sent earlier, it could already be
    // queued when the reader looks, and waited would rightly be false.
    ASSERT_TRUE(Eventually(AThreadWaitsInPoll));
    device.Write("b");
    ASSERT_TRUE(Eventually([&] {
        const std::scoped_lock hold(lock);
        return waited.size() == 2;
    }));
    // The reader is ended first, so the vector can then be read without the lock.
    reader.reset();
    EXPECT_EQ(waited, (std::vector<bool>{false, true}));
}

// A drain that wants to look at the line again by a moment is called by then on a quiet line,
// and a byte that comes before it ends the wait as data.
TEST_F(PortTest, AReaderLooksAgainWhenItsDrainAsksEvenWithNothingQueued) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    std::mutex lock;
    struct Look {
        serial::LineWake wake;
        serial::ArrivalClock::time_point asked;
    };
    std::vector<Look> looks;
    serial::ArrivalClock::time_point lookBy = serial::ArrivalClock::time_point::min();
    auto reader = port.WatchLine(lock, [&](const serial::LineWake& wake) {
        // Stores the wake beside the moment the previous drain asked for, before lookBy is set
        // anew; the first entry holds the smallest time point, since nothing was asked yet.
        looks.push_back({wake, lookBy});
        port.ReadPort(port.Buffer());
        // The size already includes this look. Looks 1 and 2 ask for another in 20 ms, which
        // brings looks 2 and 3 by timeout; look 3 asks for the greatest time point, so that look 4
        // can come only from data.
        lookBy = looks.size() < 3 ? serial::ArrivalClock::now() + std::chrono::milliseconds(20)
                                  : serial::ArrivalClock::time_point::max();
        return std::optional<serial::LineReader::Drained>({.taken = 0, .lookBy = lookBy});
    });
    ASSERT_TRUE(Eventually([&] {
        const std::scoped_lock hold(lock);
        return looks.size() == 3;
    }));
    // The byte must find the reader waiting, because the last check expects waited to be true.
    ASSERT_TRUE(Eventually(AThreadWaitsInPoll));
    device.Write("a");
    ASSERT_TRUE(Eventually([&] {
        const std::scoped_lock hold(lock);
        return looks.size() == 4;
    }));
    reader.reset();
    using Event = serial::LineWake::Event;
    EXPECT_EQ(looks[0].wake.event, Event::TimedOut) << "the first look comes at once";
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(looks[i].wake.event, Event::TimedOut) << i;
        // A look may come late but not before the moment it was asked for.
        EXPECT_GE(looks[i].wake.at, looks[i].asked) << i;
    }
    EXPECT_EQ(looks[3].wake.event, Event::Data);
    EXPECT_TRUE(looks[3].wake.waited);
}

// A signal that holds the reader past its time (here its handler, 60 ms, while a byte comes)
// ends the wait early: what the line holds then is data, not the time run out on a quiet line.
TEST_F(PortTest, AWaitCutBySignalAfterItsTimeLooksAtTheLineBeforeItTimesOut) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    struct sigaction held {};
    held.sa_handler = [](int) {
        // nanosleep may be called in a signal handler. Its 60 ms outlast the reader's 20 ms, so
        // the time has run out when the handler returns, while the byte, written about 10 ms after
        // the signal, is already queued.
        const timespec pause{.tv_sec = 0, .tv_nsec = 60'000'000};
        nanosleep(&pause, nullptr);
    };
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &held, &before), 0);
    std::mutex lock;
    std::vector<serial::LineWake> wakes;
    pthread_t readerThread{};
    auto reader = port.WatchLine(lock, [&](const serial::LineWake& wake) {
        wakes.push_back(wake);
        // The signal has to hit the reader itself, so its thread id is noted here. It is set once
        // the test has seen the first wake under the lock.
        readerThread = pthread_self();
        port.ReadPort(port.Buffer());
        const auto lookBy = wakes.size() == 1
                                ? serial::ArrivalClock::now() + std::chrono::milliseconds(20)
                                : serial::ArrivalClock::time_point::max();
        return std::optional<serial::LineReader::Drained>({.taken = 0, .lookBy = lookBy});
    });
    ASSERT_TRUE(Eventually([&] {
        const std::scoped_lock hold(lock);
        return wakes.size() == 1;
    }));
    ASSERT_TRUE(Eventually(AThreadWaitsInPoll));
    ASSERT_EQ(pthread_kill(readerThread, SIGUSR1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device.Write("a");
    ASSERT_TRUE(Eventually([&] {
        const std::scoped_lock hold(lock);
        return wakes.size() == 2;
    }));
    reader.reset();
    // The old action comes back after the reader has ended, so later tests find SIGUSR1 as it was.
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(wakes[1].event, serial::LineWake::Event::Data);
}

std::string EveryByteValue() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// Lines as the kernel creates them and as other programs leave them.
struct FoundLine {
    const char* name;
    PtyDevice::Line start;
    tcflag_t inputFlags;  // added to what the line starts with
    tcflag_t outputFlags;
    tcflag_t localFlags;
};
// Left in place, these flags would change or swallow bytes: ISTRIP clears the eighth bit, ICRNL
// turns 0D into 0A, IGNCR drops 0D, and IXON takes 11 and 13 for itself.
constexpr FoundLine kFoundLines[] = {
    {"kernel default", PtyDevice::Line::KernelDefault, 0, 0, 0},
    {"software flow control, stripped, CR to LF", PtyDevice::Line::Raw,
     IXON | IXOFF | ISTRIP | ICRNL, 0, 0},
    {"cooked", PtyDevice::Line::Raw, ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | IXANY | IMAXBEL,
     OPOST | ONLCR | OCRNL | OLCUC, ICANON | ECHO | ECHOE | ISIG | IEXTEN},
};

void SetUpLine(const PtyDevice& device, const FoundLine& found) {
    LineView view(device.path());
    termios2 line = view.Settings();
    // The flags are added to what the line has, none is taken away. The terminal keeps them after
    // the view has closed its descriptor.
    line.c_iflag |= found.inputFlags;
    line.c_oflag |= found.outputFlags;
    line.c_lflag |= found.localFlags;
    view.Set(line);
}

TEST_F(PortTest, EveryByteValuePassesUnchangedBothWaysWhateverTheLineHad) {
    for (const FoundLine& found : kFoundLines) {
        SCOPED_TRACE(found.name);
        PtyDevice other(found.start);
        SetUpLine(other, found);
        SerialPort open;
        ASSERT_TRUE(open.OpenPort(other.path(), 115200, 8));
        ExpectBothWaysOn(other, open, EveryByteValue(), EveryByteValue());

        // The port still holds the line in exclusive mode, where Linux lets only a process with
        // CAP_SYS_ADMIN open it again. Without that right the settings would come back as zeros
        // and the check of CREAD below would fail.
        const termios2 raw = LineView(other.path()).Settings();
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_oflag, 0u);
        EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                                 IMAXBEL | PARMRK | BRKINT | IGNBRK),
                  0u);
        EXPECT_EQ(raw.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
        // With VMIN and VTIME both 0 a read returns at once with whatever is queued, even if that
        // is nothing.
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        EXPECT_EQ(raw.c_cc[VTIME], 0);
    }
}

TEST_F(PortTest, AReceivedStopCharacterNeverStopsASend) {
    PtyDevice fresh(PtyDevice::Line::KernelDefault);
    ASSERT_TRUE(port.OpenPort(fresh.path(), 9600, 8));
    // 13 is XOFF. With IXON still set the line would take it as a command, so the device's byte
    // would not be read and the send after it would hang.
    ExpectBothWaysOn(fresh, port, "\x13", "sent after XOFF");
    ExpectBothWaysOn(fresh, port, "\x13\x13", std::string(4000, '\x42'));
    ExpectBothWaysOn(fresh, port, "\x11", "and after XON");
}

TEST_F(PortTest, StopBitsParityAndRtsCtsStayAsTheDeviceHadThem) {
    // A pty drops PARENB and keeps 8 data bits whatever it is told; the other parity bits stay.
    const tcflag_t kept = CSTOPB | PARODD | CMSPAR | CRTSCTS;
    // INPCK and the flags in kept must survive the open, while IXON and IXOFF must go because they
    // would act on data bytes.
    termios2 device2Stop = line.Settings();
    device2Stop.c_cflag |= kept | PARENB;
    device2Stop.c_iflag |= INPCK | IXON | IXOFF;
    line.Set(device2Stop);

    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    const termios2 after = line.Settings();
    EXPECT_EQ(after.c_cflag & kept, kept);
    EXPECT_EQ(after.c_iflag & INPCK, static_cast<tcflag_t>(INPCK));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_ospeed, 9600u);
    // The text says N although PARODD and CMSPAR are set, because the pty dropped PARENB and
    // without it there is no parity. The 2 comes from CSTOPB, "on" from CRTSCTS.
    EXPECT_EQ(port.LineDescription(), "9600 8N2, RTS/CTS on");
    port.ClosePort();
    EXPECT_EQ(port.LineDescription(), "");
}

TEST_F(PortTest, TheCloseAndTheEndOfThePortGiveTheLineBackAsItWasFound) {
    for (const FoundLine& found : kFoundLines) {
        for (const bool hangUpOnClose : {false, true}) {
            SCOPED_TRACE(std::string(found.name) + (hangUpOnClose ? ", HUPCL" : ", no HUPCL"));
            PtyDevice other(found.start);
            SetUpLine(other, found);
            const LineView view(other.path());
            termios2 start = view.Settings();
            start.c_cflag = hangUpOnClose ? (start.c_cflag | HUPCL) : (start.c_cflag & ~HUPCL);
            view.Set(start);
            // Read back rather than taken from start, since the kernel may keep other flags than
            // it was told.
            const termios2 before = view.Settings();

            SerialPort open;
            ASSERT_TRUE(open.OpenPort(other.path(), 57600, 7));
            // Makes sure the open really changed the line; otherwise the comparison after the
            // close would prove nothing.
            EXPECT_FALSE(SameSettings(view.Settings(), before));
            open.ClosePort();
            EXPECT_TRUE(SameSettings(view.Settings(), before));

            {
                // This port is never closed by hand: the end of the scope destroys it, and the
                // destructor must restore the line too.
                SerialPort ending;
                ASSERT_TRUE(ending.OpenPort(other.path(), 300, 8));
            }
            EXPECT_TRUE(SameSettings(view.Settings(), before));
        }
    }
}

// PARENB alone means even parity and with PARODD odd; CMSPAR turns these into space and mark. So
// CS5 with PARENB, CMSPAR and CSTOPB at 110 reads "110 5S2". CREAD, CLOCAL and HUPCL leave no
// trace in the text.
TEST(LineDescription, TellsRateDataBitsParityStopBitsAndRtsCts) {
    const struct {
        std::uint32_t rate;
        tcflag_t flags;
        const char* expected;
    } cases[] = {
        {115200, CS8, "115200 8N1, RTS/CTS off"},
        {9600, CS7 | PARENB | CSTOPB, "9600 7E2, RTS/CTS off"},
        {14400, CS8 | PARENB | PARODD, "14400 8O1, RTS/CTS off"},
        {300, CS6 | PARENB | PARODD | CMSPAR, "300 6M1, RTS/CTS off"},
        {110, CS5 | PARENB | CMSPAR | CSTOPB, "110 5S2, RTS/CTS off"},
        {500000, CS8 | CRTSCTS | CREAD | CLOCAL | HUPCL, "500000 8N1, RTS/CTS on"},
        // Without PARENB the parity kind is not used.
        {1200, CS8 | PARODD | CMSPAR, "1200 8N1, RTS/CTS off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial::DescribeLineSettings(c.rate, c.flags), c.expected);
    }
}

TEST_F(PortTest, EveryRateOfTheBaudListIsTaken) {
    for (const std::int32_t rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400,
                                    56000, 57600, 115200, 128000, 256000, 500000, 230400, 921600}) {
        ASSERT_TRUE(port.OpenPort("COM1", rate, 8)) << rate;
        // Rates such as 14400, 56000 and 128000 have no constant among the usual Linux speeds, so
        // the check relies on termios2 holding the rate as a plain number.
        EXPECT_EQ(line.Settings().c_ospeed, static_cast<speed_t>(rate));
        EXPECT_EQ(line.Settings().c_ispeed, static_cast<speed_t>(rate));
        port.ClosePort();
    }
}

TEST_F(PortTest, OpenMarksThePortThreeWaysAndCloseUndoesThem) {
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    EXPECT_EQ(testbed::ReadFileBytes(LockFile()), LockText(getpid()));
    EXPECT_TRUE(line.Exclusive());
    EXPECT_FALSE(line.Lockable());

    const termios2 before = line.Settings();
    // The port is held by this very object, and a probe still calls it in use. The probe must
    // neither change the settings nor disturb the open port, as the exchange below shows.
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortInUse);
    EXPECT_TRUE(SameSettings(line.Settings(), before));
    ExpectBothWays(port, "after the probe", "still open");

    port.ClosePort();
    EXPECT_FALSE(Exists(LockFile()));
    EXPECT_FALSE(line.Exclusive());
    EXPECT_TRUE(line.Lockable());
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
    // A second close finds nothing open and must do no harm.
    port.ClosePort();
}

TEST_F(PortTest, ReopensTwoHundredTimesWithoutLeaking) {
    const long descriptors = OpenDescriptorCount();
    for (int i = 0; i < 200; ++i) {
        // Even rounds open by path and odd ones by COM1, so both ways to the same line are checked
        // for leaks.
        ASSERT_TRUE(port.OpenPort(i % 2 ? "COM1" : device.path(), 9600, 8)) << i;
        port.ClosePort();
    }
    ExpectNothingHeld(descriptors);
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    ExpectBothWays(port, "again", "and again");
}

// The pty answers CS8 whatever size is set, so on such a line a different size read back must not
// count as a refusal.
TEST_F(PortTest, APseudoTerminalTakesEveryByteSizeThoughItKeepsEightBits) {
    for (const std::uint8_t byteSize : {5, 6, 7, 8}) {
        ASSERT_TRUE(port.OpenPort("COM1", 9600, byteSize)) << int{byteSize};
        port.ClosePort();
    }
}

TEST_F(PortTest, RefusedSettingsLeaveNothingBehind) {
    const struct {
        std::int32_t baudRate;
        std::uint8_t byteSize;
    } refused[] = {
        {0, 8}, {-1, 8}, {-115200, 8}, {9600, 9}, {9600, 4}, {9600, 0}, {9600, 255},
    };
    termios2 distinct = line.Settings();
    // Line mode and echo are switched on so that a refused open that left the line raw would show
    // in the comparison.
    distinct.c_lflag |= ICANON | ECHO;
    line.Set(distinct);
    const termios2 before = line.Settings();
    const long descriptors = OpenDescriptorCount();
    for (const auto& r : refused) {
        EXPECT_FALSE(port.OpenPort("COM1", r.baudRate, r.byteSize))
            << r.baudRate << " " << int{r.byteSize};
        ExpectNothingHeld(descriptors);
        EXPECT_TRUE(SameSettings(line.Settings(), before));
    }
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    ExpectBothWays(port, "good", "open");
}

TEST_F(PortTest, NamesOfNoTerminalLineOpenNothingAndChangeNothing) {
    config.LinkPort(3, device.path());
    config.LinkPort(4, "/etc/passwd");
    config.LinkPort(5, "/dev/null");
    // Among the names are paths of 201 and 5001 characters, the latter beyond Linux's limit of
    // 4096, and paths that climb out of /dev. The last one holds a zero byte: cut off there as a C
    // string, it would name the real device, so the whole string has to be looked at.
    std::vector<std::string> names = {
        "",
        std::string(200, 'x'),
        "/" + std::string(200, 'a'),
        "/" + std::string(5000, 'a'),
        "COM3(used)",
        "COM1(used)",
        "COM03",
        "COM0",
        "COM4",
        "COM5",
        "/etc/passwd",
        "/dev/null",
        "/dev/zero",
        "/dev/ptmx",
        "/dev/pts/ptmx",
        "/dev/tty",
        "/dev/console",
        "/dev/tty1",
        "/dev/../etc/passwd",
        "/dev/pts/../../etc/passwd",
        "/dev",
        "/nonexistent/ttyUSB9",
        device.path() + std::string(1, '\0') + "x",
    };
    // Adds the first block device found, if there is one, since which of them exist differs
    // between machines.
    for (const auto& entry : fs::directory_iterator("/dev")) {
        if (entry.is_block_file()) {
            names.push_back(entry.path().string());
            break;
        }
    }
    // Size and modification time are kept to show that none of the opens wrote to the file.
    struct stat passwdBefore {};
    stat("/etc/passwd", &passwdBefore);
    const long descriptors = OpenDescriptorCount();

    for (const std::string& name : names) {
        const std::string shown = name.substr(0, 40);
        EXPECT_EQ(port.ProbeName(name), ProbeResult::PortAbsent) << shown;
        EXPECT_FALSE(port.OpenPort(name, 9600, 8)) << shown;
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << shown;
    }
    struct stat passwdAfter {};
    stat("/etc/passwd", &passwdAfter);
    EXPECT_EQ(passwdAfter.st_size, passwdBefore.st_size);
    EXPECT_EQ(passwdAfter.st_mtim.tv_nsec, passwdBefore.st_mtim.tv_nsec);
    EXPECT_EQ(passwdAfter.st_mtim.tv_sec, passwdBefore.st_mtim.tv_sec);
    EXPECT_EQ(port.ProbeName(device.path()), ProbeResult::PortFree);
}

TEST_F(PortTest, MarksOfOtherProgramsMakeThePortInUse) {
    // Each mark is set alone, so each has to be enough to refuse the port. The flock and exclusive
    // mode go through the fixture's own descriptor; the lock file names the parent process, which
    // is running and is not this one.
    const struct {
        const char* holder;
        std::function<void()> hold;
        std::function<void()> release;
    } marks[] = {
        {"flock, as picocom and tio leave it",
         [&] { ASSERT_EQ(flock(line.fd(), LOCK_EX | LOCK_NB), 0); },
         [&] { flock(line.fd(), LOCK_UN); }},
        {"exclusive mode, as screen leaves it", [&] { ASSERT_EQ(ioctl(line.fd(), TIOCEXCL), 0); },
         [&] { ioctl(line.fd(), TIOCNXCL); }},
        {"a lock file of a running process, as minicom leaves it",
         [&] { std::ofstream(LockFile()) << LockText(getppid()); },
         [&] { unlink(LockFile().c_str()); }},
    };
    for (const auto& mark : marks) {
        SCOPED_TRACE(mark.holder);
        mark.hold();
        EXPECT_EQ(port.ProbePort(1), ProbeResult::PortInUse);
        EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
        EXPECT_FALSE(port.IsOpen());
        mark.release();
        EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
        EXPECT_TRUE(port.OpenPort("COM1", 9600, 8));
        port.ClosePort();
    }
}

TEST_F(PortTest, ALockFileUnderTheNameGivenCounts) {
    // The pid in the link's name keeps the lock files of test runs at the same time apart.
    const std::string alias = (config.root() / ("ttyAlias" + std::to_string(getpid()))).string();
    fs::create_symlink(device.path(), alias);
    {
        const ForeignLockFile lock(serial::LockFilePath(alias), getppid());
        EXPECT_EQ(port.ProbeName(alias), ProbeResult::PortInUse);
        EXPECT_FALSE(port.OpenPort(alias, 9600, 8));
        // The lock file carries the alias's name, so it counts when the port is asked for by the
        // alias and not when it is asked for by the device's own path.
        EXPECT_EQ(port.ProbeName(device.path()), ProbeResult::PortFree);
    }
    EXPECT_EQ(port.ProbeName(alias), ProbeResult::PortFree);
    EXPECT_TRUE(port.OpenPort(alias, 9600, 8));
}

TEST_F(PortTest, AStaleLockFileIsReplacedAndRemovedAtClose) {
    // The holder named in the file no longer runs, so the file must not block the port. The port
    // writes its own pid over it and removes the file on closing.
    const ForeignLockFile stale(LockFile(), DeadProcess());
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    EXPECT_EQ(testbed::ReadFileBytes(LockFile()), LockText(getpid()));
    port.ClosePort();
    EXPECT_FALSE(Exists(LockFile()));
}

TEST_F(PortTest, APortHeldByASecondInstanceIsInUse) {
    // Both objects live in one process, so a lock file with this process's own pid must count as
    // held and not as left over.
    SerialPort other;
    ASSERT_TRUE(other.OpenPort("COM1", 9600, 8));
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortInUse);
    EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
    EXPECT_FALSE(port.OpenPort(device.path(), 9600, 8));
    ExpectBothWays(other, "other", "still works");
    other.ClosePort();
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
}

TEST_F(PortTest, APortHeldByAnotherProcessIsInUse) {
    // opened carries the child's result to the parent, and release tells the child to end. Each
    // side closes the ends it does not use; if the child kept its copy of release[1], it would
    // never see that pipe end.
    int opened[2];
    int release[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(opened[0]);
        close(release[1]);
        SerialPort held;
        const char ok = held.OpenPort("COM1", 9600, 8) ? 1 : 0;
        ssize_t ignored = write(opened[1], &ok, 1);
        char done;
        // Nothing is ever written to this pipe: the read returns once the parent closes its end,
        // and until then the child holds the port.
        ignored = read(release[0], &done, 1);
        (void)ignored;
        // The close must be called here, because _exit runs no destructors and the lock file would
        // stay.
        held.ClosePort();
        _exit(0);
    }
    close(opened[1]);
    close(release[0]);
    char ok = 0;
    // Waits until the child has tried its open. If the child died first, the read returns 0,
    // because the parent has closed its own writing end.
    ASSERT_EQ(read(opened[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);

    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortInUse);
    EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
    EXPECT_EQ(testbed::ReadFileBytes(LockFile()), LockText(child));

    close(release[1]);
    // The child closes the port before it exits, so after this wait the lock file must be gone.
    waitpid(child, nullptr, 0);
    close(opened[0]);
    EXPECT_FALSE(Exists(LockFile()));
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
}

std::string ProgramOf(pid_t pid) {
    // The kernel ends comm with a newline and cuts the name to 15 characters, so longer program
    // names would not compare equal.
    std::string name = testbed::ReadFileBytes("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

TEST_F(PortTest, AFailedOpenTellsWhy) {
    const std::string regularFile = (config.root() / "notes.txt").string();
    std::ofstream(regularFile) << "not a port";
    // systemError is 0 where the name itself is refused, before a system call could fail. A COM
    // name without a device gives ENODEV, while a path that does not exist gives ENOENT.
    const struct {
        const char* what;
        std::string name;
        std::int32_t baudRate;
        std::uint8_t byteSize;
        OpenFailureCause cause;
        int systemError;
    } cases[] = {
        {"a list entry with its suffix", "COM1(used)", 9600, 8, OpenFailureCause::NotAPortName, 0},
        {"an empty name", "", 9600, 8, OpenFailureCause::NotAPortName, 0},
        {"a COM name with no device", "COM7", 9600, 8, OpenFailureCause::NoSuchDevice, ENODEV},
        {"a device path that is not there", "/dev/ttyUSB987", 9600, 8,
         OpenFailureCause::NoSuchDevice, ENOENT},
        {"a regular file", regularFile, 9600, 8, OpenFailureCause::NotASerialLine, ENOTTY},
        {"a device that is no terminal", "/dev/null", 9600, 8, OpenFailureCause::NotASerialLine,
         ENOTTY},
        {"rate 0", "COM1", 0, 8, OpenFailureCause::SettingsRefused, EINVAL},
        {"byte size 9", "COM1", 9600, 9, OpenFailureCause::SettingsRefused, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(port.OpenPort(c.name, c.baudRate, c.byteSize));
        EXPECT_EQ(port.LastOpenFailure().cause, c.cause);
        EXPECT_EQ(port.LastOpenFailure().systemError, c.systemError);
    }
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    // A successful open clears the cause of the failures before it.
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailureCause::None);
}

TEST_F(PortTest, AHeldPortNamesItsHolderWhereALockFileOrProcTells) {
    SCOPED_TRACE("a lock file of a running process");
    {
        const ForeignLockFile lock(LockFile(), getppid());
        EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
        const serial::ProbeReport probed = port.ProbeNameWithReason("COM1");
        // The failed open and the probe must give the same reason with the same holder, so both go
        // through the same checks.
        for (const serial::OpenFailure& why : {port.LastOpenFailure(), probed.reason}) {
            EXPECT_EQ(why.cause, OpenFailureCause::HeldByAnother);
            ASSERT_TRUE(why.holder.has_value());
            EXPECT_EQ(why.holder->pid, getppid());
            EXPECT_EQ(why.holder->program, ProgramOf(getppid()));
        }
    }
    SCOPED_TRACE("a flock, found in /proc/locks");
    ASSERT_EQ(flock(line.fd(), LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
    ASSERT_TRUE(port.LastOpenFailure().holder.has_value());
    // The test took the flock itself, through the fixture's descriptor, so the holder found is
    // this process.
    EXPECT_EQ(port.LastOpenFailure().holder->pid, getpid());
    // Released so that exclusive mode is the one mark left for the next step.
    flock(line.fd(), LOCK_UN);

    SCOPED_TRACE("exclusive mode, its holder found in /proc/<pid>/fd");
    const test_support::HoldingProcess holder(device.path(),
                                              test_support::HoldingProcess::Mark::ExclusiveMode);
    ASSERT_TRUE(holder.holding());
    EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
    EXPECT_EQ(port.LastOpenFailure().cause, OpenFailureCause::HeldByAnother);
    ASSERT_TRUE(port.LastOpenFailure().holder.has_value());
    EXPECT_EQ(port.LastOpenFailure().holder->pid, holder.pid());
}

TEST_F(PortTest, AUserWithoutAccessToTheDeviceIsToldPermissionDenied) {
    // Root passes every mode bit, so the open is tried by a child that became nobody.
    ASSERT_EQ(chmod(device.path().c_str(), 0600), 0);
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    if (child == 0) {
        // -1 stands for a step that did not run; if the child could not give up its rights, the
        // parent gets these values and the checks fail.
        int reply[3] = {-1, -1, -1};
        // The order matters: after setuid the process has lost the right to change its groups, so
        // groups and gid go first.
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            SerialPort unprivileged;
            reply[0] = unprivileged.OpenPort(device.path(), 9600, 8) ? 1 : 0;
            reply[1] = static_cast<int>(unprivileged.LastOpenFailure().cause);
            reply[2] = static_cast<int>(unprivileged.ProbeName(device.path()));
        }
        // Twelve bytes are far below the size up to which a pipe takes a write in one piece, so
        // the parent can read the reply in one go.
        ssize_t ignored = write(answer[1], reply, sizeof reply);
        (void)ignored;
        _exit(0);
    }
    int reply[3] = {};
    ASSERT_EQ(read(answer[0], reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    waitpid(child, nullptr, 0);
    close(answer[0]);
    close(answer[1]);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], static_cast<int>(OpenFailureCause::PermissionDenied));
    // A port that may not be opened is probed as in use, not as absent; the cause above is what
    // tells the two apart.
    EXPECT_EQ(reply[2], static_cast<int>(ProbeResult::PortInUse));
}

TEST_F(PortTest, NothingQueuedPastTheBufferIsLost) {
    // A pty queues only a few kilobytes at a time, so each read is well below the buffer; the
    // rest must wait in the device and come in order.
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    std::string sent(70000, '\0');
    // The pattern repeats after 251 bytes, so a lost or swapped piece shows unless its length is a
    // multiple of that.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
    std::size_t written = 0;
    std::string received;
    ASSERT_TRUE(Eventually([&] {
        // Each try offers the whole rest and takes note of how much was accepted. A full pty gives
        // -1, which leaves written alone, and the read below makes room for the next try.
        const ssize_t n = write(device.master(), sent.data() + written, sent.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        const std::uint32_t read = port.ReadPort(port.Buffer());
        EXPECT_LE(read, kTransferBufferSize);
        received += BytesOf(port.Buffer(), read);
        return received.size() == sent.size();
    }));
    EXPECT_EQ(received, sent);
}

TEST_F(PortTest, AWriteToADeviceThatStopsReadingEndsWithWhatItAccepted) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    for (std::size_t i = 0; i < kTransferBufferSize; ++i)
        port.Buffer()[i] = static_cast<std::uint8_t>(i % 253);
    std::string expected;
    // Starts as a full write so that the loop is entered. It ends with the first write that falls
    // short, or after 50 if none does.
    std::uint32_t accepted = kTransferBufferSize;
    for (int i = 0; i < 50 && accepted == kTransferBufferSize; ++i) {
        accepted = port.WritePort(port.Buffer(), kTransferBufferSize);
        // Just the accepted part is added, so the device must show exactly the bytes that
        // WritePort said it sent.
        expected += BytesOf(port.Buffer(), accepted);
    }
    EXPECT_LT(accepted, kTransferBufferSize);
    // A line that takes nothing is not a lost device; the two states are kept apart.
    EXPECT_FALSE(port.DeviceLost());
    EXPECT_EQ(device.ReadAvailable(500), expected);
}

TEST_F(PortTest, AfterAWriteRanOutOfTimeWritesWaitAgainOnlyOnceTheLineMoves) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    for (std::size_t i = 0; i < kTransferBufferSize; ++i)
        port.Buffer()[i] = static_cast<std::uint8_t>(i % 251);
    std::string expected;
    std::uint32_t accepted = kTransferBufferSize;
    EXPECT_FALSE(port.WriteStalled());
    for (int i = 0; i < 50 && accepted == kTransferBufferSize; ++i) {
        accepted = port.WritePort(port.Buffer(), kTransferBufferSize);
        expected += BytesOf(port.Buffer(), accepted);
    }
    ASSERT_LT(accepted, kTransferBufferSize);
    EXPECT_TRUE(port.WriteStalled());
    for (int i = 0; i < 3; ++i) {
        // While the line stays full a write takes nothing, and trying must not clear the stalled
        // state either.
        EXPECT_EQ(port.WritePort(port.Buffer(), 10), 0u);
        EXPECT_TRUE(port.WriteStalled());
    }
    // The device reads again: the next write waits and goes out whole.
    EXPECT_EQ(device.ReadAvailable(500), expected);
    // The state is already over before another write is made: reading at the device was enough to
    // make room.
    EXPECT_FALSE(port.WriteStalled());
    ExpectBothWays(port, "moving", "again");
    EXPECT_FALSE(port.DeviceLost());
}

TEST_F(PortTest, AStalledLineClosesAndOpensAgainAsNew) {
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    // The device never reads, so the line fills up and the first short write ends the loop.
    while (port.WritePort(port.Buffer(), kTransferBufferSize) == kTransferBufferSize) {
    }
    ASSERT_TRUE(port.WriteStalled());
    const long descriptors = OpenDescriptorCount();
    port.ClosePort();
    EXPECT_FALSE(port.WriteStalled());
    // The count was taken with the port open, so the close must bring it down by one.
    EXPECT_EQ(OpenDescriptorCount(), descriptors - 1);
    ASSERT_TRUE(port.OpenPort("COM1", 115200, 8));
    EXPECT_FALSE(port.WriteStalled());
}

// A lost device stays told through opens that fail, such as those of reconnecting while it is
// still gone, until one succeeds.
TEST_F(PortTest, ALossIsToldUntilAnOpenSucceeds) {
    {
        PtyDevice unplugged;
        ASSERT_TRUE(port.OpenPort(unplugged.path(), 9600, 8));
        unplugged.Hangup();
        // A lost device gives 0 just as a quiet line does; DeviceLost is what tells them apart.
        EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
        port.ClosePort();
    }
    ASSERT_TRUE(port.DeviceLost());
    EXPECT_FALSE(port.OpenPort("COM29", 9600, 8));
    EXPECT_TRUE(port.DeviceLost());
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    EXPECT_FALSE(port.DeviceLost());
}

TEST_F(PortTest, AVanishedDeviceIsReportedByEachOperation) {
    const struct {
        const char* operation;
        std::function<std::uint32_t(SerialPort&)> call;
    } operations[] = {
        {"ReadPort", [](SerialPort& p) { return p.ReadPort(p.Buffer()); }},
        {"WritePort", [](SerialPort& p) { return p.WritePort(p.Buffer(), 10); }},
        {"InputQueueCount", [](SerialPort& p) { return p.InputQueueCount(); }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.operation);
        const long descriptors = OpenDescriptorCount();
        {
            // Each operation gets a device of its own, because a hung-up pty cannot be used again.
            PtyDevice unplugged;
            ASSERT_TRUE(port.OpenPort(unplugged.path(), 9600, 8));
            const std::string lockFile = serial::LockFilePath(unplugged.path());
            unplugged.Hangup();
            EXPECT_EQ(op.call(port), 0u);
            EXPECT_TRUE(port.DeviceLost());
            // Noticing the loss does not close the port: the caller still has to, and the loss
            // stays told after that close.
            EXPECT_TRUE(port.IsOpen());
            EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
            port.ClosePort();
            EXPECT_TRUE(port.DeviceLost());
            // The hung-up pty's number is free at once, and another process's lock file may
            // take the name: only ours must be gone.
            EXPECT_NE(testbed::ReadFileBytes(lockFile), LockText(getpid()));
        }
        // Counted after the block, when the lost device's own descriptors are gone as well.
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
        EXPECT_FALSE(port.DeviceLost());
        port.ClosePort();
    }
}

TEST_F(PortTest, AnOpenWhileOpenFailsAndKeepsTheFirstPort) {
    ASSERT_TRUE(port.OpenPort("COM1", 9600, 8));
    PtyDevice second;
    EXPECT_FALSE(port.OpenPort(second.path(), 9600, 8));
    // The refused open must leave no lock file for the second device, which would make it look
    // held.
    EXPECT_FALSE(Exists(serial::LockFilePath(second.path())));
    ExpectBothWays(port, "first", "port");
}

TEST(SerialPortClosed, TouchesNothingWhileNoPortIsOpen) {
    SerialPort port;
    // The fill shows whether the calls below write to the buffer; at the end all its bytes must
    // still be 5A.
    port.Buffer().fill(0x5A);
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
    EXPECT_EQ(port.WritePort(port.Buffer(), 10), 0u);
    EXPECT_EQ(port.InputQueueCount(), 0u);
    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.DeviceLost());
    EXPECT_EQ(std::count(port.Buffer().begin(), port.Buffer().end(), 0x5A), kTransferBufferSize);
}

TEST(KernelConsole, TheConsoleLineIsInUseAndIsNotOpened) {
    std::string console;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty")) {
        // In sysfs this file starts with Y for a line the kernel uses as its console. With several
        // of them, the last one listed is tested.
        if (testbed::ReadFileBytes((entry.path() / "console").string()).starts_with("Y")) {
            console = "/dev/" + entry.path().filename().string();
        }
    }
    if (console.empty()) GTEST_SKIP() << "no serial line is the kernel console here";
    SerialPort port;
    EXPECT_EQ(port.ProbeName(console), ProbeResult::PortInUse);
    EXPECT_FALSE(port.OpenPort(console, 9600, 8));
}

bool OnPath(const std::string& program) {
    // An unset PATH is read as empty, since a string cannot be made from the null pointer that
    // getenv returns; no directory is then searched.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A program run on a terminal of its own, as a user starts it.
class PeerProgram {
  public:
    PeerProgram(const std::vector<std::string>& argv, const fs::path& home) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(terminal_);
        unlockpt(terminal_);
        char name[64];
        ptsname_r(terminal_, name, sizeof name);
        // Drain relies on this: with nothing to read, its read must fail at once and end the loop.
        fcntl(terminal_, F_SETFL, O_NONBLOCK);
        pid_ = fork();
        if (pid_ == 0) {
            // setsid must come before the open: a session leader without a terminal gets the first
            // one it opens without O_NOCTTY as its controlling terminal.
            setsid();
            const int tty = open(name, O_RDWR);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(tty, 2);
            // Closes what was inherited from the test, such as its descriptors on the device, so
            // the peer holds the port through its own open alone. The terminal stays on 0, 1 and
            // 2.
            close_range(3, ~0U, 0);
            // The peer looks for its settings in the scratch directory, so a user's own
            // configuration cannot change the test.
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            setenv("TERM", "xterm", 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp fails; the child must not go on to run the tests a second
            // time.
            _exit(127);
        }
    }
    ~PeerProgram() {
        Stop();
        close(terminal_);
    }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    pid_t pid() const { return pid_; }

    // Reads what the program shows, so that it never blocks on a full terminal.
    void Drain() const {
        char shown[4096];
        while (read(terminal_, shown, sizeof shown) > 0) {
        }
    }

    void Stop() {
        // Makes a second call harmless, as when the destructor follows an explicit Stop. It also
        // keeps -1 away from kill, where it would mean every process that may be signalled.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const bool ended = Eventually([&] {
            // The peer may still write while it ends, and on a full terminal it would block and
            // not react to the signal in time.
            Drain();
            return waitpid(pid_, nullptr, WNOHANG) == pid_;
        });
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

  private:
    int terminal_ = -1;
    pid_t pid_ = -1;
};

// The parameter is the peer's command line without the device, which the test puts at the end.
class PeerProgramTest : public PortTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(PeerProgramTest, APortThatThePeerHoldsIsInUseUntilItEnds) {
    std::vector<std::string> argv = GetParam();
    if (!OnPath(argv.front())) GTEST_SKIP() << argv.front() << " is not installed";
    // The path has to come last: for minicom it is the value of -D.
    argv.push_back(device.path());
    PeerProgram peer(argv, config.root());

    ASSERT_TRUE(Eventually([&] {
        // The peer needs time to start and take the port, so the probe is repeated, with the
        // peer's output read before each try.
        peer.Drain();
        return port.ProbePort(1) == ProbeResult::PortInUse;
    }));
    EXPECT_FALSE(port.OpenPort("COM1", 9600, 8));
    const serial::OpenFailure& why = port.LastOpenFailure();
    EXPECT_EQ(why.cause, OpenFailureCause::HeldByAnother);
    ASSERT_TRUE(why.holder.has_value());
    EXPECT_EQ(why.holder->pid, peer.pid());
    EXPECT_EQ(why.holder->program, GetParam().front());

    // Kept because Stop sets the peer's pid to -1.
    const pid_t holder = peer.pid();
    peer.Stop();
    // A peer ended by a signal may leave its lock file behind. It is removed only if it still
    // holds that peer's pid, so the probe below tests the line and not the leftover.
    if (serial::ParseLockPid(testbed::ReadFileBytes(LockFile())) == holder)
        unlink(LockFile().c_str());
    EXPECT_EQ(port.ProbePort(1), ProbeResult::PortFree);
    EXPECT_TRUE(port.OpenPort("COM1", 9600, 8));
}

// The program's name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Peers, PeerProgramTest,
                         ::testing::Values(std::vector<std::string>{"picocom", "-q"},
                                           std::vector<std::string>{"tio"},
                                           std::vector<std::string>{"minicom", "-D"}),
                         [](const auto& info) { return info.param.front(); });

}  // namespace
