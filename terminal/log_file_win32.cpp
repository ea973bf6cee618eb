#include <fcntl.h>

#include "terminal/log_file_platform.h"

namespace terminal {

// No CR added before each LF.
const int kLogFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY;

void ToLocalTime(std::time_t time, std::tm& local) { localtime_s(&local, &time); }

// Windows refuses to delete a file that is open, or the folder that holds it.
bool LogFileIsAtPath(int /*fd*/, const std::string& /*path*/) { return true; }

// A write to a file never leaves bytes untaken for later.
// Files here are opened to wait on every write, so none fails for want of room.
bool LogFileWriteWouldWait(int /*error*/) { return false; }

void WaitForLogFileRoom(int /*fd*/, std::chrono::milliseconds /*longest*/) {}

}  // namespace terminal
