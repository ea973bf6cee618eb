// The window against a device that reads nothing, with slot 1 sending every 5 ms: how long the
// receive poller goes without a tick, and whether the device's bytes still arrive. Several
// runs, each with a fresh window and line; the figures are their medians.

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/Tz483_uart.h"
#include "serial/serial_port.h"
#include "terminal/traffic_log.h"
#include "tests/support/scratch_config.h"
#include "tests/support/window_shown.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr int kSendIntervalMs = 5;
// The device sends a frame of two bytes this often, and reads nothing.
constexpr Ms kDeviceFrameEvery{100};
constexpr double kGoalSeconds = 1.1;

// The device thread alone adds to bytesSent while a run is going; the window's thread fills in the
// rest and hands the figures out once that thread has been joined.
struct RunFigures {
    double longestPollGap = 0;  // seconds
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t sends = 0;
};

// The window is declared after the scratch configuration and the device, so it is destroyed before
// them. A port that does not open ends the whole program with status 1, as a median over the
// remaining runs would mean little.
RunFigures RunOnce(int seconds) {
    testbed::ScratchConfig home;
    // The device end is never read: the line fills and stays full.
    testbed::PtyDevice device;
    home.LinkPort(3, device.path());
    TForm1 form;
    testbed::ShowActivated(form);
    form.ComboBox1->setText(QStringLiteral("COM3"));
    form.ComboBox2->setText(QStringLiteral("115200"));
    form.Button1Click();
    if (!form.port().IsOpen()) {
        std::fprintf(stderr, "stalled_line_bench: could not open %s\n", device.path().c_str());
        std::exit(1);
    }

    RunFigures figures;
    Clock::time_point lastTick = Clock::now();
    QObject::connect(form.Timer1, &widgets::Timer::tick, &form, [&] {
        const Clock::time_point now = Clock::now();
        // A gap is counted when the tick that ends it arrives: ticks at 0, 10 and 510 ms leave 0.5
        // here.
        figures.longestPollGap =
            std::max(figures.longestPollGap, std::chrono::duration<double>(now - lastTick).count());
        lastTick = now;
    });

    std::atomic<bool> stop{false};
    std::thread frames([&] {
        while (!stop) {
            const char frame[] = {'\x5A', '\xA5'};
            // Only a frame the line takes whole is counted, so one that it refuses does not show
            // up later as lost.
            if (write(device.master(), frame, sizeof frame) == sizeof frame) {
                figures.bytesSent += sizeof frame;
            }
            std::this_thread::sleep_for(kDeviceFrameEvery);
        }
    });

    // The longest text a slot takes, 33 bytes: the line fills within the first seconds.
    QStringList pairs;
    // Two hexadecimal digits each, padded with a zero: 00, 01 and so on up to 20, which is 32.
    for (int i = 0; i < 33; ++i) pairs << QStringLiteral("%1").arg(i, 2, 16, QChar(u'0'));
    form.Edit_send1buff->setText(pairs.join(u' ').toUpper());
    form.Edit_send1->setText(QString::number(kSendIntervalMs));
    // The text and the interval must stand in their boxes before this choice starts the timed
    // sends; index 0 stops them again below.
    emit form.ComboBox_send1->activated(1);
    // No event loop has run during the setup above, so without this the first tick would count the
    // setup as a gap.
    lastTick = Clock::now();
    QEventLoop loop;
    // A coarse timer may be off by 5 %, which is 1.5 s in a run of 30 s.
    QTimer::singleShot(Ms(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    emit form.ComboBox_send1->activated(0);
    stop = true;
    // bytesSent is a plain integer, so it may be read only after this join. The join can take one
    // frame period, and the window does not tick meanwhile.
    frames.join();
    // The last frame gets the two empty polls that end it.
    QTimer::singleShot(Ms(100), &loop, &QEventLoop::quit);
    loop.exec();
    // The window is new in each run, so its counters started at zero and need no earlier value
    // taken off.
    figures.bytesReceived = form.counters().rxBytes();
    figures.sends = form.counters().txSends();
    form.Button7Click();
    return figures;
}

// Sorts its own copy. An even count gives the upper of the two middle values: of four, the one at
// index 2. The list must not be empty, which main ensures by refusing a run count below 1.
template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to come before the application object, which picks its platform when it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int seconds = 30;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        // atoi gives 0 for text that is not a number, so that ends in the usage message too.
        if (value <= 0 || (option != "--seconds" && option != "--runs")) {
            std::fprintf(stderr, "Usage: stalled_line_bench [--seconds N] [--runs N]\n");
            return 2;
        }
        (option == "--seconds" ? seconds : runs) = value;
    }

    std::vector<double> gaps;
    std::vector<double> bytesLost;
    std::vector<double> sends;
    std::string each;
    for (int run = 0; run < runs; ++run) {
        const RunFigures figures = RunOnce(seconds);
        gaps.push_back(figures.longestPollGap);
        // Converted before the subtraction, because unsigned counts would wrap if more arrived
        // than was sent: 100 sent and 102 received give -2, which misses the goal of 0.
        bytesLost.push_back(static_cast<double>(figures.bytesSent) -
                            static_cast<double>(figures.bytesReceived));
        sends.push_back(static_cast<double>(figures.sends));
        each += (each.empty() ? "" : ", ") + Format("%.3f", figures.longestPollGap);
    }
    const std::string platform = QGuiApplication::platformName().toStdString();
    const std::string what = "stalled line, " + std::to_string(seconds) + " s, " + platform +
                             ", median of " + std::to_string(runs) + ": ";
    const double gap = Median(gaps);
    std::printf("figure\tvalue\tgoal\tmet/missed\n");
    std::printf("%slongest gap between receive polls (runs: %s s)\t%.3f s\t< %.1f s\t%s\n",
                what.c_str(), each.c_str(), gap, kGoalSeconds,
                gap < kGoalSeconds ? "met" : "missed");
    std::printf("%sdevice bytes not received\t%.0f\t0\t%s\n", what.c_str(), Median(bytesLost),
                Median(bytesLost) == 0 ? "met" : "missed");
    std::printf("%ssends of slot 1 every %d ms\t%.0f\t-\t-\n", what.c_str(), kSendIntervalMs,
                Median(sends));
    // A missed goal shows only in the table; the exit status stays 0.
    return 0;
}
