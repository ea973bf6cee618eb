#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace terminal {

using WallClock = std::chrono::system_clock;

// Local time to the millisecond: "2026-12-22 09:10:11.123".
std::string LogTimestamp(WallClock::time_point when);

// A traffic log file: lines stamped with the local time, appended to the file by a thread of
// its own so that a slow disk never holds up the window. What is queued reaches the file within
// kFlushInterval and at the end. Lines are written whole: when a write fails part-way (disk
// full, file size limit), the file is cut back to its last complete line and the writer stops,
// keeping what it wrote before.
//
// At most kMaxQueuedBytes wait to be written. Past them a regular file holds the next line
// back until the writer has taken the queue, so that a disk slower than the line slows the
// terminal rather than losing lines; a FIFO (whose reader may stop for good), or a file that
// took nothing for kStallWait, drops the lines and counts them.
//
// Nothing here waits on the file for ever: the open does not wait for a reader of a FIFO, a
// line waits at most kStallWait, and the end gives a file that takes nothing kCloseWait. A
// file that is no longer reachable by its name (deleted, moved away, its folder removed) is
// created again at its path as soon as that can be; the lines in between are dropped, and the
// new file starts with how many.
class TrafficLogFile {
  public:
    static constexpr std::chrono::milliseconds kFlushInterval{100};
    static constexpr std::size_t kMaxQueuedBytes = 4 << 20;
    static constexpr std::chrono::milliseconds kStallWait{2000};
    static constexpr std::chrono::milliseconds kCloseWait{2000};

    // Opens path for appending, creating it when it does not exist. On failure: nothing, and
    // error holds the reason.
    static std::unique_ptr<TrafficLogFile> Open(const std::string& path, std::string& error);
    // Writes what is queued, then closes the file.
    ~TrafficLogFile();
    TrafficLogFile(const TrafficLogFile&) = delete;
    TrafficLogFile& operator=(const TrafficLogFile&) = delete;

    // Queues "<timestamp> <text>" as one line. Waits only while a regular file's queue is
    // full, as above.
    void AppendLine(std::string_view text, WallClock::time_point when = WallClock::now());

    // Waits, at most `longest`, until everything queued so far has been written (or dropped);
    // false when time ran out first.
    bool Flush(std::chrono::milliseconds longest = kCloseWait);

    // Why writing stopped ("No space left on device"); empty while it works.
    std::string failure() const;
    // Lines dropped because kMaxQueuedBytes were waiting for a file that is no regular file or
    // took nothing for kStallWait.
    std::uint64_t overflowLines() const;
    // The file was found no longer reachable by its name at least once.
    bool leftItsPath() const;
    const std::string& path() const { return path_; }

  private:
    TrafficLogFile(std::string path, int fd);
    void WriteLoop();
    void WriteChunk(std::string& chunk);
    bool AtItsPath();
    bool WaitUntilWritable();
    std::string GapLine();

    const std::string path_;
    int fd_;  // the writer's once it runs
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::condition_variable taken_;  // the writer took the queue
    std::string pending_;
    std::uint64_t queuedLines_ = 0;
    std::uint64_t doneLines_ = 0;
    std::uint64_t overflowLines_ = 0;
    std::uint64_t gapLines_ = 0;  // dropped since the last line written
    bool leftItsPath_ = false;
    bool regular_ = false;  // the open file is a regular file: a full queue holds lines back
    bool stalled_ = false;  // a line waited kStallWait in vain; none waits until a write ends
    bool flushWanted_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point closeBy_;
    std::string failure_;
    std::thread writer_;
};

}  // namespace terminal
