/*
 * Splits a received telnet byte stream into data and commands and builds the bytes to send back.
 * Receive runs a state machine whose state, verb and partial subnegotiation outlive the call;
 * option verbs go to Negotiate, com port answers to ComPortAnswer, which updates the report.
 * Requests become whole subnegotiations: they go to output_ once the com port option is enabled,
 * wait in heldRequests_ while the offer is open, and are discarded after a refusal. The asked flag
 * of an option side marks an open offer and keeps a reply to it from being answered again.
 */
#include "serial/telnet_codec.h"

#include <algorithm>

namespace serial {
namespace {

// Also a possible data byte, so a 255 in the data travels as two.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;

// Com port commands as the client sends them; the server answers with the code plus 100.
constexpr std::uint8_t kSignature = 0;
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLineState = 6;
constexpr std::uint8_t kNotifyModemState = 7;
constexpr std::uint8_t kFlowControlSuspend = 8;
constexpr std::uint8_t kFlowControlResume = 9;
constexpr std::uint8_t kSetLineStateMask = 10;
constexpr std::uint8_t kSetModemStateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kHardwareFlowControl = 3;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

// The options this client takes on each side; every other offer is refused.
bool WeDo(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
// The com port option is missing here because we hold its client side: an unasked WILL 44 from the
// server is answered DONT 44.
bool ServerMayDo(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

// The payload length of a server's com port command, where the protocol fixes one.
std::optional<std::size_t> FixedPayload(std::uint8_t command) {
    // Codes below 100 are the client's own, so no answer length is known for them.
    if (command < kServerOffset) return std::nullopt;
    switch (command - kServerOffset) {
        case kSetBaudRate:
            return 4;
        case kSetDataSize:
        case kSetParity:
        case kSetStopSize:
        case kSetControl:
        case kNotifyLineState:
        case kNotifyModemState:
        case kSetLineStateMask:
        case kSetModemStateMask:
        case kPurgeData:
            return 1;
        case kFlowControlSuspend:
        case kFlowControlResume:
            return 0;
        // The signature answer, 100, lands here: its text varies in length, so its end must come
        // from the stream.
        default:
            return std::nullopt;
    }
}

}  // namespace

TelnetCodec::TelnetCodec() {
    Offer(kWill, kBinary);
    Offer(kDo, kBinary);
    Offer(kWill, kSuppressGoAhead);
    Offer(kDo, kSuppressGoAhead);
    Offer(kWill, kComPort);
}

void TelnetCodec::Offer(std::uint8_t verb, std::uint8_t option) {
    // WILL and WONT speak of what the sender does, so in our own offers they belong to local_,
    // while DO and DONT belong to remote_.
    OptionSide& side = (verb == kWill || verb == kWont) ? local_.at(option) : remote_.at(option);
    // Makes Negotiate take the server's reply as the answer to this offer, so that no confirmation
    // is sent for a confirmation.
    side.asked = true;
    const std::uint8_t command[] = {kIac, verb, option};
    Send(command);
}

void TelnetCodec::Send(std::span<const std::uint8_t> bytes) {
    // All or nothing: a command cut in the middle would make the peer read the following bytes
    // wrongly.
    if (output_.size() + bytes.size() > kMaxOutput) return;
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

void TelnetCodec::DropOutput(std::size_t count) {
    // The clamp turns a count larger than the buffer into a plain clear.
    output_.erase(output_.begin(),
                  output_.begin() + static_cast<std::ptrdiff_t>(std::min(count, output_.size())));
}

bool TelnetCodec::Settled() const {
    // A refusal clears asked as well, so this tells that answers came, not that they were yes.
    // SUPPRESS-GO-AHEAD is not waited for.
    return !local_[kBinary].asked && !remote_[kBinary].asked && !local_[kComPort].asked;
}

bool TelnetCodec::BinaryBothWays() const {
    return local_[kBinary].enabled && remote_[kBinary].enabled;
}

bool TelnetCodec::ComPortAccepted() const { return local_[kComPort].enabled; }

// Writing into the buffer being read works because one input byte yields at most one data byte:
// the write position never passes the byte just read. The bytes A, 255, 255, B become A, 255, B
// and the result is 3.
std::size_t TelnetCodec::Receive(std::span<std::uint8_t> bytes) {
    std::size_t data = 0;
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Iac;
                } else {
                    bytes[data++] = byte;
                }
                break;
            case State::Iac:
                if (byte == kIac) {
                    bytes[data++] = kIac;
                    state_ = State::Data;
                } else {
                    // Command chooses the next state itself: Option, Sub or back to Data.
                    Command(byte);
                }
                break;
            case State::Option:
                Negotiate(verb_, byte);
                state_ = State::Data;
                break;
            case State::Sub:
                // After 44, 101 and four rate bytes, sub_ holds 6 = 2 + 4 bytes and is full. This
                // test must come before the push below, or the next data byte would be swallowed.
                if (SubnegotiationComplete() && byte != kIac) {
                    // The server left out IAC SE after a command of known length: the byte
                    // is data.
                    SubnegotiationEnded();
                    bytes[data++] = byte;
                    state_ = State::Data;
                } else if (byte == kIac) {
                    // The next byte decides between an end, an escaped 255 and a new command; it
                    // may arrive in a later call.
                    state_ = State::SubIac;
                } else if (sub_.size() < kMaxSubnegotiation) {
                    sub_.push_back(byte);
                } else {
                    // Never ended: give it up, and what follows is data again.
                    sub_.clear();
                    bytes[data++] = byte;
                    state_ = State::Data;
                }
                break;
            case State::SubIac:
                if (byte == kSe) {
                    SubnegotiationEnded();
                    state_ = State::Data;
                } else if (byte == kIac && SubnegotiationComplete()) {
                    SubnegotiationEnded();
                    bytes[data++] = kIac;
                    state_ = State::Data;
                } else if (byte == kIac && sub_.size() < kMaxSubnegotiation) {
                    sub_.push_back(kIac);
                    state_ = State::Sub;
                } else if (byte == kIac) {
                    // The same giving up as in Sub, reached when the byte that no longer fits is
                    // an escaped 255.
                    sub_.clear();
                    bytes[data++] = kIac;
                    state_ = State::Data;
                } else {
                    // A command inside the subnegotiation: the server never ended it. Take
                    // what it holds and the command as they stand.
                    SubnegotiationEnded();
                    state_ = State::Data;
                    Command(byte);
                }
                break;
        }
    }
    return data;
}

void TelnetCodec::Command(std::uint8_t command) {
    switch (command) {
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            // Kept in a member because the option byte may come with the next call.
            verb_ = command;
            state_ = State::Option;
            return;
        case kSb:
            sub_.clear();
            state_ = State::Sub;
            return;
        default:
            // NOP, GA, DM, BRK, AYT, ... and bytes that are no command: nothing to do.
            state_ = State::Data;
            return;
    }
}

// Applies one verb from the server. Its WILL and WONT concern remote_, its DO and DONT local_, the
// reverse of the verbs we send in Offer. An unasked WILL 1 gets DONT 1, while DO 44 after our WILL
// 44 enables the option silently.
void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option) {
    const bool remoteSide = verb == kWill || verb == kWont;
    OptionSide& side = remoteSide ? remote_.at(option) : local_.at(option);
    const bool wants = verb == kWill || verb == kDo;
    const bool accepted = remoteSide ? ServerMayDo(option) : WeDo(option);
    const std::uint8_t yes = remoteSide ? kDo : kWill;
    const std::uint8_t no = remoteSide ? kDont : kWont;
    const bool wasAsked = side.asked;
    // Cleared before any return, so agreement, refusal and repetition all count as the answer that
    // Settled waits for.
    side.asked = false;
    if (wants) {
        // A repeated yes changes nothing and is not answered, which keeps two peers from
        // confirming each other without end.
        if (side.enabled) return;
        if (accepted) {
            side.enabled = true;
            if (!wasAsked) {
                const std::uint8_t answer[] = {kIac, yes, option};
                Send(answer);
            }
        } else if (!wasAsked) {
            const std::uint8_t answer[] = {kIac, no, option};
            Send(answer);
        }
        // Requests made while the offer was open go out now, in the order they were made; before
        // the server's DO it would have had no reason to understand them.
        if (option == kComPort && !remoteSide && side.enabled) {
            Send(heldRequests_);
            heldRequests_.clear();
        }
        return;
    }
    // WONT / DONT: always agreed to; answered only when it turns an enabled side off.
    if (side.enabled) {
        side.enabled = false;
        if (!wasAsked) {
            const std::uint8_t answer[] = {kIac, no, option};
            Send(answer);
        }
    }
    if (option == kComPort && !remoteSide) {
        // Nothing asked reaches the port now.
        heldRequests_.clear();
        // Clears requested, reported and awaitingAnswer together, so no setting goes on waiting
        // for an answer after the refusal.
        for (ComPortValue& value : report_.settings) value = ComPortValue{};
        ++reportChanges_;
    }
}

