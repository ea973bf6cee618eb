// The reader of /proc/tty/drivers on arbitrary text.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "serial/terminal_device.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ranges = serial::ParseSerialDriverRanges(text);
    // At most one range a line, each the right way round.
    FUZZ_CHECK(ranges.size() <=
               static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (const serial::DriverRange& range : ranges) FUZZ_CHECK(range.first <= range.last);
    return 0;
}
