// The options file's reader and writer on arbitrary file content.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/options.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const protocol::LoadedOptions loaded = protocol::ParseOptionsText(text);
    FUZZ_CHECK(loaded.replaceable == loaded.problem.empty());
    FUZZ_CHECK(loaded.problem.find('\n') == std::string::npos);
    if (!loaded.replaceable) {
        FUZZ_CHECK(loaded.options == protocol::Options{});
        return 0;
    }
    // A save over the file reads back as the options it was given, and a second save over
    // that changes nothing.
    protocol::Options changed = loaded.options;
    changed.logTime = !changed.logTime;
    const std::string saved = protocol::RenderOptionsText(changed, text);
    const protocol::LoadedOptions again = protocol::ParseOptionsText(saved);
    FUZZ_CHECK(again.problem.empty());
    FUZZ_CHECK(again.options == changed);
    FUZZ_CHECK(protocol::RenderOptionsText(changed, saved) == saved);
    return 0;
}
