#pragma once

// Why a port could not be opened (or would not be, for a probe), with what the system said, so
// that the user can be told what to do about it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "serial/network_address.h"

namespace serial {

enum class OpenFailureCause {
    None,
    NotAPortName,      // neither "COM<n>" nor a path starting with "/"
    NoSuchDevice,      // nothing behind the name, or the device went away
    NotASerialLine,    // a file or device that is no serial line
    PermissionDenied,  // the device's mode bars this user
    HeldByAnother,     // another program (or this one) holds the line
    SettingsRefused,   // the device does not take the rate or the byte size
    SystemError,       // any other failure of a system call
    // A network line ("rfc2217://HOST:PORT", "tcp://HOST:PORT").
    BadNetworkName,     // the name has a scheme but is no such address; see nameProblem
    HostNotFound,       // the name lookup gave no address
    LookupTimedOut,     // the name lookup did not end within the open's time
    ConnectionRefused,  // nothing listens at the address
    HostUnreachable,    // no route to the host or its network
    ConnectTimedOut,    // the host did not answer within the open's time
    NoComPortOption,    // the server does not speak telnet with the com port option
};

// A process that holds a line, as a lock file, /proc/locks or /proc/<pid>/fd tells.
struct PortHolder {
    pid_t pid = 0;
    std::string program;  // /proc/<pid>/comm; empty when it cannot be read
};

struct OpenFailure {
    OpenFailure() = default;
    OpenFailure(OpenFailureCause why, int error, std::string path = {})
        : cause(why), systemError(error), device(std::move(path)) {}

    OpenFailureCause cause = OpenFailureCause::None;
    int systemError = 0;  // the errno that tells the system's reason; 0 when there is none
    std::string device;   // the device path (or network address) tried, when the name led to one
    // The system's words (UTF-8) when no errno carries them: a name lookup's, or Winsock's.
    std::string systemText;
    NetworkNameProblem nameProblem = NetworkNameProblem::None;
    std::optional<PortHolder> holder;
    bool kernelConsole = false;  // held because the kernel writes its console to it
};

// The process that holds the device: the live PID of a lock file of either path, else a flock
// holder in /proc/locks, else a process with the device open in /proc/<pid>/fd.
std::optional<PortHolder> FindPortHolder(const std::string& devicePath,
                                         const std::string& givenPath);

// The flock holder of the file (its file system and inode) in the text of /proc/locks.
std::optional<pid_t> FlockHolderIn(std::string_view locks, dev_t fileSystem, ino_t inode);

// The cause an errno of open(2) stands for.
OpenFailureCause CauseOfOpenError(int error);

}  // namespace serial
