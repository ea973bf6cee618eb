/*
 * Plays one chosen behaviour on a Device and turns its outcome into an exit code. Play picks a
 * runner from the options, and the runner loops over the device's calls for receiving, sending and
 * idling until its work is done or the device has to end. Runners do not report a line failure
 * themselves, so Play looks at the device's failure text afterwards and lets it override the
 * runner's code. Input is taken in only during the device's waits, which is why pauses go through
 * the device instead of a plain sleep.
 */
#include "tools/devsim/behaviours.h"

#include <algorithm>
#include <cmath>

namespace devsim {
namespace {

constexpr Milliseconds kDrainTime{1000};
// Runs until the reply frame has ended, so the silence that closes the frame has to fit in as
// well.
constexpr Milliseconds kMeasureReplyWait{2000};
constexpr Milliseconds kStreamTick{10};
// Caps one write when the stream has fallen behind; the loop then catches up chunk by chunk.
constexpr std::size_t kStreamChunk = 65536;

// The loop ends when NextFrame gives nothing: the device has stopped or its frame limit is used
// up. With a limit of 1 the one frame is still answered, because Send heeds a stop but not the
// limit.
int Answer(const Options& options, Device& device) {
    while (std::optional<Frame> frame = device.NextFrame()) {
        const Bytes& answer = options.behaviour == Behaviour::Echo ? frame->bytes : options.reply;
        if (!device.Send(answer)) break;
    }
    return 0;
}

// Frames that arrive during a send or wait step queue up in the device, so a later expect takes
// the oldest one not yet taken.
int RunScript(const std::vector<ScriptStep>& script, Device& device, std::FILE* err) {
    for (const ScriptStep& step : script) {
        if (device.Finished()) return 0;
        switch (step.kind) {
            case ScriptStep::Kind::Send:
                // The result can be ignored: the check before the next step, or Play after the
                // last one, sees that the device stopped.
                device.Send(step.bytes);
                break;
            case ScriptStep::Kind::Wait:
                device.Idle(Clock::now() + step.wait);
                break;
            case ScriptStep::Kind::Expect: {
                const std::optional<Frame> frame = device.NextFrame();
                // No frame means devsim had to end while waiting, which counts as a mismatch just
                // as different bytes do.
                if (!frame || frame->bytes != step.bytes) {
                    std::fprintf(err, "comdebug-devsim: script line %d: expected %s, %s%s\n",
                                 step.line, FormatHexBytes(step.bytes).c_str(),
                                 frame ? "received " : "nothing arrived",
                                 frame ? FormatHexBytes(frame->bytes).c_str() : "");
                    return 1;
                }
                break;
            }
        }
    }
    return 0;
}

int RunStream(const Options& options, PeerWatch& peers, Device& device, std::FILE* out) {
    if (options.streamAfterOpen && !WaitForPeer(peers, device)) return 0;
    const Clock::time_point start = Clock::now();
    const std::uint64_t total = options.streamBytes.value_or(UINT64_MAX);
    std::uint64_t offered = 0;
    std::uint64_t refused = 0;
    Bytes chunk;
    while (offered < total && !device.Finished()) {
        // What is due follows from the start time, not from the last tick, so late wake-ups do not
        // lower the rate. At 1000 bytes per second, 0.25 s in, 250 bytes are due; with 200 already
        // offered the next chunk is 50.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = std::min<std::uint64_t>(
            total, static_cast<std::uint64_t>(seconds * static_cast<double>(options.streamRate)));
        if (due > offered) {
            chunk.resize(std::min<std::uint64_t>(due - offered, kStreamChunk));
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                // The cast keeps the low byte, so the pattern runs on across chunks: with 250
                // offered, index 5 gives FF and index 6 gives 00.
                chunk[i] = static_cast<std::uint8_t>(offered + i);
            }
            if (options.streamNoWait) {
                // Refused bytes still count as offered below, so the pattern moves past them and
                // they are not sent later.
                refused += chunk.size() - device.Offer(chunk);
            } else if (!device.Send(chunk)) {
                break;
            }
            offered += chunk.size();
        } else {
            device.Idle(Clock::now() + kStreamTick);
        }
    }
    const auto sent = static_cast<unsigned long long>(offered - refused);
    if (options.streamNoWait) {
        std::fprintf(out, "stream: sent %llu bytes, refused %llu bytes in %.3f s\n", sent,
                     static_cast<unsigned long long>(refused),
                     std::chrono::duration<double>(Clock::now() - start).count());
    } else {
        std::fprintf(out, "stream: sent %llu bytes\n", sent);
    }
    return 0;
}

// Nearest rank; samples must not be empty.
double Percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    // For 10 samples, p 50 gives rank 5 and index 4, and p 99 gives 9.9, rounded up to rank 10 and
    // index 9. The clamp keeps the index in range at the extremes, such as p 0.
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

int RunMeasure(const Options& options, Device& device, std::FILE* out) {
    std::vector<double> latencies;
    std::uint64_t sent = 0;
    for (; sent < options.measureCount && !device.Finished(); ++sent) {
        // A frame that came too late for the previous round must not pass for the reply to this
        // one.
        device.DropFrames();
        if (!device.Send(options.measureFrame)) break;
        const Clock::time_point written = Clock::now();
        // NextFrame returns only when the whole reply frame has ended, so the latency uses the
        // stamp of its first byte and leaves the closing gap out.
        if (std::optional<Frame> reply = device.NextFrame(written + kMeasureReplyWait)) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(reply->firstByte - written).count());
        }
    }
    std::fprintf(out, "measure: %llu frames, %zu replies", static_cast<unsigned long long>(sent),
                 latencies.size());
    if (!latencies.empty()) {
        std::fprintf(out, ", median %.3f ms, p99 %.3f ms", Percentile(latencies, 50),
                     Percentile(latencies, 99));
    }
    std::fprintf(out, "\n");
    return 0;
}

}  // namespace

int Play(const Options& options, const Programme& programme, Device& device, std::FILE* out,
         std::FILE* err) {
    int code = 0;
    switch (options.behaviour) {
        case Behaviour::Echo:
        case Behaviour::Reply:
            code = Answer(options, device);
            break;
        case Behaviour::Script:
            code = RunScript(programme.script, device, err);
            break;
        case Behaviour::Stream:
            code = RunStream(options, *programme.peers, device, out);
            break;
        case Behaviour::Measure:
            code = RunMeasure(options, device, out);
            break;
        case Behaviour::Replay:
            code = RunReplay(*programme.replay, {options.replayAnswer, options.answerTimeout},
                             *programme.peers, device, err);
            break;
    }
    if (!device.failure().empty()) {
        std::fprintf(err, "comdebug-devsim: %s\n", device.failure().c_str());
        return 1;
    }
    // A signal or a passed deadline asks for an end at once. Reaching the frame limit is no stop,
    // so the last answer still gets its time to be read.
    if (!device.Stopped()) device.Drain(kDrainTime);
    return code;
}

}  // namespace devsim
