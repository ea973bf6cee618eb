/*
 * Plays a recorded terminal log back from the device's side: it sends what the device sent, at the
 * recorded distances, and can check that the terminal answers as it did. ReplayReader takes one
 * line at a time and keeps the first error, which ends Next for good until Rewind. CheckReplay
 * reads the log to its end and rewinds it, since RunReplay needs the same reader at its start.
 * Timing rests on pairs of a log stamp and the Clock time at which it was played; ReplayDue
 * carries such a pair forward to the next stamp.
 */
#include "tools/devsim/replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>

namespace devsim {
namespace {

constexpr std::string_view kFromDevice = "接收：";
constexpr std::string_view kFromTerminal = "发送：";
constexpr std::string_view kOpened = "串口已打开";
// "2026-12-22 09:10:11.123 "
constexpr std::size_t kStampLength = 23;

// All count places must be used up, so "1:" fails for two places. The caller makes sure that the
// text reaches at + count.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    const char* first = text.data() + at;
    const auto [end, error] = std::from_chars(first, first + count, value);
    return error == std::errc() && end == first + count;
}

// Milliseconds of the stamp's local time, counted as if it were UTC: only differences count.
// The year takes four places, so it lies between -999 and 9999.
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
    // tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    // 09:10:11.123 and 09:10:12.000 on the same day come out 877 apart.
    return static_cast<std::int64_t>(timegm(&time)) * 1000 + millis;
}

// The bytes after a record's prefix: " XX" pairs, none for an empty record.
std::optional<Bytes> RecordBytes(std::string_view pairs) {
    // An empty record is settled here because ParseHexBytes wants at least one pair.
    if (pairs.find_first_not_of(" \t") == std::string_view::npos) return Bytes();
    return ParseHexBytes(pairs);
}

std::string ByteText(std::uint8_t byte) { return FormatHexBytes(std::span(&byte, 1)); }

// The terminal's sends reach the device joined into one frame or split: they are matched as a
// stream, as each frame arrives; arrived keeps what no record has matched yet. The exit code
// when the answer differs or does not come in time; nothing when it came.
std::optional<int> WaitForAnswer(const ReplayRecord& record, Milliseconds timeout, Bytes& arrived,
                                 Device& device, std::FILE* err) {
    // One deadline covers the whole record, not each frame: with 10 s allowed and the first part
    // in after 9 s, the rest has 1 s. An empty record skips the loop and is matched at once.
    const Clock::time_point giveUp = Clock::now() + timeout;
    std::size_t matched = 0;
    while (matched < record.bytes.size()) {
        // Bytes left from an earlier frame are used up before another frame is waited for.
        if (arrived.empty()) {
            const std::optional<Frame> frame = device.NextFrame(giveUp);
            if (!frame) {
                // A missing frame can also mean that the device is finished, which ends the run
                // without an error.
                if (device.Finished()) return 0;
                std::fprintf(err,
                             "comdebug-devsim: log line %d: expected %s, received %s, then "
                             "nothing for %lld ms\n",
                             record.line, FormatHexBytes(record.bytes).c_str(),
                             matched == 0
                                 ? "nothing"
                                 : FormatHexBytes(std::span(record.bytes).first(matched)).c_str(),
                             static_cast<long long>(timeout.count()));
                return 1;
            }
            arrived = frame->bytes;
        }
        // For the record 01 02 03 and the frames 01 02 and 03 04, the first round takes two bytes
        // and the second one; 04 stays in arrived for the next terminal record.
        const std::size_t take = std::min(arrived.size(), record.bytes.size() - matched);
        const auto expected = record.bytes.begin() + static_cast<std::ptrdiff_t>(matched);
        const auto [differs, _] = std::mismatch(expected, expected + take, arrived.begin());
        if (differs != expected + static_cast<std::ptrdiff_t>(take)) {
            // at counts from the start of the record, arrived only from the first unmatched byte.
            // With two bytes matched and the next one wrong, at is 2, the received byte is
            // arrived[0], and the message says byte 3.
            const auto at = static_cast<std::size_t>(differs - record.bytes.begin());
            const std::uint8_t received = arrived[at - matched];
            std::fprintf(err,
                         "comdebug-devsim: log line %d: expected %s, byte %zu differs: expected "
                         "%s, received %s\n",
                         record.line, FormatHexBytes(record.bytes).c_str(), at + 1,
                         ByteText(*differs).c_str(), ByteText(received).c_str());
            return 1;
        }
        arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(take));
        matched += take;
    }
    return std::nullopt;
}

}  // namespace

