// Preloaded into a peer terminal that insists on the modem lines (CuteCom, through
// QSerialPort): a pseudo-terminal has none, so TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC that
// the device refuses are answered from a set of lines kept here. Every other request, and
// every request the device takes, goes through unchanged.

#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>

namespace {

int lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

using Ioctl = int (*)(int, unsigned long, ...);

Ioctl Real() {
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = Real()(fd, request, argument);
    if (result == 0 || (errno != ENOTTY && errno != EINVAL)) return result;
    auto* value = static_cast<int*>(argument);
    switch (request) {
        case TIOCMGET:
            *value = lines;
            return 0;
        case TIOCMSET:
            lines = *value;
            return 0;
        case TIOCMBIS:
            lines |= *value;
            return 0;
        case TIOCMBIC:
            lines &= ~*value;
            return 0;
        default:
            return result;
    }
}
