// UUCP lock files as other programs write them, and the lock file named after a device path.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "serial/terminal_device.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckLockText(std::string_view text) {
    const std::optional<pid_t> pid = serial::ParseLockPid(text);
    if (!pid) return;
    FUZZ_CHECK(*pid > 0);
    FUZZ_CHECK(text.find(std::to_string(*pid)) != std::string_view::npos);
    // What this program writes reads back as the same process.
    char written[16];
    std::snprintf(written, sizeof written, "%10d\n", static_cast<int>(*pid));
    FUZZ_CHECK(serial::ParseLockPid(written) == pid);
}

void CheckLockPath(std::string_view device) {
    // Whatever the name, the lock file lies directly in the lock folder.
    const std::string path = serial::LockFilePath(device);
    const std::string folder = std::string(serial::kLockDirectory) + "/LCK..";
    FUZZ_CHECK(path.starts_with(folder));
    const std::string_view name = std::string_view(path).substr(folder.size());
    FUZZ_CHECK(name.find('/') == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckLockText(bytes);
    CheckLockPath(bytes);
    return 0;
}
