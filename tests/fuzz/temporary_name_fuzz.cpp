// The process ids read from the names of temporary files beside the settings file, which a
// save deletes when that process is gone.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/ini_temporary_posix.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte splits the rest into the settings file's name and a name in its folder.
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view fileName = rest.substr(0, data[0] % 16);
    const std::string_view name = rest.substr(fileName.size());
    if (fileName.empty() || fileName.find_first_of("/") != std::string_view::npos) return 0;
    const std::string file = "/folder/" + std::string(fileName);
    if (const auto owner = settings::TemporaryOwner(name, file)) {
        FUZZ_CHECK(*owner > 0);
        FUZZ_CHECK(name.starts_with("." + std::string(fileName) + "."));
        FUZZ_CHECK(name.ends_with(".tmp"));
        FUZZ_CHECK(name.find(std::to_string(*owner)) != std::string_view::npos);
    }
    // The names saves make read back as their process.
    const std::string made = "." + std::string(fileName) + "." + std::to_string(size) + ".3.tmp";
    FUZZ_CHECK(settings::TemporaryOwner(made, file) == static_cast<pid_t>(size));
    return 0;
}
