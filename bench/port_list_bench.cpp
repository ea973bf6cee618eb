// What it costs to list the ports: the port list rebuilt when the user opens it (the devices
// are known already, none is opened), the rebuild at activation that probes every device, and
// the one look at the system that both start with. Measured on the real window with ten
// pseudo-terminals linked as COM1 to COM10; run it under the platform a user has (run.sh uses
// xcb under Xvfb).

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Tz483_uart.h"
#include "serial/port_scan.h"
#include "terminal/port_panel.h"
#include "tests/support/scratch_config.h"
#include "widgets/combo_box.h"

namespace {

constexpr int kLinkedPorts = 10;
constexpr int kRounds = 3;
constexpr int kRepeats = 25;
constexpr double kGoalMs = 30;

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Median over rounds of each round's median.
double MedianMs(const std::function<void()>& job) {
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> samples;
        for (int i = 0; i < kRepeats; ++i) {
            const auto start = std::chrono::steady_clock::now();
            job();
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        rounds.push_back(Median(samples));
    }
    return Median(rounds);
}

void Row(const char* figure, double ms, const char* goal, bool met) {
    const char* verdict = *goal == '-' ? "-" : met ? "met" : "missed";
    std::printf("%s\t%.2f ms\t%s\t%s\n", figure, ms, goal, verdict);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    testbed::ScratchConfig home;
    std::vector<std::unique_ptr<testbed::PtyDevice>> devices;
    for (int n = 1; n <= kLinkedPorts; ++n) {
        devices.push_back(std::make_unique<testbed::PtyDevice>());
        home.LinkPort(static_cast<unsigned>(n), devices.back()->path());
    }
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    widgets::ComboBox& box = *form.ComboBox1;
    const double scan = MedianMs([] { serial::PortScan::Take(); });
    const double activation = MedianMs([&] { form.panel().RebuildPortList(); });
    const double refresh = MedianMs([&] { emit box.listAboutToOpen(); });
    const double popup = MedianMs([&] {
        box.showPopup();
        box.hidePopup();
    });
    if (box.count() < kLinkedPorts) {
        std::fprintf(stderr, "port_list_bench: %d ports listed, fewer than the %d linked\n",
                     box.count(), kLinkedPorts);
        return 1;
    }
    std::printf("figure\tvalue\tgoal\tmet/missed\n");
    Row("ports: one scan of the system", scan, "-", true);
    Row("ports: rebuild at activation, 10 ptys probed", activation, "< 30 ms",
        activation < kGoalMs);
    Row("ports: rebuild as the list opens, 10 ptys known", refresh, "< 30 ms", refresh < kGoalMs);
    Row("ports: list opened and closed (rebuild included)", popup, "-", true);
    return 0;
}
