#include "settings/settings_store.h"

namespace settings {

// Linux has no system-wide place for an INI file named without a folder.
std::optional<std::filesystem::path> WindowsDirectorySettingsFile() { return std::nullopt; }

}  // namespace settings
