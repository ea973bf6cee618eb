#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devsim/device.h"
#include "tools/devsim/options.h"
#include "tools/devsim/peer_watch.h"

namespace devsim {

// One record of a comdebug log file ("2026-12-22 09:10:11.123 接收：  01 02 0A"): what the
// device sent ("接收：", received by the terminal) or what the terminal sent ("发送："), and
// when, in milliseconds of the log's local time.
struct ReplayRecord {
    enum class From { Device, Terminal };
    From from = From::Device;
    Bytes bytes;
    std::int64_t atMs = 0;
    int line = 0;
};

// What one line of a log file is to the replay.
struct ReplayLine {
    enum class Kind {
        Other,      // no stamp: passed over
        Stamped,    // a stamp and something else, such as the port's close or loss
        Opened,     // the port was opened ("串口已打开")
        Record,     // a record with its bytes
        BadRecord,  // a record whose bytes are no hex pairs
    };
    Kind kind = Kind::Other;
    std::int64_t atMs = 0;  // all but Other
    ReplayRecord::From from = ReplayRecord::From::Device;
    Bytes bytes;
};

// One line without its line end ("\n", or "\r\n" as an editor on Windows leaves it).
ReplayLine ParseReplayLine(std::string_view line);

// When the next record is due: `from` (when the one of stamp fromMs went) moved on by the
// distance to stamp toMs; none for a stamp that goes back, and at most the clock's last
// time point, which stamps centuries apart would otherwise pass.
Clock::time_point ReplayDue(Clock::time_point from, std::int64_t fromMs, std::int64_t toMs);

// A log file read a line at a time, so that a file of any size plays in little memory.
class ReplayReader {
  public:
    // Longer lines that look like records make the file bad; others are passed over.
    static constexpr std::size_t kMaxLineBytes = 1 << 20;

    // The regular file at path; error says why anything else is refused.
    static std::optional<ReplayReader> Open(const std::string& path, std::string& error);
    // Reads from file, which it closes at the end.
    explicit ReplayReader(std::FILE* file);
    ReplayReader(ReplayReader&& other) noexcept;
    ReplayReader& operator=(ReplayReader&&) = delete;
    ~ReplayReader();

    // The next record; nothing at the end of the file or at a bad line, which error() names.
    std::optional<ReplayRecord> Next();
    // Back to the first line; false when the file cannot go back.
    bool Rewind();

    // When the port was opened before the first record, if the log says; known once the
    // first record has been read.
    std::optional<std::int64_t> openedAtMs() const { return openedAtMs_; }
    // The last stamp read so far: at the end, the session's last (the port's close, say).
    std::optional<std::int64_t> lastStampMs() const { return lastStampMs_; }
    // "line 3: ..." for a line that looks like a record and is not one; "" while none was.
    const std::string& error() const { return error_; }

  private:
    // The next line into line_; false at the end of the file. Sets tooLong_ for a line cut
    // at kMaxLineBytes.
    bool ReadLine();

    std::FILE* file_;
    std::string line_;
    bool tooLong_ = false;
    int lineNumber_ = 0;
    bool recordSeen_ = false;
    std::optional<std::int64_t> openedAtMs_;
    std::optional<std::int64_t> lastStampMs_;
    std::string error_;
};

// Reads the whole log once, to refuse a bad one before anything plays, and goes back to its
// start. The reason a log cannot be played ("line 3: ...", "holds no records"); "" for a good
// one.
std::string CheckReplay(ReplayReader& log);

struct ReplayAnswers {
    bool wait = false;  // --replay-answer
    Milliseconds timeout{};
};

// Plays the records: the device's with the gaps between their stamps, so that frames split as
// they did; with answers, each of the terminal's is waited for before going on. Returns the
// exit code.
int RunReplay(ReplayReader& log, ReplayAnswers answers, PeerWatch& peers, Device& device,
              std::FILE* err);

}  // namespace devsim
