#pragma once

// A line over the network: "tcp://HOST:PORT" carries the bytes as they are,
// "rfc2217://HOST:PORT" speaks telnet with the com port option to a device server (ser2net,
// console servers), which sets the far serial port and drives its modem lines on request.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "serial/line.h"
#include "serial/network_address.h"
#include "serial/telnet_codec.h"

namespace serial {

class NetworkSocket;

class NetworkLine final : public Line {
  public:
    // How long the name lookup, the connect and (rfc2217) the negotiation may take in all.
    static constexpr std::chrono::seconds kOpenLimit{5};
    // How long the open waits for the server's answers to the settings, within the limit.
    static constexpr std::chrono::milliseconds kAnswerWait{1000};

    NetworkLine();
    ~NetworkLine() override;

    OpenState BeginOpen(const LineSettings& settings, std::function<void()> ready) override;
    OpenState FinishOpen() override;
    const OpenFailure& LastOpenFailure() const override { return failure_; }
    void Close() override;
    bool IsOpen() const override { return socket_ != nullptr; }

    std::uint32_t QueuedCount() override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    LineWake WaitForData(ArrivalClock::time_point until) override;
    void StopWaiting() override;

    std::uint32_t Write(std::span<const std::uint8_t> bytes) override;
    bool WriteStalled() const override;
    bool TakesMore(std::size_t count) const override;

    bool DeviceLost() const override { return lost_; }
    std::string Description() const override;
    bool Holds(const NamedLine& named) const override;

    std::optional<ModemLines> ReadModemLines(std::string& reason) override;
    LineAnswer SetModemLine(ModemLine line, bool on) override;
    LineAnswer SetBreak(bool on) override;
    std::optional<std::string> BreakUnavailable() const override;

    // What the server has said about its port; nothing for tcp:// or while closed.
    std::optional<ComPortReport> ServerReport() const;

  private:
    struct Attempt;

    // Sends what is waiting to go out, without waiting; lock_ held.
    void Flush();
    // The server has suspended data (FLOWCONTROL-SUSPEND); lock_ held.
    bool Suspended() const { return codec_ != nullptr && codec_->DataSuspended(); }
    LineAnswer Control(ComPortSetting setting, bool on);

    std::optional<NetworkAddress> address_;
    OpenFailure failure_;
    std::shared_ptr<Attempt> attempt_;
    std::unique_ptr<NetworkSocket> socket_;
    std::atomic<bool> lost_ = false;
    bool stalled_ = false;

    // Guards the codec and the socket's sending side: the reader answers the server's commands
    // from its thread while the owner writes.
    mutable std::mutex lock_;
    std::condition_variable resumed_;     // the reader heard FLOWCONTROL-RESUME, or the end
    std::unique_ptr<TelnetCodec> codec_;  // rfc2217:// only
    std::vector<std::uint8_t> outbox_;  // wire bytes owed to the server, sent before anything else
    std::vector<std::uint8_t> early_;   // data that came during the open, read first
};

}  // namespace serial
