#include "terminal/traffic_log.h"

#include "hex/hex_codec.h"
#include "terminal/colours.h"

namespace terminal {

namespace {

QColor ColourOf(RecordColour colour) { return colour == RecordColour::Red ? kRed : kBlue; }

void Show(widgets::Label& label, std::uint64_t value) { label.setCaption(QString::number(value)); }

}  // namespace

QString SendPrefix() { return QStringLiteral("发送： "); }
QString ReceivePrefix() { return QStringLiteral("接收： "); }

QString RecordText(const QString& prefix, std::span<const std::uint8_t> bytes) {
    QString text = prefix;
    text.reserve(prefix.size() + 3 * static_cast<qsizetype>(bytes.size()));
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        hex::ByteToHex(pair, byte);
        text += QLatin1Char(' ');
        text += QLatin1String(pair, 2);
    }
    return text;
}

TrafficLog::TrafficLog(widgets::LogView& memo) : memo_(memo), colour_(memo.windowTextColour()) {}

void TrafficLog::WriteTrafficRecord(const QString& prefix, std::span<const std::uint8_t> bytes,
                                    RecordColour colour, bool scroll) {
    AppendTrafficText(prefix, bytes, colour);
    EndTrafficRecord(scroll);
}

void TrafficLog::AppendTrafficText(const QString& prefix, std::span<const std::uint8_t> bytes,
                                   RecordColour colour) {
    if (recordHook_) recordHook_(prefix, bytes);
    if (colour != RecordColour::None) {
        colour_ = ColourOf(colour);
    }
    // One insertion for the whole record: the same text as growing it pair by pair, with one
    // layout of the last paragraph instead of one per byte.
    memo_.AppendText(RecordText(prefix, bytes), colour_);
}

void TrafficLog::EndTrafficRecord(bool scroll) {
    // All surplus lines go in one edit: each edit lays out the oldest paragraph again.
    for (int surplus = memo_.ShownLineCount() - kMaxShownLines; surplus > 0;
         surplus = memo_.ShownLineCount() - kMaxShownLines) {
        memo_.DeleteFirstShownLines(surplus);
    }
    memo_.EndLastLine();
    if (scroll) {
        memo_.ScrollToBottom();
    }
}

void TrafficLog::Clear() { memo_.clear(); }

TrafficCounters::TrafficCounters(widgets::Label& recStrs, widgets::Label& recBytes,
                                 widgets::Label& sendStrs, widgets::Label& sendBytes)
    : recStrs_(recStrs), recBytes_(recBytes), sendStrs_(sendStrs), sendBytes_(sendBytes) {}

void TrafficCounters::CountSent(std::size_t n) {
    txBytes_ += n;
    Show(sendBytes_, txBytes_);
    ++txSends_;
    Show(sendStrs_, txSends_);
}

void TrafficCounters::CountReceived(std::size_t n) {
    rxBytes_ += n;
    Show(recBytes_, rxBytes_);
    ++rxFrames_;
    Show(recStrs_, rxFrames_);
}

void TrafficCounters::ResetCounters() {
    rxBytes_ = 0;
    rxFrames_ = 0;
    txBytes_ = 0;
    txSends_ = 0;
}

void TrafficCounters::Clear() {
    txBytes_ = 0;
    Show(sendBytes_, txBytes_);
    txSends_ = 0;
    Show(sendStrs_, txSends_);
    rxBytes_ = 0;
    Show(recBytes_, rxBytes_);
    rxFrames_ = 0;
    Show(recStrs_, rxFrames_);
}

}  // namespace terminal
