#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

// Another process that opens a device and marks it as held, the way other serial programs do,
// until this object ends.
class HoldingProcess {
  public:
    enum class Mark { Flock, ExclusiveMode };

    HoldingProcess(const std::string& device, Mark mark);
    ~HoldingProcess();
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    // False when the child could not open or mark the device.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace test_support
