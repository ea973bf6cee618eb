#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/options_store.h"
#include "terminal/session.h"

class QWidget;
namespace widgets {
class EditBox;
class LogContextMenu;
}  // namespace widgets

namespace app {

class FramingDialog;
class SlotOptionsDialog;

// comdebug's own options in the window: read from comdebug.conf beside TZ.INI (a file that
// cannot be used is told once the window is up), laid over by the command line, put in force
// in the session's parts, and chosen in "帧与校验…" (the log's menu) and "校验与应答条件…"
// (each slot's text box menu). The dialogs open over dialogParent.
class ProtocolOptions {
  public:
    ProtocolOptions(terminal::Session& session, widgets::LogContextMenu& logMenu,
                    const std::array<widgets::EditBox*, terminal::kSlotCount>& slotTexts,
                    QWidget& dialogParent);

    // Once the window is up: a file that could not be used is told, after the handler that
    // runs now.
    void ShowLoadProblem();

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

    terminal::Session& session_;
    QWidget& dialogParent_;
    protocol::OptionsStore store_;
};

}  // namespace app
