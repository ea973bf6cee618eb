#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "settings/ini_text.h"

namespace settings {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

enum class FileState { Missing, Read, Unreadable };

struct FileContent {
    FileState state = FileState::Missing;
    std::string bytes;
    mode_t mode = 0;
};

FileContent ReadWholeFile(const std::filesystem::path& file) {
    FileContent content;
    // Non-blocking, so that a FIFO in the file's place cannot stall the open.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno != ENOENT && errno != ENOTDIR) content.state = FileState::Unreadable;
        return content;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        content.state = FileState::Unreadable;
        return content;
    }
    content.mode = status.st_mode & 07777;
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

// A new temporary file next to file, or -1.
int CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
    static std::atomic<unsigned> serial{0};
    const std::string prefix = "." + file.filename().string() + "." + std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = file.parent_path() / (prefix + "." + std::to_string(serial++) + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Puts bytes in the file's place in one step, or leaves everything as it was. The file keeps
// the permissions of the one it replaces.
bool ReplaceFile(const std::filesystem::path& file, std::string_view bytes,
                 const FileContent& old) {
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    if (error) return false;
    std::filesystem::path temporary;
    Descriptor fd(CreateTemporary(file, temporary));
    if (fd.get() < 0) return false;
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

}  // namespace

IniWriteError::IniWriteError(const std::string& displayName)
    : std::runtime_error("Unable to write to " + displayName) {}

IniFile::IniFile(std::filesystem::path file, std::string displayName)
    : file_(std::move(file)),
      displayName_(displayName.empty() ? file_.filename().string() : std::move(displayName)) {}

std::string IniFile::Content() const {
    std::string content = ReadWholeFile(file_).bytes;
    for (const auto& [section, key, value] : staged_)
        content = SetIniValue(content, section, key, value);
    return content;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    return FindIniValue(Content(), section, key).value_or(std::string(defaultValue));
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    return ParseIniInteger(ReadString(section, key, "")).value_or(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    staged_.emplace_back(section, key, value);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::UpdateFile() {
    if (staged_.empty()) return;
    const FileContent old = ReadWholeFile(file_);
    // Replacing a file that cannot be read would lose whatever else it holds.
    if (old.state == FileState::Unreadable) throw IniWriteError(displayName_);
    std::string content = old.bytes;
    for (const auto& [section, key, value] : staged_)
        content = SetIniValue(content, section, key, value);
    if (!ReplaceFile(file_, content, old)) throw IniWriteError(displayName_);
    staged_.clear();
}

}  // namespace settings
