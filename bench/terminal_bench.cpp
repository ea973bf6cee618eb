// The terminal's speed and memory figures, measured on the real window with its event loop
// running and its port open on a pseudo-terminal: on the offscreen platform unless
// QT_QPA_PLATFORM names another. A thread of this program plays the device, so that the
// window's thread does only what the terminal does. The "ser2net" part times the replies
// again with the window on rfc2217:// to a real ser2net, whose device this program plays.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Tz483_uart.h"
#include "serial/serial_port.h"
#include "terminal/receive_poller.h"
#include "terminal/traffic_log.h"
#include "tests/support/scratch_config.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/window_shown.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds(int who) {
    rusage use{};
    getrusage(who, &use);
    const auto secondsOf = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secondsOf(use.ru_utime) + secondsOf(use.ru_stime);
}

// A "Vm...:" figure of /proc/self/status, in MB.
double StatusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
        }
    }
    return 0;
}

// Nearest rank.
double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return NAN;
    std::sort(samples.begin(), samples.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

std::string Format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The device's end of a pseudo-terminal, its own or one that ser2net serves. It keeps a tally
// of what the terminal sent; one thread at a time uses it.
class Device {
  public:
    Device() : owned_(std::make_unique<testbed::PtyDevice>()), pty_(*owned_) {}
    explicit Device(const testbed::PtyDevice& pty) : pty_(pty) {}

    const std::string& path() const { return pty_.path(); }

    // Waits up to `wait` for the terminal's bytes and takes all that came.
    std::size_t Receive(Ms wait) {
        pollfd line{pty_.master(), POLLIN, 0};
        if (poll(&line, 1, static_cast<int>(wait.count())) <= 0) return 0;
        return TakeInput();
    }

    // Writes every byte; while the line is full it keeps taking the terminal's bytes, so that
    // neither side waits for the other. False when `stop` is set first.
    bool Send(std::span<const std::uint8_t> bytes, const std::atomic<bool>& stop) {
        while (!bytes.empty()) {
            if (stop) return false;
            bytes = bytes.subspan(Offer(bytes));
            if (bytes.empty()) break;
            pollfd line{pty_.master(), POLLIN | POLLOUT, 0};
            if (poll(&line, 1, 10) > 0 && (line.revents & POLLIN)) TakeInput();
        }
        return true;
    }

    // Writes what the line takes at once, as a device without flow control does, and gives
    // its count; never waits.
    std::size_t Offer(std::span<const std::uint8_t> bytes) {
        const ssize_t n = write(pty_.master(), bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    void ResetTally() {
        received_ = 0;
        firstReceipt_.reset();
    }
    std::uint64_t received() const { return received_; }
    std::optional<Clock::time_point> firstReceipt() const { return firstReceipt_; }
    Clock::time_point lastReceipt() const { return lastReceipt_; }

  private:
    std::size_t TakeInput() {
        std::size_t taken = 0;
        ssize_t n;
        while ((n = read(pty_.master(), input_.data(), input_.size())) > 0) {
            taken += static_cast<std::size_t>(n);
        }
        if (taken != 0) {
            lastReceipt_ = Clock::now();
            if (!firstReceipt_) firstReceipt_ = lastReceipt_;
            received_ += taken;
        }
        return taken;
    }

    std::unique_ptr<testbed::PtyDevice> owned_;
    const testbed::PtyDevice& pty_;
    std::array<std::uint8_t, 65536> input_{};
    std::uint64_t received_ = 0;
    std::optional<Clock::time_point> firstReceipt_;
    Clock::time_point lastReceipt_{};
};

// Runs `job` on a thread while the window's event loop runs, until the job returns.
void WhileDeviceRuns(const std::function<void()>& job) {
    QEventLoop loop;
    std::thread device([&] {
        job();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    device.join();
}

// Runs the event loop for a while, or until `done` holds after a poll tick.
void RunFor(TForm1& form, Ms most, const std::function<bool()>& done = nullptr) {
    QEventLoop loop;
    // A coarse timer, QTimer's choice for long waits, may end up to 5 % early.
    QTimer::singleShot(most, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QMetaObject::Connection check;
    if (done) {
        // Connected after the window's own handler, so it sees the tick's result.
        check = QObject::connect(form.Timer1, &widgets::Timer::tick, &loop, [&] {
            if (done()) loop.quit();
        });
    }
    loop.exec();
    QObject::disconnect(check);
}

struct SlotSetting {
    widgets::EditBox* text;
    widgets::EditBox* interval;
    widgets::ComboBox* mode;
};

SlotSetting Slot(TForm1& form, int n) {
    switch (n) {
        case 1:
            return {form.Edit_send1buff, form.Edit_send1, form.ComboBox_send1};
        case 2:
            return {form.Edit_send2buff, form.Edit_send2, form.ComboBox_send2};
        case 3:
            return {form.Edit_send3buff, form.Edit_send3, form.ComboBox_send3};
        default:
            return {form.Edit_send4buff, form.Edit_send4, form.ComboBox_send4};
    }
}

// As the user does it: the text, the interval, then the choice in the mode box.
void SetSlot(TForm1& form, int n, const QString& text, int intervalMs, int mode) {
    const SlotSetting slot = Slot(form, n);
    slot.text->setText(text);
    slot.interval->setText(QString::number(intervalMs));
    emit slot.mode->activated(mode);
}

void AllSlotsManual(TForm1& form) {
    for (int n = 1; n <= 4; ++n) emit Slot(form, n).mode->activated(0);
}

struct Row {
    std::string figure;
    std::string value;
    std::string goal;
    std::string verdict;  // "met", "missed", or "-" where there is no goal
};

std::string Verdict(bool met) { return met ? "met" : "missed"; }

void PrintTable(const std::vector<Row>& rows, bool tabs) {
    const Row header{"figure", "value", "goal", "met/missed"};
    std::array<std::size_t, 3> width{};
    for (const Row& row : rows) {
        width[0] = std::max({width[0], row.figure.size(), header.figure.size()});
        width[1] = std::max({width[1], row.value.size(), header.value.size()});
        width[2] = std::max({width[2], row.goal.size(), header.goal.size()});
    }
    const auto print = [&](const Row& row) {
        if (tabs) {
            std::printf("%s\t%s\t%s\t%s\n", row.figure.c_str(), row.value.c_str(), row.goal.c_str(),
                        row.verdict.c_str());
        } else {
            std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(width[0]), row.figure.c_str(),
                        static_cast<int>(width[1]), row.value.c_str(), static_cast<int>(width[2]),
                        row.goal.c_str(), row.verdict.c_str());
        }
    };
    print(header);
    for (const Row& row : rows) print(row);
    std::fflush(stdout);
}

struct Options {
    int replyFrames = 300;
    int timedSeconds = 10;
    std::vector<int> rates{100, 200, 300, 400};  // kB/s
    int streamSeconds = 5;
    int idleSeconds = 5;
    std::optional<int> soakSeconds;
    std::string only;  // comma separated parts; empty for all
    bool tabs = false;

    bool Names(const std::string& part) const {
        return ("," + only + ",").find("," + part + ",") != std::string::npos;
    }
    // Every part but ser2net runs when --only is not given.
    bool Runs(const std::string& part) const { return only.empty() || Names(part); }
};

constexpr char kUsage[] =
    "Usage: terminal_bench [OPTIONS]\n"
    "  --frames N          reply frames to time (default 300)\n"
    "  --timed SECONDS     length of the timed-send run (default 10)\n"
    "  --rates LIST        receive rates in kB/s, comma separated (default 100,200,300,400)\n"
    "  --stream SECONDS    length of each receive run (default 5)\n"
    "  --idle SECONDS      length of the idle run (default 5)\n"
    "  --only LIST         only these parts: latency,timed,idle,receive,ser2net\n"
    "                      (ser2net, the replies through a ser2net on this host, runs only\n"
    "                      when named)\n"
    "  --soak [SECONDS]    only the soak run (default 600 s)\n"
    "  --tsv               print the table with tabs between the columns\n";

Options ParseOptions(int argc, char** argv) {
    Options options;
    const auto number = [&](int& i) {
        if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a value");
        const int value = std::atoi(argv[++i]);
        if (value <= 0) throw std::invalid_argument(std::string(argv[i]) + " is not a count");
        return value;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames") {
            options.replyFrames = number(i);
        } else if (arg == "--timed") {
            options.timedSeconds = number(i);
        } else if (arg == "--stream") {
            options.streamSeconds = number(i);
        } else if (arg == "--idle") {
            options.idleSeconds = number(i);
        } else if (arg == "--soak") {
            const bool given = i + 1 < argc && argv[i + 1][0] != '-';
            options.soakSeconds = given ? number(i) : 600;
        } else if (arg == "--rates") {
            if (i + 1 >= argc) throw std::invalid_argument("--rates needs a list");
            options.rates.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long rate = std::strtol(p, &end, 10);
                if (end == p || rate <= 0) throw std::invalid_argument("bad --rates list");
                options.rates.push_back(static_cast<int>(rate));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (arg == "--only") {
            if (i + 1 >= argc) throw std::invalid_argument("--only needs a list");
            options.only = argv[++i];
            std::stringstream parts(options.only);
            for (std::string part; std::getline(parts, part, ',');) {
                if (part != "latency" && part != "timed" && part != "idle" && part != "receive" &&
                    part != "ser2net") {
                    throw std::invalid_argument(
                        "--only takes latency, timed, idle, receive, ser2net");
                }
            }
        } else if (arg == "--tsv") {
            options.tabs = true;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return options;
}

struct ReplyTimes {
    std::vector<double> ms;
    int misses = 0;

    double p99() const { return Percentile(ms, 99); }
    std::string Counts() const {
        return std::to_string(ms.size()) + " frames, " + std::to_string(misses) + " missed";
    }
};

// The device writes a frame at a random phase of the poll timer and times the reply.
ReplyTimes TimeReplies(TForm1& form, Device& device, int frames) {
    SetSlot(form, 2, QStringLiteral("06"), 0, 2);
    ReplyTimes times;
    WhileDeviceRuns([&] {
        const std::array<std::uint8_t, 8> frame{1, 2, 3, 4, 5, 6, 7, 8};
        const std::atomic<bool> never{false};
        std::mt19937 random(483);
        std::uniform_int_distribution<int> phaseUs(0, 9999);
        for (int i = 0; i < frames; ++i) {
            // Quiet for longer than a frame end, so that each frame starts a new one.
            while (device.Receive(Ms(40)) != 0) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
            device.Send(frame, never);
            const Clock::time_point written = Clock::now();
            if (device.Receive(Ms(2000)) != 0) {
                times.ms.push_back(Millis(Clock::now() - written));
            } else {
                ++times.misses;
            }
        }
    });
    AllSlotsManual(form);
    return times;
}

std::vector<Row> ReplyLatency(const ReplyTimes& times) {
    return {
        {"reply latency, median (" + times.Counts() + ")",
         Format("%.2f ms", Percentile(times.ms, 50)), "floor 20-30 ms", "-"},
        {"reply latency, p99", Format("%.2f ms", times.p99()), "<= 32 ms",
         Verdict(times.misses == 0 && times.p99() <= 32)},
    };
}

// The same replies with the window on rfc2217:// to ser2net, whose device this thread plays;
// the goal is the local p99 of this run plus 5 ms.
std::vector<Row> ReplyLatencyThroughSer2net(TForm1& form, int frames,
                                            std::optional<double> localP99) {
    test_support::Ser2netServer server;
    Device device(server.device());
    form.ComboBox1->setText(QString::fromStdString(server.Rfc2217Name()));
    form.Button1Click();
    RunFor(form, Ms(10'000), [&] { return !form.panel().opening(); });
    if (!form.port().IsOpen()) {
        throw std::runtime_error("the terminal could not open " + server.Rfc2217Name() + ": " +
                                 form.Label6->toolTip().toStdString());
    }
    const ReplyTimes times = TimeReplies(form, device, frames);
    form.Button7Click();
    const double p99 = times.p99();
    return {
        {"reply latency through ser2net, median (" + times.Counts() + ")",
         Format("%.2f ms", Percentile(times.ms, 50)), "-", "-"},
        {"reply latency through ser2net, p99", Format("%.2f ms", p99),
         localP99 ? Format("<= %.2f ms (local p99 + 5)", *localP99 + 5) : "-",
         localP99 ? Verdict(times.misses == 0 && p99 <= *localP99 + 5) : "-"},
    };
}

// Slot 2 sends one byte every 20 ms; the device times the arrivals.
std::vector<Row> TimedSend(TForm1& form, Device& device, int seconds) {
    constexpr int kIntervalMs = 20;
    std::atomic<bool> stop{false};
    device.ResetTally();
    QTimer::singleShot(Ms(seconds * 1000), Qt::PreciseTimer, &form, [&] {
        AllSlotsManual(form);
        QTimer::singleShot(Ms(300), &form, [&] { stop = true; });
    });
    SetSlot(form, 2, QStringLiteral("5A"), kIntervalMs, 1);
    WhileDeviceRuns([&] {
        while (!stop) device.Receive(Ms(50));
    });
    const std::uint64_t sends = device.received();
    const double span =
        device.firstReceipt() ? Seconds(device.lastReceipt() - *device.firstReceipt()) : 0;
    const double rate = sends > 1 && span > 0 ? static_cast<double>(sends - 1) / span : 0;
    const double asked = 1000.0 / kIntervalMs;
    const double error = (rate - asked) / asked * 100;
    return {
        {"timed send 20 ms, " + std::to_string(sends) + " sends in " + std::to_string(seconds) +
             " s",
         Format("%.2f /s", rate), "50 /s", "-"},
        {"timed send error", Format("%+.2f %%", error), "within 1 %",
         Verdict(std::abs(error) <= 1)},
    };
}

std::vector<std::uint8_t> CountingPattern(std::uint64_t from, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

struct Streamed {
    std::uint64_t sent = 0;     // taken by the line
    std::uint64_t refused = 0;  // not taken at once, and so lost
    double seconds = 0;         // from the first byte due to the last
    double deviceCpu = 0;
};

// Offers `total` bytes (or until `stop`) at `rate` bytes per second, paced every millisecond,
// taking the terminal's bytes in between. It never waits for the line: a terminal that falls
// behind makes the line refuse bytes, which are counted, not sent again.
Streamed Stream(Device& device, double rate, std::uint64_t total, const std::atomic<bool>& stop) {
    const double cpuBefore = CpuSeconds(RUSAGE_THREAD);
    const Clock::time_point start = Clock::now();
    Streamed streamed;
    std::uint64_t offered = 0;
    while (offered < total && !stop) {
        const auto due = std::min<std::uint64_t>(
            total, static_cast<std::uint64_t>(Seconds(Clock::now() - start) * rate));
        if (due > offered) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(due - offered, 65536));
            const std::size_t taken = device.Offer(CountingPattern(offered, n));
            streamed.sent += taken;
            streamed.refused += n - taken;
            offered += n;
        } else {
            device.Receive(Ms(1));
        }
    }
    streamed.seconds = Seconds(Clock::now() - start);
    streamed.deviceCpu = CpuSeconds(RUSAGE_THREAD) - cpuBefore;
    return streamed;
}

struct ReceiveRun {
    int rateKBps;
    std::uint64_t lost;
    std::uint64_t refused;
    double streamSeconds;
    double achievedKBps;
    double cpuPerMB;
    bool absorbed;
};

// The bytes the terminal has read from the port: those counted in frames and those of the
// frame it is gathering.
std::uint64_t BytesTaken(TForm1& form) {
    return form.counters().rxBytes() + form.poller().frameLength();
}

ReceiveRun ReceiveAt(TForm1& form, Device& device, int rateKBps, int seconds) {
    const double rate = rateKBps * 1000.0;
    const auto total = static_cast<std::uint64_t>(rate * seconds);
    const std::uint64_t countedBefore = form.counters().rxBytes();
    const std::uint64_t takenBefore = BytesTaken(form);
    std::atomic<bool> stop{false};
    Streamed streamed;
    std::optional<Clock::time_point> allTaken;

    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    std::thread player([&] { streamed = Stream(device, rate, total, stop); });
    RunFor(form, Ms(seconds * 3000 + 2000), [&] {
        if (BytesTaken(form) - takenBefore < total) return false;
        allTaken = Clock::now();
        return true;
    });
    stop = true;
    player.join();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore - streamed.deviceCpu;
    // The last frame ends two polls later; anything beyond that would be bytes made up.
    RunFor(form, Ms(100));

    ReceiveRun run{rateKBps, 0, streamed.refused, streamed.seconds, 0, 0, false};
    const std::uint64_t counted = form.counters().rxBytes() - countedBefore;
    run.lost = streamed.sent > counted ? streamed.sent - counted : 0;
    const double elapsed = allTaken ? Seconds(*allTaken - start) : Seconds(Clock::now() - start);
    run.achievedKBps = static_cast<double>(counted) / elapsed / 1000;
    run.cpuPerMB = cpu / (static_cast<double>(counted) / 1e6);
    // The stream itself must have kept its pace: a writer held up offers less per second.
    const bool streamOnTime = std::abs(streamed.seconds - seconds) <= 0.02 * seconds;
    run.absorbed = allTaken && counted == total && streamed.sent == total &&
                   streamed.refused == 0 && streamOnTime &&
                   std::abs(run.achievedKBps - rateKBps) <= 0.02 * rateKBps;
    return run;
}

std::vector<Row> Receive(TForm1& form, Device& device, const Options& options) {
    std::vector<Row> rows;
    int highest = 0;
    for (const int rate : options.rates) {
        const ReceiveRun run = ReceiveAt(form, device, rate, options.streamSeconds);
        if (run.absorbed) highest = std::max(highest, rate);
        const std::string at = "receive " + std::to_string(rate) + " kB/s";
        rows.push_back(
            {at + ": achieved, refused by the line, lost, stream time",
             Format("%.1f kB/s, ", run.achievedKBps) + std::to_string(run.refused) + " refused, " +
                 std::to_string(run.lost) + " lost, " + Format("%.2f s", run.streamSeconds),
             "rate and stream time within 2 %, none refused or lost", Verdict(run.absorbed)});
        rows.push_back({at + ": CPU", Format("%.3f s/MB", run.cpuPerMB), "-", "-"});
    }
    rows.push_back({"highest receive rate absorbed", std::to_string(highest) + " kB/s",
                    ">= 300 kB/s", Verdict(highest >= 300)});
    return rows;
}

Row IdleCpu(TForm1& form, int seconds) {
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    RunFor(form, Ms(seconds * 1000));
    const double percent =
        (CpuSeconds(RUSAGE_SELF) - cpuBefore) / Seconds(Clock::now() - start) * 100;
    return {"idle CPU, port open (" + std::to_string(seconds) + " s)",
            Format("%.2f %% of a core", percent), "< 1 %", Verdict(percent < 1)};
}

Row PeakMemory(const std::string& figure = "peak memory (VmHWM)") {
    const double peak = StatusMegabytes("VmHWM");
    return {figure, Format("%.1f MB", peak), "< 60 MB", Verdict(peak < 60)};
}

// Streams at 100 kB/s while slots 2 and 3 send every 10 ms and slot 1 answers every frame.
std::vector<Row> Soak(TForm1& form, Device& device, int seconds) {
    constexpr int kRate = 100'000;
    const int firstMinute = std::min(60, seconds / 2);
    std::atomic<bool> stopStream{false};
    std::atomic<bool> stopDevice{false};
    std::atomic<bool> streamEnded{false};
    Streamed streamed;
    device.ResetTally();
    const std::uint64_t rxBefore = form.counters().rxBytes();
    const std::uint64_t txBefore = form.counters().txBytes();

    SetSlot(form, 1, QStringLiteral("06"), 0, 2);
    SetSlot(form, 2, QStringLiteral("11 22 33 44"), 10, 1);
    SetSlot(form, 3, QStringLiteral("55 66"), 10, 1);
    std::thread player([&] {
        streamed = Stream(device, kRate, UINT64_MAX, stopStream);
        streamEnded = true;
        while (!stopDevice) device.Receive(Ms(10));
    });

    const auto progress = [&](qint64 ms) {
        std::fprintf(stderr, "soak %4lld s: RSS %.1f MB, received %llu, sent %llu, %d lines\n",
                     ms / 1000, StatusMegabytes("VmRSS"),
                     static_cast<unsigned long long>(form.counters().rxBytes() - rxBefore),
                     static_cast<unsigned long long>(form.counters().txBytes() - txBefore),
                     form.Memo->ShownLineCount());
    };
    QElapsedTimer clock;
    clock.start();
    RunFor(form, Ms(firstMinute * 1000));
    const double rssAfterFirstMinute = StatusMegabytes("VmRSS");
    progress(clock.elapsed());
    while (clock.elapsed() < seconds * 1000LL) {
        RunFor(form, Ms(std::min<qint64>(60'000, seconds * 1000LL - clock.elapsed())));
        progress(clock.elapsed());
    }
    const double rssAtEnd = StatusMegabytes("VmRSS");

    // Sends stop first, then the stream; the terminal then takes in what is still on the line.
    AllSlotsManual(form);
    stopStream = true;
    RunFor(form, Ms(5000), [&] { return streamEnded.load(); });
    RunFor(form, Ms(5000), [&] { return form.counters().rxBytes() - rxBefore >= streamed.sent; });
    RunFor(form, Ms(300));
    stopDevice = true;
    player.join();

    const std::uint64_t rx = form.counters().rxBytes() - rxBefore;
    const std::uint64_t tx = form.counters().txBytes() - txBefore;
    const int lines = form.Memo->ShownLineCount();
    const double growth = (rssAtEnd - rssAfterFirstMinute) / rssAfterFirstMinute * 100;
    const auto count = [](std::uint64_t n) { return std::to_string(n); };
    return {
        {"soak: length", std::to_string(seconds) + " s", "-", "-"},
        {"soak: device sent / terminal received", count(streamed.sent) + " / " + count(rx), "equal",
         Verdict(streamed.sent == rx)},
        {"soak: refused by the line", count(streamed.refused), "0", Verdict(streamed.refused == 0)},
        {"soak: terminal sent / device received", count(tx) + " / " + count(device.received()),
         "equal", Verdict(tx == device.received())},
        {"soak: log shown lines at the end", std::to_string(lines), "<= 100",
         Verdict(lines <= 100)},
        {"soak: RSS after " + std::to_string(firstMinute) + " s / at the end",
         Format("%.1f MB / ", rssAfterFirstMinute) + Format("%.1f MB", rssAtEnd), "-", "-"},
        {"soak: RSS change", Format("%+.2f %%", growth), "within 5 %",
         Verdict(std::abs(growth) <= 5)},
        PeakMemory("soak: peak memory (VmHWM)"),
    };
}

int Run(const Options& options) {
    // A private XDG_CONFIG_HOME, so that the bench reads and writes no settings of the user's.
    testbed::ScratchConfig home;
    Device device;
    home.LinkPort(3, device.path());

    TForm1 form;
    testbed::ShowActivated(form);
    form.ComboBox1->setText(QStringLiteral("COM3"));
    form.Button1Click();
    if (!form.port().IsOpen()) {
        std::fprintf(stderr, "terminal_bench: the terminal could not open %s\n",
                     device.path().c_str());
        return 1;
    }

    std::vector<Row> rows;
    const auto add = [&rows](const std::vector<Row>& more) {
        rows.insert(rows.end(), more.begin(), more.end());
    };
    if (options.soakSeconds) {
        add(Soak(form, device, *options.soakSeconds));
    } else {
        std::optional<double> localP99;
        if (options.Runs("latency")) {
            const ReplyTimes times = TimeReplies(form, device, options.replyFrames);
            localP99 = times.p99();
            add(ReplyLatency(times));
        }
        if (options.Runs("timed")) add(TimedSend(form, device, options.timedSeconds));
        if (options.Runs("idle")) rows.push_back(IdleCpu(form, options.idleSeconds));
        if (options.Runs("receive")) add(Receive(form, device, options));
        // Last: it leaves the local line closed.
        if (options.Names("ser2net")) {
            form.Button7Click();
            add(ReplyLatencyThroughSer2net(form, options.replyFrames, localP99));
        }
        rows.push_back(PeakMemory());
    }
    PrintTable(rows, options.tabs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "terminal_bench: %s\n", error.what());
        return 2;
    }
}
