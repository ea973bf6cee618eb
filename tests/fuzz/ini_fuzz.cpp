// The INI reader and writer on arbitrary file content.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "settings/ini_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Names the input picks from: plain, other case, double-byte with ']' and 'A' as trail bytes.
constexpr std::string_view kSections[] = {"tz483cn_uart", "TZ483CN_UART", "s", "\x81\x5D"};
constexpr std::string_view kKeys[] = {"k", "K", "\xB4\xAE\xBF\xDA", "\x81\x41", "\x81\x61"};
// Names none of kKeys matches.
constexpr std::string_view kOtherKeys[] = {"other", "\xB2\xA8\xCC\xD8\xC2\xCA"};

void CheckValue(const std::optional<std::string>& value, std::string_view ini) {
    if (!value) return;
    FUZZ_CHECK(value->size() <= settings::kMaxIniValueBytes);
    FUZZ_CHECK(ini.find(*value) != std::string_view::npos);
    settings::ParseIniInteger(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view section = kSections[data[0] % std::size(kSections)];
    const std::string_view key = kKeys[(data[0] >> 4) % std::size(kKeys)];
    const std::string_view other = kOtherKeys[data[1] >> 7];
    const std::size_t valueSize = data[1] % 64;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string_view value = rest.substr(0, valueSize);
    const std::string_view ini = rest.substr(value.size());

    const auto before = settings::FindIniValue(ini, section, key);
    CheckValue(before, ini);
    const auto otherBefore = settings::FindIniValue(ini, section, other);
    CheckValue(otherBefore, ini);
    CheckValue(settings::FindIniValue(ini, "", ""), ini);

    // A written value reads back as it does from a file of its own, and a save leaves the
    // other keys as they were.
    const std::string after = settings::SetIniValue(ini, section, key, value);
    FUZZ_CHECK(
        settings::FindIniValue(after, section, key) ==
        settings::FindIniValue(settings::SetIniValue("", section, key, value), section, key));
    FUZZ_CHECK(settings::FindIniValue(after, section, other) == otherBefore);
    return 0;
}
