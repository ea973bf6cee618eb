#pragma once

#include <filesystem>

namespace serial {

// The program's folder of per-user files: $XDG_CONFIG_HOME/comdebug when that is an absolute
// path, else ~/.config/comdebug, the home folder taken from $HOME or, when that is unset or
// empty, from the user's password entry. On Windows %APPDATA%\comdebug (serial_win32.cpp).
// Read anew on every call.
std::filesystem::path ConfigFolder();

}  // namespace serial