ReplayLine ParseReplayLine(std::string_view line) {
    ReplayLine parsed;
    // ReadLine cuts at the line feed only, so a log with CR LF line ends still carries the CR
    // here.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::optional<std::int64_t> at = ParseStamp(line);
    if (!at || line.size() <= kStampLength || line[kStampLength] != ' ') return parsed;
    parsed.atMs = *at;
    // A stamped line counts even when its text is not known: Next takes its time as the last stamp
    // of the log, which sets how long RunReplay stays at the end.
    parsed.kind = ReplayLine::Kind::Stamped;
    const std::string_view body = line.substr(kStampLength + 1);
    if (body.starts_with(kOpened)) {
        parsed.kind = ReplayLine::Kind::Opened;
        return parsed;
    }
    const bool fromDevice = body.starts_with(kFromDevice);
    if (!fromDevice && !body.starts_with(kFromTerminal)) return parsed;
    parsed.from = fromDevice ? ReplayRecord::From::Device : ReplayRecord::From::Terminal;
    // Both prefixes are three characters of three UTF-8 bytes each, so the nine bytes of one fit
    // the other. A new prefix of another length would need its own size here.
    std::optional<Bytes> bytes = RecordBytes(body.substr(kFromDevice.size()));
    parsed.kind = bytes ? ReplayLine::Kind::Record : ReplayLine::Kind::BadRecord;
    if (bytes) parsed.bytes = std::move(*bytes);
    return parsed;
}

Clock::time_point ReplayDue(Clock::time_point from, std::int64_t fromMs, std::int64_t toMs) {
    // Stamps that stand still or run backwards, as after a clock change, give no wait. From 1000
    // to 1250 the result is from + 250 ms; from 1250 to 1000 it is from itself.
    if (toMs <= fromMs) return from;
    // The room left on the clock is measured first, so that a huge distance ends at
    // time_point::max() and the addition cannot overflow.
    const auto room = std::chrono::floor<Milliseconds>(Clock::time_point::max() - from);
    // Both stamps lie within a few thousand years, so their distance cannot overflow.
    const Milliseconds gap(toMs - fromMs);
    return gap >= room ? Clock::time_point::max() : from + gap;
}

std::optional<ReplayReader> ReplayReader::Open(const std::string& path, std::string& error) {
    // Non-blocking, so that a FIFO cannot hold up the open before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // The check is made on the open descriptor, not the path, so the file checked is the file that
    // is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; until then each
    // failure has to close it by hand.
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        error = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return ReplayReader(file);
}

ReplayReader::ReplayReader(std::FILE* file) : file_(file) {}

ReplayReader::ReplayReader(ReplayReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      line_(std::move(other.line_)),
      tooLong_(other.tooLong_),
      lineNumber_(other.lineNumber_),
      recordSeen_(other.recordSeen_),
      openedAtMs_(other.openedAtMs_),
      lastStampMs_(other.lastStampMs_),
      error_(std::move(other.error_)) {}

ReplayReader::~ReplayReader() {
    if (file_) std::fclose(file_);
}

bool ReplayReader::ReadLine() {
    line_.clear();
    tooLong_ = false;
    int c = 0;
    while ((c = getc_unlocked(file_)) != EOF && c != '\n') {
        if (line_.size() < kMaxLineBytes) {
            line_ += static_cast<char>(c);
        } else {
            // The rest of a long line is read and dropped, so the next call starts on a new line
            // and the line numbers stay right.
            tooLong_ = true;
        }
    }
    // A last line without a line feed still counts; the end is reported only when nothing stood
    // before it.
    if (c == EOF && line_.empty() && !tooLong_) return false;
    ++lineNumber_;
    return true;
}

std::optional<ReplayRecord> ReplayReader::Next() {
    while (error_.empty() && ReadLine()) {
        ReplayLine line = ParseReplayLine(line_);
        const bool record =
            line.kind == ReplayLine::Kind::Record || line.kind == ReplayLine::Kind::BadRecord;
        // The part that was kept still shows the kind of line. The cut may fall inside a hex pair,
        // so BadRecord counts as a record too and the error names the length, not the hex. Long
        // lines of other kinds are skipped, stamp included.
        if (tooLong_) {
            if (!record) continue;
            error_ = "line " + std::to_string(lineNumber_) + ": a record longer than " +
                     std::to_string(kMaxLineBytes) + " bytes";
            break;
        }
        if (line.kind == ReplayLine::Kind::Other) continue;
        lastStampMs_ = line.atMs;
        // Only the first open line ahead of all records counts; later ones change nothing but the
        // last stamp.
        if (line.kind == ReplayLine::Kind::Opened && !recordSeen_ && !openedAtMs_) {
            openedAtMs_ = line.atMs;
        }
        if (line.kind == ReplayLine::Kind::BadRecord) {
            error_ = "line " + std::to_string(lineNumber_) + ": a record with bad hex";
            break;
        }
        if (!record) continue;
        recordSeen_ = true;
        return ReplayRecord{line.from, std::move(line.bytes), line.atMs, lineNumber_};
    }
    return std::nullopt;
}

bool ReplayReader::Rewind() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
    // fseek clears the end-of-file mark but not the error mark.
    std::clearerr(file_);
    lineNumber_ = 0;
    // If this stayed true, Next would pass over the open line on the second reading.
    recordSeen_ = false;
    openedAtMs_.reset();
    lastStampMs_.reset();
    error_.clear();
    return true;
}

