/*
 * Decides from kernel tables and lock files whether a path is a serial line and whether another
 * process holds it, without opening the device. FindTerminalLine resolves links, then matches the
 * device number against the ranges parsed from /proc/tty/drivers and asks sysfs about empty slots.
 * The lock functions work on a path from LockFilePath: CreateLockFile writes our process id,
 * LockFileHolder tests the id found there, and RemoveLockFile deletes the file if the id is still
 * ours. Files that cannot be read yield empty text, which the parsers and comparisons take as no
 * match.
 */
#include "serial/terminal_device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace serial {
namespace {

constexpr unsigned kMinorBits = 20;
constexpr unsigned kMajorBits = 12;

// Returns at most limit bytes and cuts off the rest. A file that cannot be opened looks like an
// empty one.
std::string ReadSmallFile(const std::string& path, std::size_t limit) {
    // O_NOFOLLOW concerns the last path component alone, so the links in /sys/dev/char still work
    // as directories, while a lock file that is itself a link is not read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string text(limit, '\0');
    std::size_t filled = 0;
    // One read may return less than the whole file, so this goes on until end of file, an error or
    // the limit.
    while (filled < text.size()) {
        const ssize_t n = read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(filled);
    return text;
}

// The text comes back without its line end, so "Y\n" compares equal to "Y". A missing attribute
// gives an empty string.
std::string SysfsAttribute(dev_t device, const char* attribute) {
    const std::string path = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device)) + "/" + attribute;
    std::string text = ReadSmallFile(path, 64);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "64-95" stops at the dash and is refused, as is an empty
    // text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string ResolveLinks(const std::string& path) {
    // realpath allocates the result with malloc when given no buffer, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::uint64_t KernelDeviceNumber(dev_t device) {
    // ttyS1, device 4:65, becomes 4 * 1048576 + 65 = 4194369.
    return (static_cast<std::uint64_t>(major(device)) << kMinorBits) | minor(device);
}

std::vector<DriverRange> ParseSerialDriverRanges(std::string_view drivers) {
    // Each line: name, node prefix, major, minor or first-last minor, type. The type is last,
    // so it is read from the end.
    std::vector<DriverRange> ranges;
    std::istringstream lines{std::string(drivers)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 5) continue;
        const std::string& type = words.back();
        if (type != "serial" && type != "pty:slave") continue;
        const std::optional<std::uint64_t> majorNumber = ParseNumber(words[words.size() - 3]);
        const std::string_view minors = words[words.size() - 2];
        const std::size_t dash = minors.find('-');
        const std::optional<std::uint64_t> firstMinor = ParseNumber(minors.substr(0, dash));
        // A single minor such as "64" is a range of one, with first and last equal.
        const std::optional<std::uint64_t> lastMinor =
            dash == std::string_view::npos ? firstMinor : ParseNumber(minors.substr(dash + 1));
        if (!majorNumber || !firstMinor || !lastMinor || *lastMinor < *firstMinor) continue;
        // The kernel prints each range within one major; larger numbers name no device.
        if (*majorNumber >> kMajorBits != 0 || *lastMinor >> kMinorBits != 0) continue;
        const std::uint64_t base = *majorNumber << kMinorBits;
        // "4" and "64-95" give 4194368 to 4194399, both ends included. The limits above keep the
        // shift from overflowing.
        ranges.push_back({base + *firstMinor, base + *lastMinor});
    }
    return ranges;
}

std::vector<DriverRange> ReadSerialDriverRanges() {
    return ParseSerialDriverRanges(ReadSmallFile("/proc/tty/drivers", 65536));
}

std::optional<TerminalLine> FindTerminalLine(const std::string& path) {
    return FindTerminalLine(path, ReadSerialDriverRanges());
}

std::optional<TerminalLine> FindTerminalLine(const std::string& path,
                                             const std::vector<DriverRange>& serialDrivers) {
    // The number check and the returned path both use the resolved name, so a link changed
    // afterwards does not alter the result.
    const std::string resolved = ResolveLinks(path);
    if (resolved.empty()) return std::nullopt;
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;

    const std::uint64_t number = KernelDeviceNumber(st.st_rdev);
    bool serialLine = false;
    // With no ranges, as when the driver list cannot be read, no path is accepted.
    for (const DriverRange& range : serialDrivers) {
        serialLine = serialLine || (number >= range.first && number <= range.last);
    }
    if (!serialLine) return std::nullopt;
    // A pseudo-terminal has no type attribute, so its empty text is not "0" and it passes.
    if (IsEmptySerialSlot(st.st_rdev)) return std::nullopt;
    return TerminalLine{resolved, st.st_rdev};
}

bool IsKernelConsole(dev_t device) { return SysfsAttribute(device, "console") == "Y"; }

bool IsEmptySerialSlot(dev_t device) { return SysfsAttribute(device, "type") == "0"; }

std::string LockFilePath(std::string_view devicePath) {
    // Works on the text alone and resolves no links: two names for one device give two lock names
    // unless the caller resolves them first.
    const std::filesystem::path normal = std::filesystem::path(devicePath).lexically_normal();
    const std::filesystem::path relative = normal.lexically_relative("/dev");
    std::string name;
    // "/dev/../tmp/x" normalizes to "/tmp/x", which is "../tmp/x" seen from /dev, so the base name
    // "x" is used.
    if (!relative.empty() && !relative.string().starts_with("..")) {
        name = relative.string();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
    } else {
        name = normal.filename().string();
    }
    return std::string(kLockDirectory) + "/LCK.." + name;
}

std::optional<pid_t> ParseLockPid(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Zero and negative numbers must not get through: kill would take them as process groups.
    if (error != std::errc() || pid <= 0) return std::nullopt;
    if (end != text.data() + text.size() && *end != '\n' && *end != ' ') return std::nullopt;
    return pid;
}

std::optional<pid_t> LockFileHolder(const std::string& lockFile) {
    const std::optional<pid_t> pid = ParseLockPid(ReadSmallFile(lockFile, 128));
    // Signal 0 delivers nothing and just tests for the process. EPERM means that it exists but
    // belongs to another user, so the lock counts as held.
    if (pid && (kill(*pid, 0) == 0 || errno == EPERM)) return pid;
    return std::nullopt;
}

bool LockFileHeld(const std::string& lockFile) { return LockFileHolder(lockFile).has_value(); }

LockOutcome CreateLockFile(const std::string& lockFile) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int length =
                std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            const bool written = write(fd, text, length) == length;
            close(fd);
            if (written) return LockOutcome::Created;
            // A file without a full process id would name no holder, so it is taken away again.
            unlink(lockFile.c_str());
            return LockOutcome::Unavailable;
        }
        if (errno != EEXIST) return LockOutcome::Unavailable;
        if (LockFileHeld(lockFile)) return LockOutcome::Held;
        // Stale: its process is gone. If it cannot be removed, the other marks must do.
        if (unlink(lockFile.c_str()) != 0 && errno != ENOENT) return LockOutcome::Unavailable;
    }
    // Both rounds found a file that was there and stale, so others are competing for the name; it
    // is reported as held instead of trying on.
    return LockOutcome::Held;
}

void RemoveLockFile(const std::string& lockFile) {
    // An unreadable or malformed file gives no id and compares unequal, so another process's lock
    // stays.
    if (ParseLockPid(ReadSmallFile(lockFile, 128)) == getpid()) unlink(lockFile.c_str());
}

}  // namespace serial
