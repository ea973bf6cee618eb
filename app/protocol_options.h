#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/options_store.h"

class TForm1;

namespace app {

class FramingDialog;
class SlotOptionsDialog;

// comdebug's own options in the window: read from comdebug.conf beside TZ.INI (a file that
// cannot be used is told once the window is up), laid over by the command line, put in force
// in the terminal's parts, and chosen in "帧与校验…" (the log's menu) and "校验与应答条件…"
// (each slot's text box menu).
class ProtocolOptions {
  public:
    explicit ProtocolOptions(TForm1& form);

    protocol::OptionsStore& store() { return store_; }

    // The line's rate, which character times need: the open line's, else the rate box's.
    std::optional<std::uint32_t> KnownRate() const;

    // What OK of a dialog does: the choice is in force and saved; raises the error when the
    // save fails (the choice holds for the run all the same).
    void Take(const FramingDialog& dialog);
    void Take(std::size_t slot, const SlotOptionsDialog& dialog);

  private:
    void ChooseFraming();
    void ChooseSlotOptions(std::size_t slot);
    void Choose(const protocol::Options& options);
    void Apply(const protocol::Options& options);

    TForm1& form_;
    protocol::OptionsStore store_;
};

}  // namespace app
