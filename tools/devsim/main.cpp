// devsim: a simulated serial device on a pseudo-terminal, for tests, the demo and benchmarks.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "serial/com_names.h"
#include "tools/devsim/behaviours.h"
#include "tools/devsim/device.h"
#include "tools/devsim/options.h"
#include "tools/devsim/peer_watch.h"
#include "tools/devsim/port_link.h"
#include "tools/devsim/replay.h"
#include "tools/devsim/script.h"

namespace {

constexpr int kFailure = 1;
// Also covers a script or replay log that cannot be read or does not parse, not just the command
// line.
constexpr int kBadUsage = 2;

int BadUsage(const std::string& message) {
    std::fprintf(stderr, "comdebug-devsim: %s\nTry 'comdebug-devsim --help'.\n", message.c_str());
    return kBadUsage;
}

int Failure(const std::string& message) {
    std::fprintf(stderr, "comdebug-devsim: %s\n", message.c_str());
    return kFailure;
}

// A script is a short text: anything larger (a device, say) is refused before it fills memory.
constexpr std::size_t kMaxScriptBytes = 16 << 20;

// Gives nothing when the file cannot be opened, reading fails or the text is too long; an empty
// file gives an empty text.
std::optional<std::string> ReadScriptText(const std::string& path) {
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) return std::nullopt;
    }
    std::istream& in = path == "-" ? std::cin : file;
    // The extra byte tells a text of exactly the limit from a longer one: 16777216 bytes pass,
    // 16777217 are refused.
    std::string text(kMaxScriptBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short text sets the stream's eof and fail bits, so only bad() marks a real read error
    // here.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > kMaxScriptBytes) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

struct LogFile {
    std::FILE* file = nullptr;
    ~LogFile() {
        if (file) std::fclose(file);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const devsim::ParsedOptions parsed = devsim::ParseOptions(args);
    // Errors come before help, so --help beside an unknown option still ends with the usage error.
    if (!parsed.error.empty()) return BadUsage(parsed.error);
    const devsim::Options& options = parsed.options;
    if (options.help) {
        std::fputs(devsim::HelpText().c_str(), stdout);
        return 0;
    }

    devsim::Programme programme;
    // Scripts and replay logs are checked before the terminal and the link exist, so bad input
    // leaves nothing to take down.
    if (options.behaviour == devsim::Behaviour::Script) {
        const std::optional<std::string> text = ReadScriptText(options.scriptPath);
        if (!text) {
            return BadUsage("cannot read the script " + options.scriptPath + " (at most " +
                            std::to_string(kMaxScriptBytes) + " bytes)");
        }
        devsim::ParsedScript script = devsim::ParseScript(*text);
        if (!script.error.empty()) return BadUsage("script " + script.error);
        programme.script = std::move(script.steps);
    }
    const bool replaying = options.behaviour == devsim::Behaviour::Replay;
    std::string error;
    std::optional<devsim::ReplayReader> replay =
        replaying ? devsim::ReplayReader::Open(options.replayPath, error) : std::nullopt;
    if (replaying) {
        if (!replay)
            return BadUsage("cannot read the log file " + options.replayPath + ": " + error);
        error = devsim::CheckReplay(*replay);
        if (!error.empty()) return BadUsage("log file " + options.replayPath + ": " + error);
        // Points into the local `replay`, which has to stay alive and in place until Play returns.
        programme.replay = &*replay;
    }

    LogFile log;
    if (!options.logPath.empty()) {
        // Mode "w" empties an existing log.
        log.file = std::fopen(options.logPath.c_str(), "w");
        if (!log.file) return Failure("cannot write the log " + options.logPath);
    }

    // Has to come before the link is claimed: from here on a stop signal waits for the device's
    // first wait instead of killing the process with the link in place.
    devsim::InstallStopSignals();
    std::optional<devsim::PseudoTerminal> pty = devsim::PseudoTerminal::Open(error);
    if (!pty) return Failure(error);
    // Declared after the terminal and therefore destroyed before it, so the link goes while its
    // target still exists.
    std::optional<devsim::PortLink> link =
        devsim::PortLink::Claim(serial::PortDirectory(), options.port, pty->slavePath(), error);
    if (!link) return Failure(error);

    // Set up before the name is printed, so the watch already exists when a program that waits for
    // that line opens the port.
    devsim::PeerWatch peers(pty->slavePath(), pty->slave());
    programme.peers = &peers;
    std::printf("%s %s\n", link->name().c_str(), pty->slavePath().c_str());
    // Standard output is fully buffered when it is a pipe, and a reader waiting for the name would
    // otherwise get it only much later.
    std::fflush(stdout);

    devsim::Device::Limits limits;
    // The time runs from here, so reading a long script or checking a log does not eat into it.
    if (options.exitAfter) limits.deadline = devsim::Clock::now() + *options.exitAfter;
    limits.frames = options.frameLimit;
    devsim::Device device(pty->master(), pty->slave(), options.gap, limits, log.file, &peers,
                          options.pace);
    const int code = devsim::Play(options, programme, device, stdout, stderr);
    std::fflush(stdout);
    return code;
}
