// The flock holder of a device as the text of /proc/locks tells it.

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

#include "serial/open_failure.h"

namespace {

struct LocksCase {
    // Also serves as the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* what;
    std::string locks;
    std::optional<pid_t> holder;  // of the file 00:17, inode 6
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const LocksCase& c, std::ostream* out) { *out << c.what; }

class ProcLocks : public testing::TestWithParam<LocksCase> {};

TEST_P(ProcLocks, NameTheHolderOfTheFile) {
    // The device numbers in the text are hexadecimal, so 00:17 is minor 23, while the inode is
    // decimal.
    EXPECT_EQ(serial::FlockHolderIn(GetParam().locks, makedev(0x00, 0x17), 6), GetParam().holder);
}

// In after_other_locks, each of the first three lines misses in one respect: a POSIX lock, inode
// 7, device 00:18. Kind, inode and device must therefore match together. The "->" line is a
// process still waiting for the lock.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProcLocks,
    testing::Values(
        LocksCase{"flock", "1: FLOCK  ADVISORY  WRITE 4107 00:17:6 0 EOF\n", 4107},
        LocksCase{"after_other_locks",
                  "1: POSIX  ADVISORY  WRITE 99 00:17:6 0 EOF\n"
                  "2: FLOCK  ADVISORY  WRITE 98 00:17:7 0 EOF\n"
                  "3: FLOCK  ADVISORY  WRITE 97 00:18:6 0 EOF\n"
                  "4: FLOCK  ADVISORY  WRITE 4107 00:17:6 0 EOF\n",
                  4107},
        LocksCase{"hex_device_numbers", "1: FLOCK  ADVISORY  WRITE 5 00:17:6 0 EOF\n", 5},
        LocksCase{"a_waiter_is_no_holder", "1: -> FLOCK  ADVISORY  WRITE 5 00:17:6 0 EOF\n",
                  std::nullopt},
        LocksCase{"process_0", "1: FLOCK  ADVISORY  WRITE 00 00:17:6 0 EOF\n", std::nullopt},
        LocksCase{"negative_process", "1: FLOCK  ADVISORY  WRITE -1 00:17:6 0 EOF\n", std::nullopt},
        LocksCase{"no_newline_at_the_end", "1: FLOCK  ADVISORY  WRITE 12 00:17:6 0 EOF", 12},
        LocksCase{"cut_short", "1: FLOCK  ADVISORY  WRITE 12 00:17", std::nullopt},
        LocksCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
