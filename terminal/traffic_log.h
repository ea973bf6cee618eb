#pragma once

#include <QColor>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "widgets/label.h"
#include "widgets/log_view.h"

namespace terminal {

// None keeps whatever colour was chosen last.
enum class RecordColour { None, Red, Blue };

QString SendPrefix();
QString ReceivePrefix();

// The prefix, then a space and two upper-case hex digits for each byte.
QString RecordText(const QString& prefix, std::span<const std::uint8_t> bytes);

// The traffic log in the log box: one line per send or received frame, at most 100 shown lines
// and an empty last line. The current text colour lives here and is never reset.
class TrafficLog {
  public:
    static constexpr int kMaxShownLines = 100;

    explicit TrafficLog(widgets::LogView& memo);

    // Sees every record as it is written, also those that the line cap removes at once.
    using RecordHook =
        std::function<void(const QString& prefix, std::span<const std::uint8_t> bytes)>;
    void SetRecordHook(RecordHook hook) { recordHook_ = std::move(hook); }

    void WriteTrafficRecord(const QString& prefix, std::span<const std::uint8_t> bytes,
                            RecordColour colour, bool scroll);
    // The record's text only; EndTrafficRecord caps the log and ends the line.
    void AppendTrafficText(const QString& prefix, std::span<const std::uint8_t> bytes,
                           RecordColour colour);
    void EndTrafficRecord(bool scroll);

    // Empties the log completely; the current colour stays.
    void Clear();

    QColor currentColour() const { return colour_; }

  private:
    widgets::LogView& memo_;
    QColor colour_;
    RecordHook recordHook_;
};

// Received frames and bytes, sends and sent bytes, each with the label that shows it in
// decimal. A label shows its counter only from the next operation that refreshes it.
class TrafficCounters {
  public:
    TrafficCounters(widgets::Label& recStrs, widgets::Label& recBytes, widgets::Label& sendStrs,
                    widgets::Label& sendBytes);

    void CountSent(std::size_t n);
    void CountReceived(std::size_t n);
    // Counters to 0; the labels keep what they show.
    void ResetCounters();
    // Counters and labels to 0.
    void Clear();

    std::uint64_t rxFrames() const { return rxFrames_; }
    std::uint64_t rxBytes() const { return rxBytes_; }
    std::uint64_t txSends() const { return txSends_; }
    std::uint64_t txBytes() const { return txBytes_; }

  private:
    widgets::Label& recStrs_;
    widgets::Label& recBytes_;
    widgets::Label& sendStrs_;
    widgets::Label& sendBytes_;
    std::uint64_t rxFrames_ = 0;
    std::uint64_t rxBytes_ = 0;
    std::uint64_t txSends_ = 0;
    std::uint64_t txBytes_ = 0;
};

}  // namespace terminal
