/*
 * Exercises a traffic log that takes lines through AppendLine, queues them and has a writer put
 * them on disk, so a test sees the result after Flush, after the object is destroyed, or by
 * polling. Open gives null and a reason when the target cannot be used; later trouble shows in
 * failure(), overflowLines() and leftItsPath(). Most tests open a target, append, wait and compare
 * the bytes read back. Each logged text follows a 23-character stamp and a space, hence the cuts
 * at 24. Time zone and size limit belong to the whole process, so scope guards restore them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "terminal/traffic_log_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_config.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A trailing line break adds no empty entry, so a log of whole lines gives one entry per line; a
// last line without a break still counts, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs with the local time zone set to tz, putting the previous one back after.
class LocalTimeZone {
  public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes the C library take up the new zone.
    explicit LocalTimeZone(const char* tz) {
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalTimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            // An unset TZ means the system's zone while an empty one does not, so the optional
            // keeps the two apart and an unset variable is removed again.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> previous_;
};

terminal::WallClock::time_point At(std::int64_t millisSinceEpoch) {
    return terminal::WallClock::time_point(std::chrono::milliseconds(millisSinceEpoch));
}

// Uses EXPECT because gtest's ASSERT macros return void and so cannot stand in a function with a
// result. A failed open puts its reason in the test output and returns null.
std::unique_ptr<terminal::TrafficLogFile> OpenOrFail(const fs::path& path) {
    std::string error;
    auto file = terminal::TrafficLogFile::Open(path.string(), error);
    EXPECT_TRUE(file) << error;
    return file;
}

TEST(TrafficLogFile, StampsEachLineWithTheLocalTimeToTheMillisecond) {
    const LocalTimeZone tz("Asia/Shanghai");
    // Zone UTC+8 puts the epoch at 08:00, which tells local time from UTC.
    EXPECT_EQ(terminal::LogTimestamp(At(0)), "1970-01-01 08:00:00.000");
    EXPECT_EQ(terminal::LogTimestamp(At(1798016411123)), "2026-12-23 17:00:11.123");
    // 999 ms stays within its second: the fraction is cut, not rounded up to 17:00:12.
    EXPECT_EQ(terminal::LogTimestamp(At(1798016411999)), "2026-12-23 17:00:11.999");

    testbed::ScratchConfig scratch;
    const fs::path path = scratch.root() / "traffic.log";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // Open; finding it again below shows that Open appends and does not truncate.
    std::ofstream(path) << "earlier run\n";
    {
        // No Flush here: leaving the scope destroys the log, and that alone has to bring both
        // lines to the file before it is read.
        auto file = OpenOrFail(path);
        file->AppendLine("接收：  01 02 0A", At(1798016411123));
        file->AppendLine("发送：  06", At(1798016411130));
    }
    EXPECT_EQ(testbed::ReadFileBytes(path),
              "earlier run\n"
              "2026-12-23 17:00:11.123 接收：  01 02 0A\n"
              "2026-12-23 17:00:11.130 发送：  06\n");
}

TEST(TrafficLogFile, ReachesTheDiskWithoutBeingAskedAndWhileLinesKeepComing) {
    testbed::ScratchConfig scratch;
    const fs::path path = scratch.root() / "traffic.log";
    auto file = OpenOrFail(path);
    file->AppendLine("first");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Appends a line on each pass while it waits, so a writer that held back until the lines
    // stopped would leave the file empty for the whole 5 seconds. Flush is left out on purpose, as
    // it would hide that.
    while (testbed::ReadFileBytes(path).empty() && std::chrono::steady_clock::now() < deadline) {
        file->AppendLine("more");
        std::this_thread::sleep_for(1ms);
    }
    const std::vector<std::string> lines = Lines(testbed::ReadFileBytes(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().ends_with(" first")) << lines.front();
}

TEST(TrafficLogFile, KeepsUpWithRecordsAtSpeedAndLosesNone) {
    testbed::ScratchConfig scratch;
    const fs::path path = scratch.root() / "traffic.log";
    // Three characters per byte, as in " FF", give the text length of a 252-byte record. The index
    // appended to each line shows a loss or a swap at the sampled places.
    const std::string record = "接收： " + std::string(252 * 3, 'F');
    constexpr int kRecords = 20000;  // 5 MB of received bytes
    {
        auto file = OpenOrFail(path);
        for (int i = 0; i < kRecords; ++i) file->AppendLine(record + std::to_string(i));
    }
    const std::vector<std::string> lines = Lines(testbed::ReadFileBytes(path));
    // ASSERT, because the loop below indexes up to the last record.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords));
    for (int i : {0, 1, kRecords / 2, kRecords - 1}) {
        EXPECT_TRUE(lines[i].ends_with(record + std::to_string(i))) << i;
    }
}

TEST(TrafficLogFile, AFileThatCannotBeOpenedGivesTheReason) {
    testbed::ScratchConfig scratch;
    std::string error;
    EXPECT_FALSE(
        terminal::TrafficLogFile::Open((scratch.root() / "no/such/dir/t.log").string(), error));
    EXPECT_EQ(error, "No such file or directory");
    // The same string is passed again, so the second reason has to replace the first. A directory
    // cannot be opened for writing.
    EXPECT_FALSE(terminal::TrafficLogFile::Open(scratch.root().string(), error));
    EXPECT_EQ(error, "Is a directory");
}

TEST(TrafficLogFile, AFullDiskStopsTheWriterWithTheReason) {
    // /dev/full opens normally and fails each write with ENOSPC, so the error arises in the writer
    // and not in Open.
    auto file = OpenOrFail("/dev/full");
    file->AppendLine("发送：  01");
    file->Flush();
    EXPECT_EQ(file->failure(), "No space left on device");
    // After the failure a further line and Flush must still return, and the first reason must
    // stay.
    file->AppendLine("发送：  02");
    file->Flush();
    EXPECT_EQ(file->failure(), "No space left on device");
}

// A file size limit as the disk filling up: the write that crosses it goes out in part.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }

  private:
    rlimit previous_{};
};

TEST(TrafficLogFile, AWriteThatFailsPartWayLeavesOnlyWholeLinesAndKeepsWhatWasWritten) {
    testbed::ScratchConfig scratch;
    const fs::path path = scratch.root() / "traffic.log";
    auto file = OpenOrFail(path);
    file->AppendLine("written before the disk filled");
    file->Flush();
    const std::string before = testbed::ReadFileBytes(path);
    {
        // A line here takes 24 + 11 + 40 + 1 = 76 bytes. With room for 1000, 13 lines (988 bytes)
        // fit and the 14th crosses the limit, so the cut falls inside a line and the part written
        // has to be removed again.
        const FileSizeLimit limit(before.size() + 1000);
        for (int i = 0; i < 100; ++i) file->AppendLine("接收：  " + std::string(40, 'A'));
        file->Flush();
    }
    EXPECT_EQ(file->failure(), "File too large");
    const std::string after = testbed::ReadFileBytes(path);
    EXPECT_TRUE(after.starts_with(before));
    EXPECT_GT(after.size(), before.size()) << "the whole lines that fitted stay";
    EXPECT_TRUE(after.ends_with('\n'));
    // Skips the text from before the limit; a line left in part would lack its full run of 40
    // letters.
    for (const std::string& line : Lines(after.substr(before.size()))) {
        EXPECT_TRUE(line.ends_with(std::string(40, 'A'))) << line;
    }
}

// A FIFO that no one reads: the open does not wait for a reader.
TEST(TrafficLogFile, AFifoWithNoReaderIsRefusedWithoutWaiting) {
    testbed::ScratchConfig scratch;
    const fs::path fifo = scratch.root() / "traffic.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    // The open runs on its own thread so that a blocking one can be timed. The future of
    // std::async waits in its destructor, so a stuck open must be released before the test
    // returns.
    auto opening = std::async(std::launch::async,
                              [&] { return terminal::TrafficLogFile::Open(fifo.string(), error); });
    if (opening.wait_for(20s) != std::future_status::ready) {
        // A reader lets the stuck open return, so that the test can end.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        // The reader stays open until the open has returned; closed earlier, it might not release
        // it.
        opening.wait();
        ::close(reader);
        FAIL() << "the open waited for a reader";
    }
    EXPECT_FALSE(opening.get());
    EXPECT_EQ(error, "no program reads this FIFO");
}

// A FIFO whose reader stopped reading: the queue stops growing, the lines past it are counted,
// and the end does not wait for ever.
TEST(TrafficLogFile, AReaderThatStopsReadingCostsBoundedMemoryAndABoundedEnd) {
    testbed::ScratchConfig scratch;
    const fs::path fifo = scratch.root() / "traffic.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, as the open would otherwise wait for a writer. It has to come before the log
    // is opened, since a FIFO without a reader is refused, and it never reads a byte.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto file = OpenOrFail(fifo);
    ASSERT_TRUE(file);
    const std::string record = "接收： " + std::string(252 * 3, 'F');
    // Three times what the queue may hold, counted without stamps and line breaks.
    const std::size_t lines = 3 * terminal::TrafficLogFile::kMaxQueuedBytes / record.size();
    for (std::size_t i = 0; i < lines; ++i) file->AppendLine(record);
    // The queue keeps about one third and the pipe a little more, so nearly two thirds are
    // dropped; asking for more than one third leaves a margin. Dropped lines are counted and are
    // no failure.
    EXPECT_GT(file->overflowLines(), lines / 3);
    EXPECT_EQ(file->failure(), "");
    auto flushing = std::async(std::launch::async, [&] { return file->Flush(100ms); });
    const bool flushEnded = flushing.wait_for(20s) == std::future_status::ready;
    if (!flushEnded) ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(flushEnded) << "the flush waited for the reader";
    // False: the 100 ms ran out with lines still queued.
    EXPECT_FALSE(flushing.get());
    auto ending = std::async(std::launch::async, [&] { file.reset(); });
    const bool ended = ending.wait_for(20s) == std::future_status::ready;
    ::close(reader);  // lets a stuck end go on, with a broken pipe
    EXPECT_TRUE(ended) << "the end waited for the reader";
}

// A regular file that takes the lines more slowly than they come: they wait for the writer
// instead of being dropped, and the queue stays within its bound.
TEST(TrafficLogFile, ARegularFileSlowerThanTheLinesHoldsThemBackAndLosesNone) {
    testbed::ScratchConfig scratch;
    const fs::path path = scratch.root() / "traffic.log";
    auto file = OpenOrFail(path);
    ASSERT_TRUE(file);
    // Lines this long are queued faster than a disk takes them.
    const std::size_t count = 8;
    std::vector<std::string> records;
    for (std::size_t i = 0; i < count; ++i) {
        // Each record alone is longer than the queue's bound, so the next one has to wait for the
        // writer. The leading digit shows the order.
        records.push_back(std::to_string(i) +
                          std::string(terminal::TrafficLogFile::kMaxQueuedBytes, 'F'));
    }
    for (const std::string& record : records) file->AppendLine(record);
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(file->overflowLines(), 0u);
    EXPECT_EQ(file->failure(), "");
    std::vector<std::string> texts;
    for (const std::string& line : Lines(testbed::ReadFileBytes(path))) {
        texts.push_back(line.substr(24));
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints a count and not these very long
    // strings.
    EXPECT_TRUE(texts == records) << texts.size() << " lines of " << count;
}

// The file no longer at its path: the lines go to a file created again there as soon as its
// folder is back, after a line that says how many are missing.
TEST(TrafficLogFile, AFileNoLongerAtItsPathIsCreatedThereAgain) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> takeAway;
        std::function<void(const fs::path&)> giveBack;
        // Lines logged while the path cannot be created again. It is 0 when the folder is still
        // there, because the next line then brings the file back and none is lost.
        std::size_t missing;
    };
    const auto removeFolder = [](const fs::path& path) { fs::remove_all(path.parent_path()); };
    const auto makeFolder = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
    };
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"folder removed", removeFolder, makeFolder, 2},
        {"file deleted", [](const fs::path& path) { fs::remove(path); }, nothing, 0},
        {"file moved away", [](const fs::path& path) { fs::rename(path, path.string() + ".1"); },
         nothing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testbed::ScratchConfig scratch;
        const fs::path path = scratch.root() / "logs" / "traffic.log";
        fs::create_directories(path.parent_path());
        auto file = OpenOrFail(path);
        file->AppendLine("before");
        file->Flush();
        c.takeAway(path);
        for (std::size_t i = 0; i < c.missing; ++i) {
            file->AppendLine("lost");
            // Flushed one by one, so each line is tried and lost while the folder is gone; left in
            // the queue, it could still be written once the folder is back.
            file->Flush();
        }
        c.giveBack(path);
        file->AppendLine("after");
        file->Flush();
        // Still true after the file was created again: it tells that the path was left at some
        // time, and failure() stays empty because the log recovered.
        EXPECT_TRUE(file->leftItsPath());
        EXPECT_EQ(file->failure(), "");
        std::vector<std::string> texts;
        for (const std::string& line : Lines(testbed::ReadFileBytes(path))) {
            texts.push_back(line.substr(24));
        }
        // "before" is not expected, as it went to the old file. With two lines lost, the note
        // naming 2 comes first and carries a stamp of its own, cut off above like the others.
        std::vector<std::string> expected{"after"};
        if (c.missing > 0) {
            expected.insert(expected.begin(), "此处缺少 " + std::to_string(c.missing) + " 条记录");
        }
        EXPECT_EQ(texts, expected);
    }
}

}  // namespace
