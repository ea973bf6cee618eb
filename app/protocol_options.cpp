/*
 * Keeps the options store, the session and the two option dialogs in step. Options reach the
 * session through Apply: first from the constructor with what the store already holds, then
 * through the store's change hook. A menu entry opens a dialog on the current options, and an
 * accepted dialog goes through Take and Choose into the store.
 */
#include "app/protocol_options.h"

#include <QTimer>

#include "app/protocol_dialogs.h"
#include "serial/serial_port.h"
#include "widgets/edit_box.h"
#include "widgets/error_display.h"
#include "widgets/integer_text.h"
#include "widgets/log_context_menu.h"

namespace app {

ProtocolOptions::ProtocolOptions(
    terminal::Session& session, widgets::LogContextMenu& logMenu,
    const std::array<widgets::EditBox*, terminal::kSlotCount>& slotTexts, QWidget& dialogParent)
    : session_(session), dialogParent_(dialogParent), store_(protocol::OptionsFilePath()) {
    // The hook and the menu entries below capture this, so the object has to stay in place as long
    // as the store or a menu can call them.
    store_.AddChangeHook([this](const protocol::Options& options) { Apply(options); });
    Apply(store_.options());
    logMenu.AddEntry(QStringLiteral("帧与校验…"), [this] { ChooseFraming(); });
    for (std::size_t slot = 0; slot < slotTexts.size(); ++slot) {
        auto* menu = new widgets::LogContextMenu(*slotTexts[slot]);
        menu->AddEntry(QStringLiteral("校验与应答条件…"),
                       [this, slot] { ChooseSlotOptions(slot); });
    }
}

void ProtocolOptions::ShowLoadProblem() {
    // The lambda takes its own copy of the text, since this function has returned by the time the
    // timer fires; with dialogParent_ as context, Qt drops the call if that widget is destroyed
    // first.
    const std::string problem = store_.TakeLoadProblem();
    if (problem.empty()) return;
    // Shown once the window is up, like every other error.
    QTimer::singleShot(0, &dialogParent_, [message = QString::fromStdString(problem)] {
        widgets::ShowException(message);
    });
}

std::optional<std::uint32_t> ProtocolOptions::KnownRate() const {
    if (const auto line = serial::ParseLineFraming(session_.port().LineDescription())) {
        return line->rate;
    }
    try {
        // Text that is no integer makes StrToInt throw, and 0 or less fails the test below; both
        // end in no rate. So "9600" gives 9600 and "0" gives nothing.
        const int rate = widgets::StrToInt(session_.panel().shownBaudRate());
        if (rate > 0) return static_cast<std::uint32_t>(rate);
    } catch (const widgets::Exception&) {
        // No rate in the box either.
    }
    return std::nullopt;
}

void ProtocolOptions::ChooseFraming() {
    FramingDialog dialog(store_.options(), KnownRate(), &dialogParent_);
    if (dialog.exec() == QDialog::Accepted) Take(dialog);
}

void ProtocolOptions::ChooseSlotOptions(std::size_t slot) {
    SlotOptionsDialog dialog(slot, store_.options().slotOptions[slot], &dialogParent_);
    if (dialog.exec() == QDialog::Accepted) Take(slot, dialog);
}

void ProtocolOptions::Take(const FramingDialog& dialog) { Choose(dialog.chosen()); }

void ProtocolOptions::Take(std::size_t slot, const SlotOptionsDialog& dialog) {
    // The store takes a whole set of options, so the slot's choice is laid over a copy of the
    // current set; the framing and the other slots go back unchanged.
    protocol::Options options = store_.options();
    options.slotOptions[slot] = dialog.chosen();
    Choose(options);
}

void ProtocolOptions::Choose(const protocol::Options& options) {
    // The store reports a failure as text, empty for none. Apply is not called here, because the
    // change hook carries the options to the session.
    const std::string failure = store_.Choose(options);
    if (!failure.empty()) throw widgets::Exception(QString::fromStdString(failure));
}

void ProtocolOptions::Apply(const protocol::Options& options) { session_.ApplyOptions(options); }

}  // namespace app
