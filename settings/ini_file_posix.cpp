// Reading and replacing the settings file with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <string_view>
#include <utility>

#include "settings/ini_file_io.h"
#include "settings/ini_temporary_posix.h"

namespace settings {
namespace {

// Owns one descriptor and closes it at the end of the scope; a negative number means there is
// nothing to close. Copying is barred because two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor cannot close a number that the caller has closed and the
    // system may have given out again.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// write may take fewer bytes than it was given, so the loop goes on with the rest. A call
// interrupted by a signal before it wrote anything is repeated.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Temporary files are named ".<file>.<pid>.<serial>.tmp".
std::string TemporaryPrefix(const std::filesystem::path& file) {
    // Appended in place: GCC's -Wrestrict takes "." + name + "." for an overlapping copy.
    std::string prefix = ".";
    prefix += file.filename().string();
    prefix += '.';
    return prefix;
}
constexpr std::string_view kTemporarySuffix = ".tmp";

// A save that was killed leaves its temporary file behind; once its process is gone, nobody
// else will remove it.
void RemoveStaleTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // A folder that cannot be listed just ends the loop: the cleanup has no say in whether the
    // save succeeds.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& entry = it->path();
        const std::optional<pid_t> owner = TemporaryOwner(entry.filename().string(), file);
        // Files with our own process id are left alone, as another thread may be in the middle of
        // a save.
        if (!owner || *owner == ::getpid()) continue;
        // Signal 0 delivers nothing and just tests whether the process exists. EPERM means it runs
        // under another user, so the file goes only on ESRCH.
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            ::unlink(entry.c_str());
        }
    }
}

// A new temporary file next to file, or -1.
int CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
    // Shared by all threads, so two saves in one process get different names.
    static std::atomic<unsigned> serial{0};
    const std::string prefix = TemporaryPrefix(file) + std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = file.parent_path() /
                    (prefix + "." + std::to_string(serial++) + std::string(kTemporarySuffix));
        // O_EXCL makes the open fail on a name already taken, even by a link, so no existing file
        // is written into. A taken name moves on to the next serial; another error is returned at
        // once.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

// For TZ.INI, ".TZ.INI.4711.0.tmp" loses its ends and leaves "4711.0"; the dot at 4 splits it into
// process 4711 and serial 0. ".TZ.INI.4711.tmp" leaves no dot and gives nothing.
std::optional<pid_t> TemporaryOwner(std::string_view name, const std::filesystem::path& file) {
    const std::string prefix = TemporaryPrefix(file);
    // ".TZ.INI.tmp" has both ends, overlapping.
    if (name.size() < prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string_view serial = name.substr(dot + 1);
    if (serial.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    const char* const end = name.data() + dot;
    const auto [stop, error] = std::from_chars(name.data(), end, pid);
    // from_chars reads a minus sign, and kill takes zero and negative numbers as process groups,
    // so such names must not pass.
    if (error != std::errc() || stop != end || pid <= 0) return std::nullopt;
    return pid;
}

FileContent ReadWholeFile(const std::filesystem::path& file) {
    FileContent content;
    // Non-blocking, so that a FIFO in the file's place cannot stall the open.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // ENOTDIR means a part of the path is not a folder, so no file of that name can exist and
        // it counts as missing.
        if (errno != ENOENT && errno != ENOTDIR) content.state = FileState::Unreadable;
        return content;
    }
    struct stat status {};
    // Asked of the open descriptor, so the answer is about the very file that is read below.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        content.state = FileState::Unreadable;
        return content;
    }
    content.mode = status.st_mode & 07777;
    content.owner = status.st_uid;
    // The size just saves reallocations; the loop reads to the end even when the file has grown or
    // shrunk since.
    content.bytes.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            content.state = FileState::Unreadable;
            content.bytes.clear();
            return content;
        }
        content.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    content.state = FileState::Read;
    return content;
}

bool ReplaceWholeFile(const std::filesystem::path& file, std::string_view bytes,
                      const FileContent& old) {
    RemoveStaleTemporaries(file);
    std::filesystem::path temporary;
    Descriptor fd(CreateTemporary(file, temporary));
    if (fd.get() < 0) return false;
    // The order matters. The mode is set on the descriptor because the umask has already cut the
    // bits given to open; a new file keeps that default. The bytes are synced before the rename,
    // so a crash cannot leave the name on half-written content. close is checked too, as some file
    // systems report a failed write there. The first failure skips the rest, the rename included.
    const bool replaced = (old.state != FileState::Read || ::fchmod(fd.get(), old.mode) == 0) &&
                          WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
                          ::close(fd.release()) == 0 &&
                          ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!replaced) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The file is in place already; syncing its folder only makes the rename durable sooner.
    const Descriptor folder(::open(file.has_parent_path() ? file.parent_path().c_str() : ".",
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

std::optional<std::filesystem::path> FollowLinks(std::filesystem::path file) {
    constexpr int kMostLinks = 40;  // the kernel's own limit
    for (int depth = 0; depth < kMostLinks; ++depth) {
        struct stat status {};
        // A path that is missing or no link ends the walk and is returned as it stands; the later
        // read finds out which it is.
        if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return file;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error) return std::nullopt;
        // A relative target counts from the link's own folder: /a/TZ.INI leading to real/TZ.INI
        // becomes /a/real/TZ.INI.
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return std::nullopt;
}

// The system lets root write whatever the mode says, so for root the bits themselves decide. With
// mode 0464, a file owned by root is forbidden because its owner bit is off, while one owned by
// another user passes on its group bit. A missing file forbids nothing.
bool WriteForbidden(const std::filesystem::path& file, const FileContent& content) {
    if (content.state != FileState::Read) return false;
    if (::geteuid() != 0) return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0;
    const mode_t writeBits = content.owner == 0 ? S_IWUSR : (S_IWUSR | S_IWGRP | S_IWOTH);
    return (content.mode & writeBits) == 0;
}

}  // namespace settings
