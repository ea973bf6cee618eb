/*
 * Drives a periodic tick from one QTimer, even for intervals beyond QTimer's int. A new interval,
 * a new enabled state or a wake-up goes through restart, which begins a full period. Short
 * intervals then repeat by themselves, while onStepEnded chains long ones from single-shot steps.
 */
#include "widgets/timer.h"

#include <algorithm>

namespace widgets {
namespace {
constexpr std::uint64_t kLongestStepMs = 1u << 30;
}

Timer::Timer(std::uint32_t intervalMs, bool enabled, QObject* parent)
    : QObject(parent), interval_(intervalMs), enabled_(enabled) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Timer::onStepEnded);
    restart();
}

void Timer::setInterval(std::uint32_t intervalMs) {
    if (intervalMs == interval_) return;
    interval_ = intervalMs;
    asleep_ = false;
    restart();
}

void Timer::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    asleep_ = false;
    restart();
}

void Timer::Sleep() {
    asleep_ = true;
    timer_.stop();
}

void Timer::WakeNow() {
    if (!asleep_) return;
    asleep_ = false;
    restart();
    if (isTicking()) emit tick();
}

void Timer::restart() {
    timer_.stop();
    if (!isTicking()) return;
    remainingMs_ = interval_;
    startStep();
}

void Timer::startStep() {
    // A short interval repeats on QTimer's own schedule, which keeps the period free of drift.
    timer_.setSingleShot(interval_ > kLongestStepMs);
    timer_.start(static_cast<int>(std::min(remainingMs_, kLongestStepMs)));
}

void Timer::onStepEnded() {
    if (timer_.isSingleShot()) {
        // An interval of 3,000,000,000 ms runs as two steps of 1,073,741,824 and one of
        // 852,516,352.
        remainingMs_ -= std::min(remainingMs_, kLongestStepMs);
        if (remainingMs_ != 0) {
            startStep();
            return;
        }
        // The next period starts before the tick, so a slot calling Sleep or setInterval has the
        // last word.
        remainingMs_ = interval_;
        startStep();
    }
    emit tick();
}

}  // namespace widgets
