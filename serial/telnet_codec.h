#pragma once

// The client side of telnet with the com port option (RFC 854, 855, 856, 858, 2217) as a pure
// state machine: what arrives is split into data and telnet commands, commands are answered,
// and the com port requests and the server's answers are kept. No I/O: the caller sends what
// Output() holds and hands over what it receives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace serial {

// The settings a com port client asks for, and what the server says about them.
enum class ComPortSetting : std::uint8_t {
    BaudRate,     // the rate itself
    DataSize,     // 5 to 8
    Parity,       // a ComPortParity
    StopSize,     // a ComPortStopSize
    FlowControl,  // 1 none, 2 XON/XOFF, 3 RTS/CTS (the protocol's own codes)
    Break,        // 1 on, 0 off
    Dtr,          // 1 on, 0 off
    Rts,          // 1 on, 0 off
};
inline constexpr std::size_t kComPortSettingCount = 8;

enum class ComPortParity : std::uint8_t { None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class ComPortStopSize : std::uint8_t { One = 1, Two = 2, OneAndHalf = 3 };

struct ComPortValue {
    std::optional<std::uint32_t> requested;  // what this client last asked for
    std::optional<std::uint32_t> reported;   // what the server last said the port has
    bool awaitingAnswer = false;             // asked, and no answer since
};

struct ComPortReport {
    std::array<ComPortValue, kComPortSettingCount> settings{};
    std::optional<std::uint8_t> modemState;  // DCD 0x80, RI 0x40, DSR 0x20, CTS 0x10, deltas below
    std::optional<std::uint8_t> lineState;
    std::string signature;  // the server's, when it sent one

    const ComPortValue& operator[](ComPortSetting setting) const {
        return settings.at(static_cast<std::size_t>(setting));
    }
};

class TelnetCodec {
  public:
    // Queues the client's offers: BINARY both ways, SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION.
    TelnetCodec();

    // Takes received bytes, in place: the data bytes move to the front of `bytes` in order,
    // telnet commands are taken out and answered through Output(). Returns the data count.
    // A command split between two calls is completed by the second.
    std::size_t Receive(std::span<std::uint8_t> bytes);

    // Appends data for the wire, every 0xFF doubled.
    static void EncodeData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& wire);

    // Com port requests; held until the server has accepted the option, dropped if it refuses.
    void RequestBaudRate(std::uint32_t rate);
    void RequestDataSize(std::uint8_t bits);
    void RequestParity(ComPortParity parity);
    void RequestStopSize(ComPortStopSize stopSize);
    void RequestNoFlowControl();
    // Asks what the port has, changing nothing (setting: DataSize, Parity or StopSize).
    void RequestCurrent(ComPortSetting setting);
    // setting: Break, Dtr or Rts.
    void RequestLine(ComPortSetting setting, bool on);

    // Bytes to send: answers to the server's commands and the requests. The caller sends them
    // and drops what went out.
    const std::vector<std::uint8_t>& Output() const { return output_; }
    void DropOutput(std::size_t count);

    // Both sides have answered the offers of BINARY both ways and COM-PORT-OPTION.
    bool Settled() const;
    bool BinaryBothWays() const;
    bool ComPortAccepted() const;

    const ComPortReport& Report() const { return report_; }
    // The server has asked, by FLOWCONTROL-SUSPEND, that no data be sent until its
    // FLOWCONTROL-RESUME. Commands still go.
    bool DataSuspended() const { return dataSuspended_; }
    // Counts the changes of Report(), so that a reader notices one without comparing.
    std::uint64_t ReportChanges() const { return reportChanges_; }

    // The longest subnegotiation kept; one that runs longer is given up, and what follows it
    // is data again.
    static constexpr std::size_t kMaxSubnegotiation = 256;
    // Output beyond this is dropped: answers to a peer that sends commands without reading.
    static constexpr std::size_t kMaxOutput = 64 * 1024;

  private:
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac };
    // One side of one option, after RFC 1143 without its queue bits.
    struct OptionSide {
        bool enabled = false;
        bool asked = false;  // we sent WILL/DO (or WONT/DONT) and wait for the answer
    };

    void Command(std::uint8_t command);
    void Negotiate(std::uint8_t verb, std::uint8_t option);
    void SubnegotiationEnded();
    bool SubnegotiationComplete() const;
    void ComPortAnswer(std::uint8_t command, std::span<const std::uint8_t> payload);
    void Report(ComPortSetting setting, std::uint32_t value);
    void Send(std::span<const std::uint8_t> bytes);
    void Offer(std::uint8_t verb, std::uint8_t option);
    void Request(ComPortSetting setting, std::uint8_t command,
                 std::optional<std::uint32_t> requested, std::span<const std::uint8_t> payload);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;         // option, then its bytes, IAC IAC made one
    std::array<OptionSide, 256> local_{};   // what we do (WILL/WONT)
    std::array<OptionSide, 256> remote_{};  // what the server does (DO/DONT)
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> heldRequests_;
    ComPortReport report_;
    std::uint64_t reportChanges_ = 0;
    bool dataSuspended_ = false;
};

}  // namespace serial
