#include <fcntl.h>

#include "terminal/log_file_platform.h"

namespace terminal {

// No CR added before each LF.
const int kLogFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY;

void ToLocalTime(std::time_t time, std::tm& local) { localtime_s(&local, &time); }

}  // namespace terminal
