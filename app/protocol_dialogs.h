#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

#include "protocol/options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QFormLayout;

namespace app {

// A checksum chosen from the catalogue (each shown with its check value), its byte order and
// the bytes it leaves out, as rows of a form.
class ChecksumFields {
  public:
    // noneText names the choice of no checksum.
    ChecksumFields(QFormLayout& form, const QString& noneText, const QString& objectPrefix);

    void Show(const std::optional<protocol::ChecksumOption>& option);
    // The checksum chosen, nothing for none, or what is wrong.
    protocol::Parsed<std::optional<protocol::ChecksumOption>> Read() const;

  private:
    QComboBox* name_;
    QComboBox* order_;
    QLineEdit* skip_;
};

// "帧与校验…": how received frames end, what they are checked with, and the time in the log.
// OK takes the fields only when they are good; otherwise the dialog says what is wrong and
// stays open.
class FramingDialog : public QDialog {
    Q_OBJECT
  public:
    // rate: the line's baud rate, which character times need; nothing when none is known.
    FramingDialog(const protocol::Options& current, std::optional<std::uint32_t> rate,
                  QWidget* parent);

    // The options with the fields taken in, the slots' as they were.
    protocol::Parsed<protocol::Options> Read() const;
    const protocol::Options& chosen() const { return chosen_; }

    void accept() override;

  private:
    void ShowSilenceChoice();

    protocol::Options chosen_;
    std::optional<std::uint32_t> rate_;
    QComboBox* silence_;
    QLineEdit* gap_;
    QCheckBox* modbusTiming_;
    QLineEdit* end_;
    QLineEdit* maxLength_;
    std::optional<ChecksumFields> check_;
    QCheckBox* time_;
    QLabel* error_;
};

// A slot's checksum and, for reply mode, the frames it answers.
class SlotOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    SlotOptionsDialog(std::size_t slot, const protocol::SlotOptions& current, QWidget* parent);

    protocol::Parsed<protocol::SlotOptions> Read() const;
    const protocol::SlotOptions& chosen() const { return chosen_; }

    void accept() override;

  private:
    protocol::SlotOptions chosen_;
    std::optional<ChecksumFields> checksum_;
    QLineEdit* pattern_;
    QLabel* error_;
};

}  // namespace app
