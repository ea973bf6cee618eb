#pragma once

#include <chrono>
#include <optional>

#include "serial/line.h"

namespace serial {

// The wait of a line whose system wait counts whole milliseconds (Win32 events, a socket's
// poll): one look without waiting, which tells bytes already queued from bytes that come, then
// waits for what is left until `until`, rounded up, for as long as they time out; a wait that
// ends early only waits again. `wait` waits at most the time it is given (nothing: without end)
// and says whether it timed out. Gives the wake of the time run out, or nothing when a wait
// ended otherwise; `waited` then says whether the first look found nothing.
template <typename Wait>
std::optional<LineWake> WaitInMilliseconds(ArrivalClock::time_point until, Wait wait,
                                           bool& waited) {
    waited = wait(std::optional(std::chrono::milliseconds(0)));
    if (!waited) return std::nullopt;
    for (;;) {
        std::optional<std::chrono::milliseconds> limit;
        if (until != ArrivalClock::time_point::max()) {
            const ArrivalClock::time_point now = ArrivalClock::now();
            if (now >= until) return LineWake{LineWake::Event::TimedOut, now, true};
            limit = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        }
        if (!wait(limit)) return std::nullopt;
    }
}

}  // namespace serial
