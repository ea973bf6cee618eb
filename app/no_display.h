#pragma once

#include <string>

namespace app {

// "comdebug: cannot open the display ...": the one line shown instead of Qt's abort when no
// display can be opened. display is $DISPLAY, null when it is not set.
std::string NoDisplayMessage(const char* display);

// While it lives, a fatal message from Qt (it has no platform to show a window on) ends the
// program with NoDisplayMessage on stderr and exit status 1. Qt's warnings meanwhile are held
// back and passed on when the guard ends, since they only explain the failure it replaces.
class NoDisplayGuard {
  public:
    NoDisplayGuard();
    ~NoDisplayGuard();
    NoDisplayGuard(const NoDisplayGuard&) = delete;
    NoDisplayGuard& operator=(const NoDisplayGuard&) = delete;
};

}  // namespace app
