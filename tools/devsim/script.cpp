/*
 * Turns a script's text into steps, one command a line. ParseScript cuts off a line at a time,
 * numbers and trims it, and hands it to ParseStep, which fills a step or returns a message. The
 * first bad line ends the parse with the earlier steps still in the result, so a filled error, not
 * an empty list, marks a bad script.
 */
#include "tools/devsim/script.h"

#include <charconv>

namespace devsim {
namespace {

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == text.npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One command; the message for a bad one.
std::string ParseStep(std::string_view line, ScriptStep& step) {
    const std::size_t blank = line.find_first_of(" \t");
    const std::string_view command = line.substr(0, blank);
    // A command without a blank has nothing after it, and substr(npos) would throw.
    const std::string_view argument = blank == line.npos ? "" : Trim(line.substr(blank));
    if (command == "send" || command == "expect") {
        step.kind = command == "send" ? ScriptStep::Kind::Send : ScriptStep::Kind::Expect;
        std::optional<Bytes> bytes = ParseHexBytes(argument);
        if (!bytes) return std::string(command) + " needs hex bytes such as \"01 02 0A\"";
        step.bytes = std::move(*bytes);
        return {};
    }
    if (command == "wait") {
        step.kind = ScriptStep::Kind::Wait;
        unsigned ms = 0;
        const char* end = argument.data() + argument.size();
        auto [stop, error] = std::from_chars(argument.data(), end, ms);
        // The whole argument must convert: "250ms" stops at the m and is refused, as are a minus
        // sign and a number too large for unsigned.
        if (argument.empty() || error != std::errc() || stop != end) {
            return "wait needs a number of milliseconds";
        }
        step.wait = Milliseconds(ms);
        return {};
    }
    return "unknown command '" + std::string(command) + "' (send, wait, expect)";
}

}  // namespace

ParsedScript ParseScript(std::string_view text) {
    ParsedScript script;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = Trim(text.substr(0, newline));
        text = newline == text.npos ? std::string_view() : text.substr(newline + 1);
        // Counted before blank and "#" lines are skipped, so that messages give the line an editor
        // shows.
        ++lineNumber;
        if (line.empty() || line.starts_with('#')) continue;
        ScriptStep step;
        step.line = lineNumber;
        if (std::string error = ParseStep(line, step); !error.empty()) {
            script.error = "line " + std::to_string(lineNumber) + ": " + error;
            return script;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

}  // namespace devsim
