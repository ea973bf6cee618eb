#pragma once

// The names of the temporary files a save of the settings file makes on POSIX systems:
// ".<file>.<pid>.<serial>.tmp" beside the file.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace settings {

// The process that made the temporary file of that name for a save of file; nothing for a
// name of another kind.
std::optional<pid_t> TemporaryOwner(std::string_view name, const std::filesystem::path& file);

}  // namespace settings
