/*
 * Runs ser2net as a child process in front of a pseudo-terminal and reports on it through /proc
 * and the terminal's settings. The constructor picks two ports and calls Start, which writes the
 * configuration, launches the server and sets process_ only once both ports listen. Start also
 * records in inherited_ which device descriptors the server has before a client connects, and
 * WaitDeviceReleased compares against that set. Kill and Restart keep the ports and the device, so
 * the names given to clients stay valid.
 */
#include "tests/support/ser2net_server.h"

// The kernel's own termios2, for rates that have no B constant; <termios.h> stays out.
#include <asm/termbits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

constexpr char kSer2net[] = "/usr/sbin/ser2net";

// Whether /proc/net/tcp lists 127.0.0.1:port as listening.
bool Listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN; a connection on the same local port has another state and must not
        // count.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

}  // namespace

std::uint16_t FreeTcpPort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0, which lets the kernel choose a free one; getsockname then
    // reads the choice back.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(probe);
        throw std::runtime_error("no free TCP port");
    }
    close(probe);
    return ntohs(address.sin_port);
}

Ser2netServer::Ser2netServer() : device_(std::make_unique<testbed::PtyDevice>()) {
    char folder[] = "/tmp/comdebug-ser2net-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    // A port taken between the look and ser2net's bind makes it fail: try new ones.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        rfc2217Port_ = FreeTcpPort();
        tcpPort_ = FreeTcpPort();
        // The first probe is closed before the second opens, so both can get the same number; that
        // uses up one attempt.
        if (tcpPort_ == rfc2217Port_) continue;
        Start();
    }
    if (!process_) throw std::runtime_error("ser2net did not start");
}

// Leaves process_ empty when the server ends early or does not listen within ten seconds; the
// local process object then kills and reaps what is left.
void Ser2netServer::Start() {
    const std::string device = "serialdev," + device_->path() + ",115200n81,local";
    std::ofstream(folder_ / "ser2net.yaml")
        << "%YAML 1.1\n---\n"
        << "connection: &rfc2217\n"
        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
        << "  connector: " << device << "\n"
        << "connection: &tcp\n"
        << "  accepter: tcp,127.0.0.1," << tcpPort_ << "\n"
        << "  connector: " << device << "\n";
    // With -n ser2net stays in the foreground, so the child's PID is the server's own, as signals
    // and the /proc lookup need.
    auto process = std::make_unique<ChildProcess>(
        kSer2net,
        std::vector<std::string>{"-n", "-d", "-c", (folder_ / "ser2net.yaml").string(), "-P",
                                 (folder_ / "ser2net.pid").string()},
        ChildProcess::Setup{(folder_ / "ser2net.log").string(), {}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !process->Ended()) {
        if (Listening(rfc2217Port_) && Listening(tcpPort_)) {
            process_ = std::move(process);
            // Has to follow the move into process_, because DeviceDescriptors reads the PID from
            // there.
            inherited_ = DeviceDescriptors();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Ser2netServer::~Ser2netServer() {
    if (process_) {
        process_->Signal(SIGTERM);
        // Returns only after the child is reaped, so the folder is removed when the server no
        // longer uses it.
        process_.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Ser2netServer::Rfc2217Name() const {
    return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_);
}

std::string Ser2netServer::TcpName() const { return "tcp://127.0.0.1:" + std::to_string(tcpPort_); }

std::uint32_t Ser2netServer::DeviceSpeed() const {
    termios2 line{};
    // Both ends of a pseudo-terminal share the slave's settings, so the master shows the rate the
    // server set.
    if (ioctl(device_->master(), TCGETS2, &line) != 0) return 0;
    return line.c_ospeed;
}

std::set<std::string> Ser2netServer::DeviceDescriptors() const {
    std::set<std::string> found;
    const std::filesystem::path fds =
        std::filesystem::path("/proc") / std::to_string(process_->Pid()) / "fd";
    std::error_code error;
    // With the error code, a process that is already gone gives an empty set instead of an
    // exception.
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) == device_->path()) {
            found.insert(fd.path().filename().string());
        }
    }
    return found;
}

void Ser2netServer::WaitDeviceReleased() const {
    if (!process_) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // If the server inherited descriptor 5 and opened 9 for a client, the wait lasts until 9 is
    // gone. After five seconds it returns without an error.
    while (std::chrono::steady_clock::now() < until && DeviceDescriptors() != inherited_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Ser2netServer::Kill() {
    if (!process_) return;
    process_->Signal(SIGKILL);
    while (!process_->Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    process_.reset();
}

void Ser2netServer::Restart() {
    Kill();
    Start();
    if (!process_) throw std::runtime_error("ser2net did not start again");
}

}  // namespace test_support
