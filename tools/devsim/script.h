#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/devsim/options.h"

namespace devsim {

struct ScriptStep {
    enum class Kind { Send, Wait, Expect };
    Kind kind = Kind::Send;
    Bytes bytes;          // Send, Expect
    Milliseconds wait{};  // Wait
    int line = 0;         // where it stands in the script, for messages
};

struct ParsedScript {
    std::vector<ScriptStep> steps;
    std::string error;  // "line 3: ..." when the script is bad
};

ParsedScript ParseScript(std::string_view text);

}  // namespace devsim
