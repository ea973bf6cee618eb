#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/options.h"

namespace protocol {

// The options in force for a run: the saved ones with the command line's laid over them. A
// choice made in the dialogs is in force at once and saved; the command line's values it
// covers give way to it.
class OptionsStore {
  public:
    using ChangeHook = std::function<void(const Options&)>;

    // Reads the file; a problem with it is kept for TakeLoadProblem.
    explicit OptionsStore(std::filesystem::path file);

    // Lays the command line's values over the saved ones (hooks run).
    void SetOverrides(const OptionOverrides& overrides);

    const Options& options() const { return inForce_; }
    // Why the file's options are not in use, as one message, or empty: given once.
    std::string TakeLoadProblem();

    // Puts chosen in force (hooks run) and saves it; returns why the save failed, or empty.
    std::string Choose(const Options& chosen);

    // Saves name as the network address with the saved options, unless the file keeps it
    // already or could not be used at the start (it then stays as it is, and the start told
    // why); returns why the save failed, or empty.
    std::string KeepNetworkAddress(std::string_view name);

    void AddChangeHook(ChangeHook hook) { hooks_.push_back(std::move(hook)); }

  private:
    std::filesystem::path file_;
    Options saved_;
    Options inForce_;
    std::string loadProblem_;
    bool replaceable_ = true;
    std::vector<ChangeHook> hooks_;
};

}  // namespace protocol
