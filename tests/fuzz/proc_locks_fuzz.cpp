// The text of /proc/locks, searched for the flock holder of a device.
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "serial/open_failure.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // The device's file system and inode from the first bytes, the text from the rest.
    const dev_t fileSystem = makedev(data[0], data[1]);
    const ino_t inode = static_cast<ino_t>(data[2]) << 8 | data[3];
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
    if (const auto pid = serial::FlockHolderIn(text, fileSystem, inode)) {
        FUZZ_CHECK(*pid > 0);
        FUZZ_CHECK(text.find(std::to_string(*pid)) != std::string_view::npos);
    }
    // A lock as the kernel writes it is found after any other lines.
    char line[128];
    std::snprintf(line, sizeof line, "\n9: FLOCK  ADVISORY  WRITE 4107 %02x:%02x:%lu 0 EOF\n",
                  major(fileSystem), minor(fileSystem), static_cast<unsigned long>(inode));
    FUZZ_CHECK(serial::FlockHolderIn(std::string(text) + line, fileSystem, inode).has_value());
    FUZZ_CHECK(serial::FlockHolderIn(line, fileSystem, inode) == 4107);
    return 0;
}
