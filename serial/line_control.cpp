/*
 * Reads and drives the modem lines and the break of a descriptor that the caller keeps open, with
 * one ioctl per request, and turns a failed call's errno into words. Nothing is cached, and reason
 * is written only on failure.
 */
#include "serial/line_control.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace serial {
namespace {

std::string ReasonOf(int error) {
    // A pseudo-terminal and other lines without modem control answer the modem ioctls so.
    if (error == ENOTTY || error == EINVAL) return kNoModemLinesReason;
    if (error == EBADF) return kNotOpenReason;
    return std::strerror(error);
}

}  // namespace

std::optional<ModemLines> ReadModemLines(int fd, std::string& reason) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) {
        reason = ReasonOf(errno);
        return std::nullopt;
    }
    return ModemLines{.dtr = (bits & TIOCM_DTR) != 0,
                      .rts = (bits & TIOCM_RTS) != 0,
                      .cts = (bits & TIOCM_CTS) != 0,
                      .dsr = (bits & TIOCM_DSR) != 0,
                      .ri = (bits & TIOCM_RI) != 0,
                      .dcd = (bits & TIOCM_CD) != 0};
}

bool SetModemLine(int fd, ModemLine line, bool on, std::string& reason) {
    const int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    // TIOCMBIS and TIOCMBIC touch only the bits given, so changing DTR leaves RTS as it was.
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
        reason = ReasonOf(errno);
        return false;
    }
    return true;
}

bool SetBreak(int fd, bool on, std::string& reason) {
    if (::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) {
        // ENOTTY and EINVAL keep the system's own text here, because the modem-line reason speaks
        // of DTR and RTS, not of the break.
        reason = errno == EBADF ? ReasonOf(errno) : std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace serial
