#include "app/protocol_options.h"

#include <QTimer>

#include "app/Tz483_uart.h"
#include "app/protocol_dialogs.h"
#include "app/window_layout.h"
#include "serial/serial_port.h"
#include "terminal/receive_poller.h"
#include "terminal/send_slots.h"
#include "terminal/traffic_log.h"
#include "widgets/error_display.h"
#include "widgets/integer_text.h"

namespace app {

ProtocolOptions::ProtocolOptions(TForm1& form) : form_(form), store_(protocol::OptionsFilePath()) {
    store_.AddChangeHook([this](const protocol::Options& options) { Apply(options); });
    Apply(store_.options());
    form_.logMenu().AddEntry(QStringLiteral("帧与校验…"), [this] { ChooseFraming(); });
    for (std::size_t slot = 0; slot < SlotRows().size(); ++slot) {
        auto* menu = new widgets::LogContextMenu(*(form_.*SlotRows()[slot].text));
        menu->AddEntry(QStringLiteral("校验与应答条件…"),
                       [this, slot] { ChooseSlotOptions(slot); });
    }
    QObject::connect(
        &form_, &widgets::Form::activated, &form_,
        [this] {
            const std::string problem = store_.TakeLoadProblem();
            if (problem.empty()) return;
            // Shown once the window is up, like every other error.
            QTimer::singleShot(0, &form_, [message = QString::fromStdString(problem)] {
                widgets::ShowException(message);
            });
        },
        Qt::SingleShotConnection);
}

std::optional<std::uint32_t> ProtocolOptions::KnownRate() const {
    if (const auto line = serial::ParseLineFraming(form_.port().LineDescription())) {
        return line->rate;
    }
    try {
        const int rate = widgets::StrToInt(form_.ComboBox2->text());
        if (rate > 0) return static_cast<std::uint32_t>(rate);
    } catch (const widgets::Exception&) {
        // No rate in the box either.
    }
    return std::nullopt;
}

void ProtocolOptions::ChooseFraming() {
    FramingDialog dialog(store_.options(), KnownRate(), &form_);
    if (dialog.exec() == QDialog::Accepted) Take(dialog);
}

void ProtocolOptions::ChooseSlotOptions(std::size_t slot) {
    SlotOptionsDialog dialog(slot, store_.options().slotOptions[slot], &form_);
    if (dialog.exec() == QDialog::Accepted) Take(slot, dialog);
}

void ProtocolOptions::Take(const FramingDialog& dialog) { Choose(dialog.chosen()); }

void ProtocolOptions::Take(std::size_t slot, const SlotOptionsDialog& dialog) {
    protocol::Options options = store_.options();
    options.slotOptions[slot] = dialog.chosen();
    Choose(options);
}

void ProtocolOptions::Choose(const protocol::Options& options) {
    const std::string failure = store_.Choose(options);
    if (!failure.empty()) throw widgets::Exception(QString::fromStdString(failure));
}

void ProtocolOptions::Apply(const protocol::Options& options) {
    form_.session().ApplyOptions(options);
}

}  // namespace app
