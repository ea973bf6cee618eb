/*
 * Checks how port names become device paths, and the helpers that read lock files and the system's
 * list of terminal drivers. A COM name is resolved through symbolic links in a port directory;
 * scanned devices without a link get the numbers the links leave free, and an absolute path stands
 * for itself. Tests that need links make them in a scratch configuration, whose directory the
 * functions find through the environment. One test uses the machine's real devices and is skipped
 * where there are none.
 */
#include "serial/com_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "serial/terminal_device.h"
#include "tests/support/scratch_config.h"

namespace {

namespace fs = std::filesystem;
using serial::NumberScannedPorts;
using serial::ParseComName;
using serial::ResolvePortName;

TEST(ComNames, OnlyComAndANumberFromOneWithoutLeadingZerosIsAComName) {
    const struct {
        std::string name;
        std::optional<unsigned> number;
    } cases[] = {
        {"COM1", 1u},
        {"COM29", 29u},
        {"COM4294967295", std::numeric_limits<unsigned>::max()},
        {"", std::nullopt},
        {"COM", std::nullopt},
        {"COM0", std::nullopt},
        {"COM03", std::nullopt},
        {"com3", std::nullopt},
        {"COM3(used)", std::nullopt},
        {"COM 3", std::nullopt},
        {" COM3", std::nullopt},
        {"COM+3", std::nullopt},
        {"COM-3", std::nullopt},
        {"COM4294967296", std::nullopt},
        {"COM" + std::string(200, '9'), std::nullopt},
    };
    // 4294967295 is the largest 32-bit unsigned value. One more must give no number instead of
    // wrapping round to 0, and so must 200 digits.
    for (const auto& c : cases) EXPECT_EQ(ParseComName(c.name), c.number) << c.name;
}

TEST(ComNames, ScanNumbersGroupsInOrderAndSkipsWhatLinksTake) {
    const std::vector<std::string> scanned = {
        "/dev/ttyAMA1", "/dev/ttyUSB1", "/dev/ttyS10",  "/dev/ttyACM0", "/dev/ttyS2",
        "/dev/ttyUSB0", "/dev/ttyS0",   "/dev/ttyAMA0", "/dev/rfcomm0",
    };
    const struct {
        const char* what;
        std::map<unsigned, std::string> links;
        std::map<unsigned, std::string> expected;
    } cases[] = {
        {"no links",
         {},
         {{1, "/dev/ttyS0"},
          {2, "/dev/ttyS2"},
          {3, "/dev/ttyS10"},
          {4, "/dev/ttyUSB0"},
          {5, "/dev/ttyUSB1"},
          {6, "/dev/ttyACM0"},
          {7, "/dev/rfcomm0"},
          {8, "/dev/ttyAMA0"},
          {9, "/dev/ttyAMA1"}}},
        {"links to other devices take their numbers",
         {{1, "/dev/pts/4"}, {3, "/dev/pts/7"}},
         {{2, "/dev/ttyS0"},
          {4, "/dev/ttyS2"},
          {5, "/dev/ttyS10"},
          {6, "/dev/ttyUSB0"},
          {7, "/dev/ttyUSB1"},
          {8, "/dev/ttyACM0"},
          {9, "/dev/rfcomm0"},
          {10, "/dev/ttyAMA0"},
          {11, "/dev/ttyAMA1"}}},
        {"a linked device is not numbered again",
         {{7, "/dev/ttyUSB0"}, {2, "/dev/ttyS0"}},
         {{1, "/dev/ttyS2"},
          {3, "/dev/ttyS10"},
          {4, "/dev/ttyUSB1"},
          {5, "/dev/ttyACM0"},
          {6, "/dev/rfcomm0"},
          {8, "/dev/ttyAMA0"},
          {9, "/dev/ttyAMA1"}}},
    };
    // Groups follow in the order ttyS, ttyUSB, ttyACM, rfcomm, ttyAMA, and within a group the
    // number counts, not the spelling: ttyS2 comes before ttyS10. In the last case ttyS0 and
    // ttyUSB0 are linked as 2 and 7, so ttyS2 gets 1, ttyS10 skips to 3, and ttyAMA0 skips from 6
    // to 8.
    for (const auto& c : cases)
        EXPECT_EQ(NumberScannedPorts(c.links, scanned), c.expected) << c.what;
}

TEST(ComNames, PortDirectoryFollowsTheEnvironmentOnEveryCall) {
    testbed::ScratchConfig config;
    EXPECT_EQ(serial::PortDirectory(), config.portDirectory());

    // Copied into a string before setenv runs, since changing the variable may invalidate the
    // pointer getenv returned.
    const char* home = std::getenv("HOME");
    const std::optional<std::string> previousHome =
        home ? std::optional<std::string>(home) : std::nullopt;
    setenv("HOME", "/home/someone", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config below HOME.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(serial::PortDirectory(), fs::path("/home/someone/.config/comdebug/ports"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(serial::PortDirectory(), fs::path("/home/someone/.config/comdebug/ports"));
    // The environment belongs to the whole process, so a changed HOME would reach the tests that
    // run after this one.
    if (previousHome) {
        setenv("HOME", previousHome->c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST(ComNames, LinksWinAndPathsStandAsGiven) {
    testbed::ScratchConfig config;
    config.LinkPort(1, "/dev/pts/41");
    config.LinkPort(12, "/dev/absent-device");
    // A relative target starts from the folder that holds the link: from comdebug/ports,
    // ../elsewhere leads to comdebug/elsewhere.
    fs::create_symlink("../elsewhere/ttyV0", config.portDirectory() / "COM5");
    fs::create_symlink("/dev/pts/42", config.portDirectory() / "COM05");
    fs::create_symlink("/dev/pts/43", config.portDirectory() / "COM6(used)");

    EXPECT_EQ(ResolvePortName("COM1"), "/dev/pts/41");
    EXPECT_EQ(ResolvePortName("COM12"), "/dev/absent-device");
    EXPECT_EQ(ResolvePortName("COM5"), (config.root() / "comdebug/elsewhere/ttyV0").string());
    EXPECT_EQ(ResolvePortName("/dev/pts/9"), "/dev/pts/9");
    EXPECT_EQ(ResolvePortName("/dev/../etc/passwd"), "/dev/../etc/passwd");
    // Five links exist, but COM05 and COM6(used) are no COM names, which leaves COM1, COM12 and
    // COM5. The absent device behind COM12 does not matter.
    EXPECT_EQ(serial::ReadPortLinks().size(), 3u);
    for (const char* name : {"COM05", "COM6(used)", "COM1(used)", "", "pts/9", "COM0"}) {
        EXPECT_EQ(ResolvePortName(name), std::nullopt) << name;
    }
    // The length of 13 keeps the zero byte and the /x after it in the string. A C call would stop
    // at the zero and open /dev/pts/9, so such a name is refused.
    EXPECT_EQ(ResolvePortName(std::string("/dev/pts/9\0/x", 13)), std::nullopt);
    EXPECT_EQ(ResolvePortName(std::string(200, 'C')), std::nullopt);
}

TEST(ComNames, EveryScannedDeviceHasOneNumberAndALinkedOneNoOther) {
    const std::vector<std::string> devices = serial::ScanPortDevices();
    if (devices.empty()) GTEST_SKIP() << "no serial device on this machine";
    testbed::ScratchConfig config;

    // Collects the numbers from 1 to 64 that resolve to the device; one with a higher number would
    // seem to have none.
    const auto namesOf = [](const std::string& device) {
        std::vector<unsigned> numbers;
        for (unsigned n = 1; n <= 64; ++n) {
            if (ResolvePortName("COM" + std::to_string(n)) == device) numbers.push_back(n);
        }
        return numbers;
    };
    for (const std::string& device : devices) {
        EXPECT_EQ(namesOf(fs::canonical(device).string()).size(), 1u) << device;
    }

    const std::string linked = fs::canonical(devices.front()).string();
    config.LinkPort(40, linked);
    // The link must replace the number the scan gave the device, not add a second one.
    EXPECT_EQ(namesOf(linked), std::vector<unsigned>{40});
}

TEST(LockFiles, NamedAfterThePathBelowDevOrTheBaseName) {
    const struct {
        const char* device;
        const char* lockFile;
    } cases[] = {
        {"/dev/pts/3", "/run/lock/LCK..pts_3"},
        {"/dev/ttyUSB0", "/run/lock/LCK..ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI-if00", "/run/lock/LCK..serial_by-id_usb-FTDI-if00"},
        {"/dev//ttyS1", "/run/lock/LCK..ttyS1"},
        {"/tmp/ports/ttyV0", "/run/lock/LCK..ttyV0"},
        {"/devices/ttyX", "/run/lock/LCK..ttyX"},
    };
    // Below /dev/ each further slash becomes an underscore, and a doubled slash counts as one.
    // /devices/ttyX merely begins with the same letters, so it is named by its last part, as
    // /tmp/ports/ttyV0 is.
    for (const auto& c : cases) EXPECT_EQ(serial::LockFilePath(c.device), c.lockFile) << c.device;
}

TEST(LockFiles, TheLeadingNumberIsTheHoldersProcess) {
    const struct {
        std::string text;
        std::optional<pid_t> pid;
    } cases[] = {
        {"      1234\n", 1234},         {"1234", 1234},
        {"  77\nminicom\nroot\n", 77},  {"", std::nullopt},
        {"\n", std::nullopt},           {"minicom", std::nullopt},
        {"         0\n", std::nullopt}, {"-12\n", std::nullopt},
        {"12ab\n", std::nullopt},       {"99999999999999999999\n", std::nullopt},
    };
    // Blanks before the number are skipped and later lines ignored, but 12ab is refused as a whole
    // instead of read as 12. Zero, negative and overflowing numbers name no process.
    for (const auto& c : cases) EXPECT_EQ(serial::ParseLockPid(c.text), c.pid) << c.text;
}

TEST(TerminalLines, OnlySerialAndPtySlaveDriversCount) {
    const std::string drivers =
        "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
        "/dev/ptmx            /dev/ptmx       5       2 system\n"
        "serial               /dev/ttyS       4 64-95 serial\n"
        "usbserial            /dev/ttyUSB   188 0-511 serial\n"
        "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
        "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
        "unknown              /dev/tty        4 1-63 console\n"
        "broken line\n"
        // Numbers no device can have, found by fuzzing: they wrapped the range round.
        "seri 64 9999999999994 041-9999999999999999999 serial\n"
        "big /dev/big 4096 0 serial\n"
        "wide /dev/wide 4 0-1048576 serial\n"
        "huge /dev/huge 17592186044415 1048575-1048575 serial\n";
    const std::vector<serial::DriverRange> ranges = serial::ParseSerialDriverRanges(drivers);
    ASSERT_EQ(ranges.size(), 3u);
    // Mirrors the packing of the ranges: the minor number fills the low 20 bits, so 4 and 64 give
    // 4194368. A minor of 1048576 would spill into the major number and turn 4 into 5, which is
    // why the "wide" line must be dropped.
    const auto number = [](std::uint64_t major, std::uint64_t minor) {
        return (major << 20) | minor;
    };
    EXPECT_EQ(ranges[0].first, number(4, 64));
    EXPECT_EQ(ranges[0].last, number(4, 95));
    EXPECT_EQ(ranges[1].last, number(188, 511));
    EXPECT_EQ(ranges[2].first, number(136, 0));
    EXPECT_EQ(ranges[2].last, number(136, 1048575));
}

}  // namespace
