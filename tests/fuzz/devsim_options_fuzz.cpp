// comdebug-devsim's options (arguments split at each NUL byte) and its script, from the same
// input: the first byte picks which.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "tools/devsim/options.h"
#include "tools/devsim/script.h"

namespace {

// Refused arguments end the check, since the promises below hold only for options that were
// accepted.
void CheckOptions(std::string_view rest) {
    std::vector<std::string_view> args;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const devsim::ParsedOptions parsed = devsim::ParseOptions(args);
    if (!parsed.error.empty()) return;
    const devsim::Options& options = parsed.options;
    FUZZ_CHECK(options.gap.count() >= 1);
    FUZZ_CHECK(options.answerTimeout.count() >= 1);
    FUZZ_CHECK(!options.exitAfter || options.exitAfter->count() >= 1);
    // Reads as "if the behaviour is Stream, the rate is at least 1"; the other behaviours may
    // leave the rate at anything. The lines below use the same form.
    FUZZ_CHECK(options.behaviour != devsim::Behaviour::Stream || options.streamRate >= 1);
    FUZZ_CHECK(options.behaviour != devsim::Behaviour::Measure || options.measureCount >= 1);
    FUZZ_CHECK(!options.measureFrame.empty());
    FUZZ_CHECK(options.behaviour != devsim::Behaviour::Script || !options.scriptPath.empty());
    FUZZ_CHECK(options.behaviour != devsim::Behaviour::Replay || !options.replayPath.empty());
    FUZZ_CHECK(options.behaviour != devsim::Behaviour::Reply || !options.reply.empty());
}

void CheckScript(std::string_view text) {
    const devsim::ParsedScript script = devsim::ParseScript(text);
    if (!script.error.empty()) {
        FUZZ_CHECK(script.error.starts_with("line "));
        return;
    }
    // Starting at 0 makes the first step's line at least 1, and the strict comparison allows at
    // most one step for each script line.
    int previousLine = 0;
    for (const devsim::ScriptStep& step : script.steps) {
        FUZZ_CHECK(step.line > previousLine);
        previousLine = step.line;
        if (step.kind == devsim::ScriptStep::Kind::Wait) {
            // A wait of zero is accepted, unlike the gap and the answer timeout among the options.
            FUZZ_CHECK(step.wait.count() >= 0);
        } else {
            // Bytes go out and come back in the hex form devsim reads.
            FUZZ_CHECK(!step.bytes.empty());
            FUZZ_CHECK(devsim::ParseHexBytes(devsim::FormatHexBytes(step.bytes)) == step.bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is nothing to choose by, and size - 1 would wrap round to a huge
    // length.
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Only the lowest bit counts, so an input starting with '1' (0x31) tests the options and one
    // starting with '0' (0x30) the script.
    if (data[0] & 1) {
        CheckOptions(rest);
    } else {
        CheckScript(rest);
    }
    return 0;
}
