#include "tools/devsim/replay.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

namespace devsim {
namespace {

constexpr std::string_view kFromDevice = "接收：";
constexpr std::string_view kFromTerminal = "发送：";
constexpr std::string_view kOpened = "串口已打开";
// "2026-12-22 09:10:11.123 "
constexpr std::size_t kStampLength = 23;
constexpr Milliseconds kPeerSettle{100};
constexpr Milliseconds kPeerPoll{10};

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    const char* first = text.data() + at;
    const auto [end, error] = std::from_chars(first, first + count, value);
    return error == std::errc() && end == first + count;
}

// Milliseconds of the stamp's local time, counted as if it were UTC: only differences count.
std::optional<std::int64_t> ParseStamp(std::string_view line) {
    if (line.size() < kStampLength || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != '.') {
        return std::nullopt;
    }
    std::tm time{};
    int millis = 0;
    if (!Digits(line, 0, 4, time.tm_year) || !Digits(line, 5, 2, time.tm_mon) ||
        !Digits(line, 8, 2, time.tm_mday) || !Digits(line, 11, 2, time.tm_hour) ||
        !Digits(line, 14, 2, time.tm_min) || !Digits(line, 17, 2, time.tm_sec) ||
        !Digits(line, 20, 3, millis)) {
        return std::nullopt;
    }
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&time)) * 1000 + millis;
}

// The bytes after a record's prefix: " XX" pairs, none for an empty record.
std::optional<Bytes> RecordBytes(std::string_view pairs) {
    if (pairs.find_first_not_of(" \t\r") == std::string_view::npos) return Bytes();
    return ParseHexBytes(pairs);
}

}  // namespace

ParsedReplay ParseReplay(std::string_view text) {
    ParsedReplay replay;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == text.npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        const std::optional<std::int64_t> at = ParseStamp(line);
        if (!at || line.size() <= kStampLength || line[kStampLength] != ' ') continue;
        replay.endedAtMs = at;
        const std::string_view body = line.substr(kStampLength + 1);
        if (body.starts_with(kOpened)) {
            if (replay.records.empty() && !replay.openedAtMs) replay.openedAtMs = at;
            continue;
        }
        const bool fromDevice = body.starts_with(kFromDevice);
        if (!fromDevice && !body.starts_with(kFromTerminal)) continue;
        std::optional<Bytes> bytes = RecordBytes(body.substr(kFromDevice.size()));
        if (!bytes) {
            replay.error = "line " + std::to_string(lineNumber) + ": a record with bad hex";
            return replay;
        }
        replay.records.push_back(
            {fromDevice ? ReplayRecord::From::Device : ReplayRecord::From::Terminal,
             std::move(*bytes), *at, lineNumber});
    }
    return replay;
}

PeerOpenWatch::PeerOpenWatch(const std::string& slavePath)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (inotify_ >= 0) inotify_add_watch(inotify_, slavePath.c_str(), IN_OPEN | IN_CLOSE);
}

PeerOpenWatch::~PeerOpenWatch() {
    if (inotify_ >= 0) ::close(inotify_);
}

std::optional<Clock::time_point> PeerOpenWatch::WaitForPeer(Device& device) {
    // Without inotify nothing can be seen: play at once.
    if (inotify_ < 0) return Clock::now();
    int held = 0;
    std::optional<Clock::time_point> heldSince;
    for (;;) {
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(inotify_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN) ++held;
                if (event->mask & IN_CLOSE) --held;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (held <= 0) {
            heldSince.reset();
        } else if (!heldSince) {
            heldSince = Clock::now();
        } else if (Clock::now() - *heldSince >= kPeerSettle) {
            return heldSince;
        }
        if (!device.Idle(Clock::now() + kPeerPoll)) return std::nullopt;
    }
}

int RunReplay(const ParsedReplay& replay, bool answer, PeerOpenWatch& peer, Device& device,
              std::FILE* err) {
    const std::optional<Clock::time_point> opened = peer.WaitForPeer(device);
    if (!opened) return 0;
    device.DropFrames();
    // The first record keeps its distance from the open when the log tells the open.
    std::optional<std::int64_t> previousMs = replay.openedAtMs;
    Clock::time_point previousAt = replay.openedAtMs ? *opened : Clock::now();
    Bytes arrived;  // what the terminal sent that no record has matched yet
    for (const ReplayRecord& record : replay.records) {
        if (device.Finished()) return 0;
        if (record.from == ReplayRecord::From::Terminal && !answer) continue;
        const std::int64_t gapMs =
            previousMs ? std::max<std::int64_t>(record.atMs - *previousMs, 0) : 0;
        previousMs = record.atMs;
        if (record.from == ReplayRecord::From::Device) {
            if (!device.Idle(previousAt + Milliseconds(gapMs))) return 0;
            if (!device.Send(record.bytes)) return 0;
            previousAt = Clock::now();
            continue;
        }
        // The terminal's sends may reach the device joined into one frame or split: they are
        // matched as a stream.
        while (arrived.size() < record.bytes.size()) {
            const std::optional<Frame> frame = device.NextFrame();
            if (!frame) return 0;
            arrived.insert(arrived.end(), frame->bytes.begin(), frame->bytes.end());
        }
        if (!std::equal(record.bytes.begin(), record.bytes.end(), arrived.begin())) {
            std::fprintf(err, "comdebug-devsim: log line %d: expected %s, received %s\n",
                         record.line, FormatHexBytes(record.bytes).c_str(),
                         FormatHexBytes(std::span(arrived).first(record.bytes.size())).c_str());
            return 1;
        }
        arrived.erase(arrived.begin(),
                      arrived.begin() + static_cast<std::ptrdiff_t>(record.bytes.size()));
        previousAt = Clock::now();
    }
    // Stays on the line as long as the session did after its last record, so that the last
    // frame ends on the terminal's side as it did.
    if (previousMs && replay.endedAtMs && *replay.endedAtMs > *previousMs) {
        device.Idle(previousAt + Milliseconds(*replay.endedAtMs - *previousMs));
    }
    return 0;
}

}  // namespace devsim