std::string CheckReplay(ReplayReader& log) {
    bool records = false;
    while (log.Next()) records = true;
    // The error comes before the count, so a log whose first record is bad is reported as bad and
    // not as empty.
    if (!log.error().empty()) return log.error();
    if (!records) return "holds no records (lines such as \"2026-12-22 09:10:11.123 接收：  01\")";
    if (!log.Rewind()) return "cannot be read again from its start";
    return {};
}

// Gives the exit code: 0 when the log was played or the device had to end, 1 when an answer was
// wrong or late, 2 when the log could not be read on.
int RunReplay(ReplayReader& log, ReplayAnswers answers, PeerWatch& peers, Device& device,
              std::FILE* err) {
    const std::optional<Clock::time_point> opened = WaitForPeer(peers, device);
    if (!opened) return 0;
    device.DropFrames();
    std::optional<std::int64_t> previousMs;
    Clock::time_point previousAt = Clock::now();
    bool first = true;
    Bytes arrived;
    while (std::optional<ReplayRecord> record = log.Next()) {
        if (device.Finished()) return 0;
        if (first) {
            // The first record keeps its distance from the open when the log tells the open.
            first = false;
            // Known only now, because Next passes the open line on its way to the first record.
            // With the open at 5000 ms and the record at 5400 ms, the record is due 400 ms after
            // *opened.
            previousMs = log.openedAtMs();
            previousAt = previousMs ? *opened : Clock::now();
        }
        // A skipped record leaves previousMs and previousAt alone, so the distance runs across it.
        // With device records at 0 and 500 ms and a terminal record at 200 ms, the second send is
        // due 500 ms after the first; when answers are awaited, it is due 300 ms after the answer
        // came.
        if (record->from == ReplayRecord::From::Terminal && !answers.wait) continue;
        const Clock::time_point due =
            previousMs ? ReplayDue(previousAt, *previousMs, record->atMs) : previousAt;
        previousMs = record->atMs;
        if (record->from == ReplayRecord::From::Device) {
            if (!device.Idle(due)) return 0;
            if (!device.Send(record->bytes)) return 0;
        } else if (const std::optional<int> code =
                       WaitForAnswer(*record, answers.timeout, arrived, device, err)) {
            return *code;
        }
        // Taken when the record is really done, so a late answer moves the later records back and
        // does not shorten their distances.
        previousAt = Clock::now();
    }
    // Next gives nothing both at the end and on an error. The file may have changed since
    // CheckReplay went through it.
    if (!log.error().empty()) {
        std::fprintf(err, "comdebug-devsim: log file %s\n", log.error().c_str());
        return 2;
    }
    // Stays on the line as long as the session did after its last record, so that the last
    // frame ends on the terminal's side as it did.
    if (previousMs && log.lastStampMs()) {
        // With the last played record at 8000 ms and a last stamp of 9500 ms, this stays 1500 ms.
        // If no stamp follows that record, the due time is already reached.
        device.Idle(ReplayDue(previousAt, *previousMs, *log.lastStampMs()));
    }
    return 0;
}

}  // namespace devsim
