#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/scratch_config.h"

namespace test_support {

// A real ser2net (Debian's) on 127.0.0.1 in front of a pseudo-terminal: one port speaks telnet
// with the com port option (RFC 2217), one carries the bytes as they are. ser2net opens the
// device when a client connects. Ended by its PID when this object ends.
class Ser2netServer {
  public:
    Ser2netServer();
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    const testbed::PtyDevice& device() const { return *device_; }
    std::string Rfc2217Name() const;
    std::string TcpName() const;
    std::uint16_t rfc2217Port() const { return rfc2217Port_; }

    // The rate the device's line runs at now, as the kernel has it (stty has no name for
    // most rates).
    std::uint32_t DeviceSpeed() const;

    // Waits until the server has let the device go (it does so after a client leaves, in its
    // own time); a client that comes before is turned away.
    void WaitDeviceReleased() const;

    // Kills the server at once, as a crash or a pulled cable would end it.
    void Kill();
    // Starts it again on the same ports and device.
    void Restart();

  private:
    void Start();
    // The server's descriptors of the device (it inherits the test's own when it starts).
    std::set<std::string> DeviceDescriptors() const;

    std::filesystem::path folder_;
    std::unique_ptr<testbed::PtyDevice> device_;
    std::uint16_t rfc2217Port_ = 0;
    std::uint16_t tcpPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::set<std::string> inherited_;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
std::uint16_t FreeTcpPort();

}  // namespace test_support
