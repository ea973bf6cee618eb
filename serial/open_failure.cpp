/*
 * Explains why a serial device could not be opened: it turns errno into a cause and looks for the
 * process that holds the port. FindPortHolder asks the lock files first, then the kernel's list of
 * flocks, and last walks the open files of the processes in /proc; the first pid found wins and is
 * paired with its program name. Whatever cannot be read or parsed counts as "not found", so the
 * search goes on to the next source or ends with nothing.
 */
#include "serial/open_failure.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "serial/terminal_device.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

// Gives an empty name if the process has ended by now or its file cannot be read.
std::string ProgramOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Accepts only text that is a number from end to end: "4107" passes, while "self", "41x", empty
// text and values too large for the type give nothing. The scan of /proc relies on this to pick
// out the process directories.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4107 00:17:6 0 EOF", a waiting one with
// "->" after the number. The file is named by "major:minor:inode", the first two in hex.
std::optional<pid_t> LineFlockHolder(const std::string& line, dev_t fileSystem, ino_t inode) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // In the example line, word 4 is the pid 4107 and word 5 the file "00:17:6". A waiting entry
    // does not hold the lock and is passed over.
    if (words.size() < 6 || words[1] == "->" || words[1] != "FLOCK") return std::nullopt;
    const std::string& file = words[5];
    const std::size_t first = file.find(':');
    // Without a colon, first is npos and first + 1 wraps to 0, so this search finds nothing either
    // and the check below catches both cases.
    const std::size_t second = file.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    // "00:17:6" reads as major 0, minor 23 (17 in hex) and inode 6; the inode is decimal.
    const auto majorNumber = ParseNumber<unsigned>(std::string_view(file).substr(0, first), 16);
    const auto minorNumber =
        ParseNumber<unsigned>(std::string_view(file).substr(first + 1, second - first - 1), 16);
    const auto fileInode = ParseNumber<std::uint64_t>(std::string_view(file).substr(second + 1));
    if (!majorNumber || !minorNumber || !fileInode) return std::nullopt;
    if (*majorNumber != major(fileSystem) || *minorNumber != minor(fileSystem) ||
        *fileInode != inode) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid = ParseNumber<pid_t>(words[4]);
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

std::optional<pid_t> FlockHolder(const std::string& devicePath) {
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    std::ostringstream text;
    text << locks.rdbuf();
    // Uses st_dev, the file system the device node lies on, and not st_rdev, the device itself,
    // because /proc/locks names the locked file by its file system and inode.
    return FlockHolderIn(text.str(), st.st_dev, st.st_ino);
}

// Only the processes this user may look into are found; root sees them all.
std::optional<pid_t> ProcessWithDeviceOpen(const std::string& devicePath) {
    const pid_t self = getpid();
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::optional<pid_t> pid = ParseNumber<pid_t>(process->path().filename().string());
        // This process is skipped, as it may have the device open itself.
        if (!pid || *pid == self) continue;
        std::error_code fdError;
        // A process whose fd directory may not be read sets fdError, and the scan moves on to the
        // next one.
        for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd;
             !fdError && fd != fdEnd; fd.increment(fdError)) {
            std::error_code linkError;
            // The links give resolved paths, so devicePath must be resolved too; a symbolic link
            // to the device would match nothing.
            if (fs::read_symlink(fd->path(), linkError) == devicePath) return pid;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<pid_t> FlockHolderIn(std::string_view locks, dev_t fileSystem, ino_t inode) {
    std::istringstream lines{std::string(locks)};
    for (std::string line; std::getline(lines, line);) {
        if (std::optional<pid_t> pid = LineFlockHolder(line, fileSystem, inode)) return pid;
    }
    return std::nullopt;
}

std::optional<PortHolder> FindPortHolder(const std::string& devicePath,
                                         const std::string& givenPath) {
    std::optional<pid_t> pid = LockFileHolder(LockFilePath(devicePath));
    // The two paths can differ when the port was given by another name, and so can their lock
    // files.
    if (!pid) pid = LockFileHolder(LockFilePath(givenPath));
    if (!pid) pid = FlockHolder(devicePath);
    // Comes last because it is the most work: it may read each open file of each process.
    if (!pid) pid = ProcessWithDeviceOpen(devicePath);
    if (!pid) return std::nullopt;
    return PortHolder{*pid, ProgramOf(*pid)};
}

OpenFailureCause CauseOfOpenError(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return OpenFailureCause::NoSuchDevice;
        case EACCES:
        case EPERM:
            return OpenFailureCause::PermissionDenied;
        // A terminal that another process has put into exclusive mode refuses the open with EBUSY.
        case EBUSY:
            return OpenFailureCause::HeldByAnother;
        default:
            return OpenFailureCause::SystemError;
    }
}

}  // namespace serial