bool TelnetCodec::SubnegotiationComplete() const {
    if (sub_.size() < 2 || sub_[0] != kComPort) return false;
    const std::optional<std::size_t> payload = FixedPayload(sub_[1]);
    // A suspend or resume has no payload and is complete at two bytes. A signature has no fixed
    // length and is never complete by this test.
    return payload && sub_.size() == 2 + *payload;
}

void TelnetCodec::SubnegotiationEnded() {
    // Other options and com port answers outside an accepted option are dropped. With exactly two
    // bytes the subspan is empty, which suits suspend and resume.
    if (sub_.size() >= 2 && sub_[0] == kComPort && ComPortAccepted()) {
        ComPortAnswer(sub_[1], std::span<const std::uint8_t>(sub_).subspan(2));
    }
    sub_.clear();
}

// Also takes values the server sends unasked, so reported may differ from requested; the change is
// counted even when the value stays the same.
void TelnetCodec::Report(ComPortSetting setting, std::uint32_t value) {
    ComPortValue& entry = report_.settings.at(static_cast<std::size_t>(setting));
    entry.reported = value;
    entry.awaitingAnswer = false;
    ++reportChanges_;
}

void TelnetCodec::ComPortAnswer(std::uint8_t command, std::span<const std::uint8_t> payload) {
    // Handled before the length check, which would reject it for having no fixed length.
    if (command == kServerOffset + kSignature) {
        report_.signature.assign(payload.begin(), payload.end());
        ++reportChanges_;
        return;
    }
    const std::optional<std::size_t> length = FixedPayload(command);
    // Past this point payload[0], and for a rate payload[0] to payload[3], exist.
    if (!length || payload.size() != *length) return;
    if (command == kServerOffset + kFlowControlSuspend ||
        command == kServerOffset + kFlowControlResume) {
        dataSuspended_ = command == kServerOffset + kFlowControlSuspend;
        return;
    }
    if (payload.empty()) return;
    const std::uint8_t value = payload[0];
    switch (command - kServerOffset) {
        case kSetBaudRate:
            // The rate comes high byte first: 0, 0, 37, 128 gives 37 * 256 + 128 = 9600. The first
            // byte is widened to unsigned before the shift by 24, which could overflow a signed
            // int.
            Report(ComPortSetting::BaudRate, (std::uint32_t{payload[0]} << 24) |
                                                 (std::uint32_t{payload[1]} << 16) |
                                                 (std::uint32_t{payload[2]} << 8) | payload[3]);
            return;
        case kSetDataSize:
            // A value out of range leaves the entry as it was, still awaiting its answer.
            if (value >= 5 && value <= 8) Report(ComPortSetting::DataSize, value);
            return;
        case kSetParity:
            if (value >= 1 && value <= 5) Report(ComPortSetting::Parity, value);
            return;
        case kSetStopSize:
            if (value >= 1 && value <= 3) Report(ComPortSetting::StopSize, value);
            return;
        case kSetControl:
            // One command code carries four settings, so the value picks the entry: 1 to 3 flow
            // control, 5 and 6 break, 8 and 9 DTR, 11 and 12 RTS. For the last three, 1 or 0 is
            // stored instead of the code.
            if (value >= kNoFlowControl && value <= kHardwareFlowControl) {
                Report(ComPortSetting::FlowControl, value);
            } else if (value == kBreakOn || value == kBreakOff) {
                Report(ComPortSetting::Break, value == kBreakOn ? 1 : 0);
            } else if (value == kDtrOn || value == kDtrOff) {
                Report(ComPortSetting::Dtr, value == kDtrOn ? 1 : 0);
            } else if (value == kRtsOn || value == kRtsOff) {
                Report(ComPortSetting::Rts, value == kRtsOn ? 1 : 0);
            }
            return;
        case kNotifyLineState:
            // A notification answers no request, so it has its own field and skips Report.
            report_.lineState = value;
            ++reportChanges_;
            return;
        case kNotifyModemState:
            report_.modemState = value;
            ++reportChanges_;
            return;
        default:
            return;
    }
}

