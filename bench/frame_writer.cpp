// A device that sends frames as a UART does: each frame's bytes handed over a few at a time on
// an absolute schedule at the line's rate, the frames a fixed silence apart. A wake-up that
// comes late writes everything due at once, so the schedule never drifts; the longest stretch
// between two hand-overs inside a frame says whether the writer itself left a silence there.
// compare.py runs it on the master side of the line's pseudo-terminal.
//
//   frame_writer FD COUNT SIZE RATE GAP_SECONDS [TRACE_FILE]
//
// RATE is in bytes a second. Prints one line of JSON: taken, refused, elapsed, longest_pause
// (seconds), pauses (each frame's longest stretch between two hand-overs, in microseconds),
// realtime (whether it ran at real-time priority). With TRACE_FILE, each hand-over is written
// there as "MONOTONIC_NS BYTES", one a line, after the run.

#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Nanos = std::int64_t;

constexpr Nanos kSecond = 1'000'000'000;
// Bytes handed over per wake-up on time: a few character times, far below any frame gap.
constexpr std::size_t kStepBytes = 2;

Nanos Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos{now.tv_sec} * kSecond + now.tv_nsec;
}

void SleepUntil(Nanos at) {
    const timespec until{.tv_sec = static_cast<time_t>(at / kSecond),
                         .tv_nsec = static_cast<long>(at % kSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

struct HandOver {
    Nanos at;
    std::size_t bytes;
};

bool ParseCount(const char* text, long long least, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= least;
}

}  // namespace

int main(int argc, char** argv) {
    long long fdValue = 0;
    long long count = 0;
    long long size = 0;
    long long rate = 0;
    char* gapEnd = nullptr;
    const double gap = argc >= 6 ? std::strtod(argv[5], &gapEnd) : -1;
    if ((argc != 6 && argc != 7) || !ParseCount(argv[1], 0, fdValue) ||
        !ParseCount(argv[2], 1, count) || !ParseCount(argv[3], 1, size) ||
        !ParseCount(argv[4], 1, rate) || gapEnd == argv[5] || *gapEnd != '\0' || !(gap >= 0)) {
        std::fprintf(stderr, "usage: frame_writer FD COUNT SIZE RATE GAP_SECONDS [TRACE_FILE]\n");
        return 2;
    }
    const int fd = static_cast<int>(fdValue);
    const auto frameBytes = static_cast<std::size_t>(size);
    const sched_param priority{.sched_priority = 1};
    const bool realtime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
    // A page fault inside a frame is a pause like any other.
    mlockall(MCL_CURRENT | MCL_FUTURE);

    std::vector<unsigned char> frame(frameBytes);
    for (std::size_t i = 0; i < frameBytes; ++i) frame[i] = static_cast<unsigned char>(i);
    std::vector<HandOver> trace;
    const bool tracing = argc == 7;
    if (tracing) trace.reserve(static_cast<std::size_t>(count) * (frameBytes / kStepBytes + 2));

    // Byte i of a frame is complete on the line (i + 1) character times after the frame began.
    const auto byteDone = [rate](std::size_t bytes) {
        return static_cast<Nanos>(bytes) * kSecond / rate;
    };
    const Nanos period = byteDone(frameBytes) + static_cast<Nanos>(gap * kSecond);
    const Nanos start = Now() + kSecond / 100;
    long long taken = 0;
    long long refused = 0;
    std::vector<Nanos> pauses(static_cast<std::size_t>(count));
    for (long long f = 0; f < count; ++f) {
        Nanos& pause = pauses[static_cast<std::size_t>(f)];
        const Nanos began = start + f * period;
        std::size_t sent = 0;
        Nanos last = 0;
        while (sent < frameBytes) {
            SleepUntil(began + byteDone(std::min(sent + kStepBytes, frameBytes)));
            const Nanos now = Now();
            const auto due = std::min<std::size_t>(
                frameBytes, static_cast<std::size_t>((now - began) * rate / kSecond));
            if (due <= sent) continue;
            const ssize_t n = write(fd, frame.data() + sent, due - sent);
            const Nanos done = Now();
            const std::size_t wrote = n > 0 ? static_cast<std::size_t>(n) : 0;
            taken += static_cast<long long>(wrote);
            refused += static_cast<long long>(due - sent - wrote);
            if (sent != 0) pause = std::max(pause, done - last);
            last = done;
            sent = due;
            if (tracing) trace.push_back({done, wrote});
        }
    }
    const double elapsed = static_cast<double>(Now() - start) / kSecond;
    const Nanos longestPause = *std::max_element(pauses.begin(), pauses.end());
    std::printf(
        "{\"taken\": %lld, \"refused\": %lld, \"elapsed\": %.6f, \"longest_pause\": %.6f, "
        "\"realtime\": %s, \"pauses\": [",
        taken, refused, elapsed, static_cast<double>(longestPause) / kSecond,
        realtime ? "true" : "false");
    for (std::size_t f = 0; f < pauses.size(); ++f) {
        std::printf("%s%lld", f == 0 ? "" : ", ", static_cast<long long>(pauses[f] / 1000));
    }
    std::printf("]}\n");
    if (tracing) {
        std::FILE* out = std::fopen(argv[6], "w");
        if (out == nullptr) {
            std::perror(argv[6]);
            return 1;
        }
        for (const HandOver& h : trace) {
            std::fprintf(out, "%lld %zu\n", static_cast<long long>(h.at), h.bytes);
        }
        std::fclose(out);
    }
    return 0;
}
