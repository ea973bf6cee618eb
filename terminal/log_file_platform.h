#pragma once

// What the log file's writer does differently on each platform (one file each, chosen by CMake).

#include <ctime>

namespace terminal {

// Appending, creating, and bytes as they are.
extern const int kLogFileOpenFlags;

void ToLocalTime(std::time_t time, std::tm& local);

}  // namespace terminal
