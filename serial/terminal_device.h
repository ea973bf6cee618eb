#pragma once

// The checks around opening a terminal line: which devices count as serial lines, and the marks
// (UUCP lock files, the kernel console) that tell a line is taken without opening it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

inline constexpr std::string_view kLockDirectory = "/run/lock";

// A serial or pseudo-terminal line, after resolving every link.
struct TerminalLine {
    std::string path;
    dev_t device = 0;
};

// The device numbers of one line of /proc/tty/drivers, as the kernel counts them: major * 2^20
// plus minor, so that a range of minors may run on into the next majors.
struct DriverRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

std::uint64_t KernelDeviceNumber(dev_t device);

// The ranges of the drivers of type "serial" and "pty:slave" in /proc/tty/drivers text.
std::vector<DriverRange> ParseSerialDriverRanges(std::string_view drivers);

// The serial and pseudo-terminal drivers of /proc/tty/drivers now.
std::vector<DriverRange> ReadSerialDriverRanges();

// The line behind path when it is a serial line with hardware or a pseudo-terminal slave;
// nothing for every other file, which must then not be opened. The drivers are read anew
// unless given.
std::optional<TerminalLine> FindTerminalLine(const std::string& path);
std::optional<TerminalLine> FindTerminalLine(const std::string& path,
                                             const std::vector<DriverRange>& serialDrivers);

bool IsKernelConsole(dev_t device);

// A serial port slot that the driver lists but no UART stands behind (its type is 0).
bool IsEmptySerialSlot(dev_t device);

// "/run/lock/LCK..pts_3" for "/dev/pts/3"; outside /dev the base name is used.
std::string LockFilePath(std::string_view devicePath);

// The process id at the start of a lock file's text ("%10d\n", maybe followed by more lines).
std::optional<pid_t> ParseLockPid(std::string_view text);

// The process a lock file names, when the file exists and that process is still running.
std::optional<pid_t> LockFileHolder(const std::string& lockFile);
bool LockFileHeld(const std::string& lockFile);

enum class LockOutcome { Created, Held, Unavailable };

// Creates the lock file with this process's id, replacing a stale one. Unavailable when the
// lock directory does not let us (read-only, no permission); the other marks still apply then.
LockOutcome CreateLockFile(const std::string& lockFile);

// Removes the lock file if it still holds this process's id.
void RemoveLockFile(const std::string& lockFile);

}  // namespace serial