// Builds the complete message first, so that the sent and the held form are the same bytes.
// requested is what the report shows, payload what goes on the wire; they differ for the line
// settings.
void TelnetCodec::Request(ComPortSetting setting, std::uint8_t command,
                          std::optional<std::uint32_t> requested,
                          std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message = {kIac, kSb, kComPort, command};
    // The payload needs the doubling too: a rate of 65280 is 0, 0, 255, 0 and goes out as 0, 0,
    // 255, 255, 0. A single 255 would be read as the start of a command.
    EncodeData(payload, message);
    message.push_back(kIac);
    message.push_back(kSe);
    if (ComPortAccepted()) {
        Send(message);
    } else if (local_[kComPort].asked) {
        heldRequests_.insert(heldRequests_.end(), message.begin(), message.end());
    } else {
        return;  // refused: nothing is asked
    }
    ComPortValue& entry = report_.settings.at(static_cast<std::size_t>(setting));
    entry.requested = requested;
    // Set for held requests as well, so a reader sees them as pending before they are sent.
    entry.awaitingAnswer = true;
    ++reportChanges_;
}

void TelnetCodec::RequestBaudRate(std::uint32_t rate) {
    // High byte first: 115200 becomes 0, 1, 194, 0.
    const std::uint8_t payload[] = {
        static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
        static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    Request(ComPortSetting::BaudRate, kSetBaudRate, rate, payload);
}

void TelnetCodec::RequestDataSize(std::uint8_t bits) {
    const std::uint8_t payload[] = {bits};
    Request(ComPortSetting::DataSize, kSetDataSize, bits, payload);
}

void TelnetCodec::RequestParity(ComPortParity parity) {
    const std::uint8_t payload[] = {static_cast<std::uint8_t>(parity)};
    Request(ComPortSetting::Parity, kSetParity, payload[0], payload);
}

void TelnetCodec::RequestStopSize(ComPortStopSize stopSize) {
    const std::uint8_t payload[] = {static_cast<std::uint8_t>(stopSize)};
    Request(ComPortSetting::StopSize, kSetStopSize, payload[0], payload);
}

void TelnetCodec::RequestNoFlowControl() {
    const std::uint8_t payload[] = {kNoFlowControl};
    Request(ComPortSetting::FlowControl, kSetControl, kNoFlowControl, payload);
}

void TelnetCodec::RequestCurrent(ComPortSetting setting) {
    // Zero asks for the present value. Passing no requested value also erases what an earlier
    // request left in the entry.
    const std::uint8_t payload[] = {0};
    switch (setting) {
        case ComPortSetting::DataSize:
            Request(setting, kSetDataSize, std::nullopt, payload);
            return;
        case ComPortSetting::Parity:
            Request(setting, kSetParity, std::nullopt, payload);
            return;
        case ComPortSetting::StopSize:
            Request(setting, kSetStopSize, std::nullopt, payload);
            return;
        // The remaining settings send nothing and leave the report untouched.
        default:
            return;
    }
}

void TelnetCodec::RequestLine(ComPortSetting setting, bool on) {
    std::uint8_t code = 0;
    switch (setting) {
        case ComPortSetting::Break:
            code = on ? kBreakOn : kBreakOff;
            break;
        case ComPortSetting::Dtr:
            code = on ? kDtrOn : kDtrOff;
            break;
        case ComPortSetting::Rts:
            code = on ? kRtsOn : kRtsOff;
            break;
        default:
            return;
    }
    const std::uint8_t payload[] = {code};
    // Stores 1 or 0, the form ComPortAnswer reports: DTR on sends 8, and an answer of 8 is
    // reported as 1, so both fields compare directly.
    Request(setting, kSetControl, on ? 1 : 0, payload);
}

// Appends without clearing wire: 1, 255, 2 adds 1, 255, 255, 2. Request uses it for its payloads,
// so data and requests share one escaping rule.
void TelnetCodec::EncodeData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& wire) {
    for (const std::uint8_t byte : data) {
        wire.push_back(byte);
        if (byte == kIac) wire.push_back(kIac);
    }
}

}  // namespace serial
