// COM names as typed into the port box or found as links in the port folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/com_names.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::optional<unsigned> n = serial::ParseComName(name);
    // Each number has exactly one name.
    if (n) {
        FUZZ_CHECK(*n >= 1);
        FUZZ_CHECK(name == "COM" + std::to_string(*n));
    }
    return 0;
}
