#pragma once

// What the log file's writer does differently on each platform (one file each, chosen by CMake).

#include <chrono>
#include <ctime>
#include <string>

namespace terminal {

// Appending, creating, and bytes as they are; never waiting on a FIFO.
extern const int kLogFileOpenFlags;

void ToLocalTime(std::time_t time, std::tm& local);

// Whether the open file is still the one its path names (not deleted, not replaced).
bool LogFileIsAtPath(int fd, const std::string& path);

// Whether a write failed with this error only because the file takes nothing now (a FIFO
// opened without waiting); such a write is tried again once the file has room.
bool LogFileWriteWouldWait(int error);

// Waits at most `longest` for a file that takes nothing now to take some bytes.
void WaitForLogFileRoom(int fd, std::chrono::milliseconds longest);

}  // namespace terminal
