// Reading and replacing the settings file with Win32 calls.
#include <windows.h>

#include <atomic>
#include <string>

#include "settings/ini_file_io.h"

namespace settings {
namespace {

// Owns one file handle. The empty state is INVALID_HANDLE_VALUE, which is what CreateFileW returns
// on failure, and not null.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Can be called again: the first call reports how the close went and empties the object, later
    // ones do nothing and return true. The destructor relies on this after an explicit close.
    bool Close() {
        if (!valid()) return true;
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE handle_;
};

// The attributes a replacement takes over from the file it replaces (read-only files are
// not replaced).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes three calls when each writes its piece in full.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure, or the loop would never
        // end.
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// A new temporary file next to file.
HANDLE CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
    static std::atomic<unsigned> serial{0};
    const std::wstring prefix =
        file.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = file.parent_path() / (prefix + L"." + std::to_wstring(serial++) + L".tmp");
        // CREATE_NEW refuses a name already taken, and the next serial is tried. Share mode 0
        // keeps other programs from opening the file until the handle is closed.
        const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

FileContent ReadWholeFile(const std::filesystem::path& file) {
    FileContent content;
    // All three kinds of sharing are allowed, so the read gets along with a program that has the
    // file open for writing and does not stop others from renaming or deleting it.
    const Handle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        // A missing folder counts as a missing file; other errors mean something may be there that
        // a save must not replace.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            content.state = FileState::Unreadable;
        }
        return content;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // Devices and pipes can be opened by name too, so the type is checked before any byte is read.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        content.state = FileState::Unreadable;
        return content;
    }
    // Here mode holds file attributes, not permission bits. Zero means there is nothing to carry
    // over, as for a missing file.
    content.mode = information.dwFileAttributes & kKeptAttributes;
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle.get(), chunk, sizeof chunk, &n, nullptr)) {
            content.state = FileState::Unreadable;
            content.bytes.clear();
            return content;
        }
        if (n == 0) break;
        content.bytes.append(chunk, n);
    }
    content.state = FileState::Read;
    return content;
}

// Windows' own links are left to the system: the file is replaced where it is named.
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path file) { return file; }

// Windows refuses to move a file over a read-only one; Wine would not.
bool WriteForbidden(const std::filesystem::path&, const FileContent& content) {
    return content.state == FileState::Read && (content.mode & FILE_ATTRIBUTE_READONLY);
}

bool ReplaceWholeFile(const std::filesystem::path& file, std::string_view bytes,
                      const FileContent& old) {
    std::filesystem::path temporary;
    Handle handle(CreateTemporary(file, temporary));
    if (!handle.valid()) return false;
    const DWORD kept = old.mode & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // The handle must be closed before the move, since it was opened without sharing. The
    // attributes go on the temporary file first, so a hidden file is hidden from the moment it
    // takes its place. Flushing before the move puts the bytes on the disk before the name leads
    // to them.
    const bool replaced = WriteAll(handle.get(), bytes) && FlushFileBuffers(handle.get()) &&
                          handle.Close() &&
                          (kept == 0 || SetFileAttributesW(temporary.c_str(), kept)) &&
                          MoveFileExW(temporary.c_str(), file.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        // A failed write or flush leaves the handle open, and DeleteFileW could not remove the
        // file while it is.
        handle.Close();
        if (kept != 0) SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace settings
