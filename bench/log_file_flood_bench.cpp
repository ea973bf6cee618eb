// The --log file's writer alone, flat out: received records of 252 bytes are queued for a
// regular file in a scratch folder as fast as the writer lets them, for a few seconds. Every
// line must reach the file, and the queue's memory stay bounded. Prints tab-separated rows:
// figure, value, goal, met/missed (a header first).
//
//   log_file_flood_bench [--seconds N]     (default 3)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "terminal/traffic_log_file.h"

namespace {

double PeakRssMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

constexpr double kMaxPeakRssMb = 60;

}  // namespace

int main(int argc, char** argv) {
    int seconds = 3;
    if (argc == 3 && std::string_view(argv[1]) == "--seconds") seconds = std::atoi(argv[2]);
    char folder[] = "/tmp/log_file_flood_bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("log_file_flood_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path path = std::filesystem::path(folder) / "traffic.log";
    std::string error;
    auto file = terminal::TrafficLogFile::Open(path.string(), error);
    if (!file) {
        std::cerr << "log_file_flood_bench: " << error << '\n';
        return 1;
    }
    std::string record = "接收： ";
    for (int i = 0; i < 252; ++i) record += "A5 ";
    std::uint64_t lines = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        file->AppendLine(record);
        ++lines;
    }
    file->Flush();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t dropped = file->overflowLines();
    const std::string failure = file->failure();
    file.reset();
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove_all(folder);
    const double peak = PeakRssMb();
    const auto met = [](bool yes) { return yes ? "met" : "missed"; };
    std::printf("figure\tvalue\tgoal\tmet/missed\n");
    std::printf("--log writer flat out, regular file: lines dropped\t%llu of %llu%s%s\t0\t%s\n",
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(lines),
                failure.empty() ? "" : ", ", failure.c_str(), met(dropped == 0 && failure.empty()));
    std::printf(
        "--log writer flat out, regular file: peak RSS\t%.1f MB at %.0f MB/s\t< %.0f MB\t%s\n",
        peak, mb / elapsed, kMaxPeakRssMb, met(peak < kMaxPeakRssMb));
    return 0;
}
