/*
 * Composes the per-user folder path from the environment, with the password entry and then the
 * root as fallbacks for the home; it creates nothing on disk.
 */
#include "serial/config_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace serial {
namespace {

std::string HomeDirectory() {
    // An empty HOME counts as unset; taken as it stands, it would give the relative path
    // .config/comdebug.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path ConfigFolder() {
    // Relative values are to be ignored, as the XDG rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path base = (config && config[0] == '/')
                                           ? std::filesystem::path(config)
                                           : std::filesystem::path(HomeDirectory()) / ".config";
    return base / "comdebug";
}

}  // namespace serial
