// The reader of the log files comdebug-devsim --replay plays, with the timing of the records.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "tools/devsim/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    devsim::ReplayReader log(file);
    const devsim::Clock::time_point start = devsim::Clock::now();
    devsim::Clock::time_point at = start;
    std::optional<std::int64_t> previousMs;
    int previousLine = 0;
    while (const std::optional<devsim::ReplayRecord> record = log.Next()) {
        FUZZ_CHECK(record->line > previousLine);
        previousLine = record->line;
        FUZZ_CHECK(log.lastStampMs() == record->atMs);
        // Each record is due no earlier than the one before, whatever its stamp.
        if (previousMs) {
            const devsim::Clock::time_point due = devsim::ReplayDue(at, *previousMs, record->atMs);
            FUZZ_CHECK(due >= at);
            at = due;
        }
        previousMs = record->atMs;
        // A record's bytes read back from the form the log writes them in.
        const std::string written =
            "2026-12-22 09:10:11.123 接收：  " + devsim::FormatHexBytes(record->bytes) + "\r";
        const devsim::ReplayLine line = devsim::ParseReplayLine(written);
        FUZZ_CHECK(line.kind == devsim::ReplayLine::Kind::Record && line.bytes == record->bytes);
    }
    FUZZ_CHECK(log.error().empty() || log.error().starts_with("line "));
    // A second reading from the start gives the same.
    if (log.error().empty() && log.Rewind()) {
        int records = 0;
        while (log.Next()) ++records;
        FUZZ_CHECK(log.error().empty());
        FUZZ_CHECK((records == 0) == (previousLine == 0));
    }
    return 0;
}
