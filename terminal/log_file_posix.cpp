#include <fcntl.h>

#include "terminal/log_file_platform.h"

namespace terminal {

const int kLogFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;

void ToLocalTime(std::time_t time, std::tm& local) { localtime_r(&time, &local); }

}  // namespace terminal
