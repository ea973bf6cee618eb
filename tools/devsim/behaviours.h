#pragma once

#include <cstdio>
#include <vector>

#include "tools/devsim/device.h"
#include "tools/devsim/options.h"
#include "tools/devsim/script.h"

namespace devsim {

// Plays the behaviour the options chose until it ends or the device has to stop. Reports go
// to `out`, failures to `err`; the result is devsim's exit code.
int Play(const Options& options, const std::vector<ScriptStep>& script, Device& device,
         std::FILE* out, std::FILE* err);

}  // namespace devsim
