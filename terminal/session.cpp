/*
 * Wires the terminal's parts to one shared port, log and set of counters, and carries each
 * received frame through them. A poll tick drives the poller, which hands finished frames to
 * FrameReceived for checking, logging, counting and replies.
 */
#include "terminal/session.h"

namespace terminal {

Session::Session(const SessionControls& controls)
    : log_(*controls.log),
      counters_(*controls.receivedFrames, *controls.receivedBytes, *controls.sends,
                *controls.sentBytes),
      panel_(*controls.panel, controls.sendSlots, port_),
      slots_(controls.sendSlots, port_, log_, counters_, panel_),
      poller_(port_, *controls.pollTicks,
              ReceivePoller::Hooks{
                  .polled = [this] { panel_.CloseIfDeviceLost(); },
                  .frameEnded = [this](const protocol::Frame& frame) { FrameReceived(frame); },
              }),
      reconnect_(panel_),
      fileSender_(port_, slots_) {
    // Counting a received frame only marks its labels stale; this hook refreshes them after a log
    // commit.
    log_.SetCommitHook([this] { counters_.ShowCounts(); });
}

Session::~Session() = default;

void Session::Activated() {
    counters_.ResetCounters();
    panel_.RebuildPortList();
}

void Session::ClearLog() {
    // Pending records are dropped without a commit, so the hook does not run and the counters must
    // zero their labels themselves.
    log_.Clear();
    counters_.Clear();
}

void Session::Tick() { poller_.Tick(); }

void Session::ApplyOptions(const protocol::Options& options) {
    log_.SetTimeShown(options.logTime);
    slots_.SetSlotOptions(options.slotOptions);
    poller_.SetFrameOptions(options.frame);
    checkReceived_ = options.checkReceived;
}

void Session::FrameReceived(const protocol::Frame& frame) {
    // With no check set, no frame fails; a failed one is still logged, counted and answered.
    const bool failed = checkReceived_ && !protocol::FrameChecks(*checkReceived_, frame.bytes);
    log_.AppendTrafficText(ReceivePrefix(), frame.bytes, RecordColour::Red,
                           {frame.firstAt, failed ? CheckFailedMark() : QString()});
    counters_.CountReceived(frame.bytes.size());
    if (failed) counters_.CountCheckFailed();
    // End the line before replying, or a reply's record would continue on it.
    log_.EndTrafficRecord(true);
    slots_.SendReplies(frame.bytes);
}

}  // namespace terminal
