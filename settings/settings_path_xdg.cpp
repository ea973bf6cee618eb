#include "settings/settings_store.h"

namespace settings {

// No earlier version kept its settings anywhere else on Linux.
std::optional<std::filesystem::path> EarlierSettingsFile() { return std::nullopt; }

}  // namespace settings
