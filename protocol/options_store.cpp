/*
 * Keeps two sets of options: saved_ is what was loaded or last saved, and inForce_ is what the run
 * uses. After the start, saved_ changes only once a save has succeeded, so comparing with it tells
 * whether a write is needed.
 */
#include "protocol/options_store.h"

#include <utility>

namespace protocol {

OptionsStore::OptionsStore(std::filesystem::path file) : file_(std::move(file)) {
    LoadedOptions loaded = LoadOptionsFile(file_);
    saved_ = loaded.options;
    inForce_ = saved_;
    replaceable_ = loaded.replaceable;
    if (!loaded.problem.empty()) {
        loadProblem_ = file_.filename().string() + " is not used (" + loaded.problem +
                       "); comdebug runs with its default options and leaves the file as it is";
    }
}

void OptionsStore::SetOverrides(const OptionOverrides& overrides) {
    // Starts from saved_, so earlier overrides do not add up.
    inForce_ = overrides.Over(saved_);
    for (const ChangeHook& hook : hooks_) hook(inForce_);
}

std::string OptionsStore::TakeLoadProblem() { return std::exchange(loadProblem_, {}); }

std::string OptionsStore::Choose(const Options& chosen) {
    inForce_ = chosen;
    for (const ChangeHook& hook : hooks_) hook(inForce_);
    // Compared with saved_, since values an override had already put in force still need saving.
    if (chosen == saved_) return {};
    std::string failure = SaveOptionsFile(file_, chosen);
    if (failure.empty()) saved_ = chosen;
    return failure;
}

std::string OptionsStore::KeepNetworkAddress(std::string_view name) {
    if (!replaceable_ || saved_.networkAddress == name) return {};
    // Copied from saved_ to keep the command line's values out of the file.
    Options kept = saved_;
    kept.networkAddress = name;
    std::string failure = SaveOptionsFile(file_, kept);
    if (failure.empty()) {
        saved_ = kept;
        inForce_.networkAddress = kept.networkAddress;
    }
    return failure;
}

}  // namespace protocol
