#pragma once

#include <cstdio>
#include <vector>

#include "tools/devsim/device.h"
#include "tools/devsim/options.h"
#include "tools/devsim/peer_watch.h"
#include "tools/devsim/replay.h"
#include "tools/devsim/script.h"

namespace devsim {

// What a behaviour plays from: the script of --script, the log of --replay, and the watch on
// the peers that open the port.
struct Programme {
    std::vector<ScriptStep> script;
    ReplayReader* replay = nullptr;
    PeerWatch* peers = nullptr;
};

// Plays the behaviour the options chose until it ends or the device has to stop. Reports go
// to `out`, failures to `err`; the result is devsim's exit code.
int Play(const Options& options, const Programme& programme, Device& device, std::FILE* out,
         std::FILE* err);

}  // namespace devsim
