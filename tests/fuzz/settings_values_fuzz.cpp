// The thirteen values LoadSettings takes from any TZ.INI, and what a save keeps of them.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/settings_store.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool Same(const settings::StoredSettings& a, const settings::StoredSettings& b) {
    return a.choices == b.choices && a.slotTexts == b.slotTexts && a.intervals == b.intervals;
}

bool IsOneLine(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder of its own, in memory where there is one, for the settings file.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    static std::string folder = std::string(base) + "/settings_values_fuzz.XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    std::filesystem::create_directories(settings::SettingsFilePath().parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(settings::SettingsFilePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const settings::StoredSettings loaded = settings::LoadSettings();
    for (const std::string& text : loaded.slotTexts) FUZZ_CHECK(IsOneLine(text));
    for (const std::string& text : loaded.intervals) FUZZ_CHECK(IsOneLine(text));
    // The port shown for the stored one is stored as the same again.
    const std::int32_t port = loaded.choices[settings::kPortChoice];
    if (const auto shown = settings::ShownPortOf(port); shown && !shown->empty()) {
        FUZZ_CHECK(settings::StoredPortOf(*shown) == port);
    }
    // After one save, what is loaded is what was saved.
    settings::SaveSettings(loaded);
    const settings::StoredSettings once = settings::LoadSettings();
    settings::SaveSettings(once);
    FUZZ_CHECK(Same(settings::LoadSettings(), once));
    return 0;
}
