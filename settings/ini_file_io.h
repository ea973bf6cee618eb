#pragma once

// The file calls under IniFile, one implementation per platform (ini_file_posix.cpp,
// ini_file_win32.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

enum class FileState { Missing, Read, Unreadable };

struct FileContent {
    FileState state = FileState::Missing;
    std::string bytes;
    // What the replacement keeps of the file and what its write permission depends on: the
    // permission bits and the owner, or on Windows the file's attributes.
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
};

// The whole file; Unreadable for anything there that is not a regular file we can read.
FileContent ReadWholeFile(const std::filesystem::path& file);

// Where the file's links lead; the last may name no file yet. Nothing when they loop.
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path file);

// Made read-only by the user: the save must not replace it, even where the system would let
// a rename over it through.
bool WriteForbidden(const std::filesystem::path& file, const FileContent& content);

// Puts bytes in the file's place in one step (a temporary file in the same folder, flushed to
// the disk, then moved over the file), or leaves everything as it was. The file keeps what
// content tells of the one it replaces; old is what ReadWholeFile gave.
bool ReplaceWholeFile(const std::filesystem::path& file, std::string_view bytes,
                      const FileContent& old);

}  // namespace settings
