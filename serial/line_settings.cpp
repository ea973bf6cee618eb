#include "serial/line_settings.h"

#include <cstdlib>

// The kernel's own termios2 carries any baud rate; glibc's <termios.h> would clash with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <cstring>
#include <utility>

namespace serial {
namespace {

// The rates that have their own code; others go as BOTHER with the number itself, so that
// programs reading the line with the classic calls still see the common rates.
constexpr std::array<std::pair<std::int32_t, tcflag_t>, 30> kRateCodes{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

tcflag_t RateCode(std::int32_t baudRate) {
    for (const auto& [rate, code] : kRateCodes) {
        if (rate == baudRate) return code;
    }
    return BOTHER;
}

tcflag_t SizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

}  // namespace

bool ApplyLineSettings(int fd, std::int32_t baudRate, std::uint8_t byteSize, ByteSizeRule rule) {
    if (!ValidLineSettings(baudRate, byteSize)) return false;
    termios2 before{};
    if (ioctl(fd, TCGETS2, &before) != 0) return false;

    termios2 line = before;
    // Raw both ways. XON/XOFF would swallow 0x11 and 0x13, and a received 0x13 would stop every
    // send; only the parity checks (INPCK, IGNPAR) stay.
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL |
                      IXON | IXOFF | IXANY);
    line.c_oflag = 0;
    line.c_lflag &= ~(ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                      ECHOKE | XCASE);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    // CIBAUD left 0: the input rate follows the output rate.
    line.c_cflag &= ~(CSIZE | CBAUD | CIBAUD);
    line.c_cflag |= SizeFlag(byteSize) | RateCode(baudRate) | CREAD | CLOCAL;
    line.c_ispeed = static_cast<speed_t>(baudRate);
    line.c_ospeed = static_cast<speed_t>(baudRate);
    if (ioctl(fd, TCSETS2, &line) != 0) return false;

    // Drivers change what they cannot do to something they can; that counts as a refusal. A
    // rate within the tolerance of a serial receiver (about 3 %) is what the driver could do.
    termios2 taken{};
    const bool read = ioctl(fd, TCGETS2, &taken) == 0;
    const auto rateError = std::abs(static_cast<std::int64_t>(taken.c_ospeed) - baudRate);
    const bool accepted =
        read && rateError * 100 <= std::int64_t{baudRate} * 3 &&
        (rule == ByteSizeRule::Ignored || (taken.c_cflag & CSIZE) == SizeFlag(byteSize));
    if (!accepted) ioctl(fd, TCSETS2, &before);
    return accepted;
}

static_assert(sizeof(LineSnapshot) == sizeof(termios2));

std::optional<LineSnapshot> ReadLineSettings(int fd) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return std::nullopt;
    LineSnapshot snapshot{};
    std::memcpy(snapshot.bytes, &line, sizeof line);
    return snapshot;
}

bool RestoreLineSettings(int fd, const LineSnapshot& snapshot) {
    termios2 line{};
    std::memcpy(&line, snapshot.bytes, sizeof line);
    return ioctl(fd, TCSETS2, &line) == 0;
}

void DiscardQueuedOutput(int fd) { ioctl(fd, TCFLSH, TCOFLUSH); }

std::string DescribeLineSettings(std::uint32_t rate, std::uint32_t controlFlags) {
    LineFraming framing{.rate = rate};
    switch (controlFlags & CSIZE) {
        case CS5:
            framing.dataBits = 5;
            break;
        case CS6:
            framing.dataBits = 6;
            break;
        case CS7:
            framing.dataBits = 7;
            break;
        default:
            break;
    }
    if (controlFlags & PARENB) {
        const bool odd = (controlFlags & PARODD) != 0;
        framing.parity = (controlFlags & CMSPAR) ? (odd ? 'M' : 'S') : (odd ? 'O' : 'E');
    }
    framing.stopBits = (controlFlags & CSTOPB) ? "2" : "1";
    framing.rtsCts = (controlFlags & CRTSCTS) != 0;
    return DescribeLineFraming(framing);
}

std::optional<std::string> DescribeLine(int fd) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return std::nullopt;
    return DescribeLineSettings(line.c_ospeed, line.c_cflag);
}

}  // namespace serial
