#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>

#include "widgets/error_display.h"

namespace app {
namespace {

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};

// The handler only writes to this pipe; the event loop reads it. Both ends non-blocking, so
// that the handler never waits.
int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopping = 0;

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls here.
void OnStopSignal(int signal) {
    if (stopping) {
        SetHandler(signal, SIG_DFL);
        raise(signal);
        return;
    }
    stopping = 1;
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Stop);
    for (const int signal : kStopSignals) {
        // Ignored by the one who started us (nohup, a shell's background job): it stays so.
        struct sigaction found {};
        if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
        SetHandler(signal, OnStopSignal);
        handled_.push_back(signal);
    }
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    for (const int signal : handled_) SetHandler(signal, SIG_DFL);
    notifier_->setEnabled(false);
    close(stopPipe[0]);
    close(stopPipe[1]);
    stopPipe[0] = stopPipe[1] = -1;
}

void StopSignals::Stop() {
    char bytes[16];
    while (read(stopPipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier_->setEnabled(false);
    widgets::ShowErrorsOnStandardError();
    // Leaves every running loop, a modal box's included, without asking the windows; main then
    // destroys the window as after a close.
    QCoreApplication::exit(0);
}

}  // namespace app
