/*
 * Carries the bytes and control requests of a serial line over a TCP connection, either raw or
 * through a telnet codec; on an open line, whether codec_ exists tells the two apart. BeginOpen
 * runs an Attempt on the caller's thread or on a new one, and FinishOpen moves its result into the
 * line. Received bytes then reach the reader through early_, the socket and the codec, while
 * written bytes are encoded and sent directly and the codec's own output queues in outbox_.
 * Reading, writing and control share codec and outbox under lock_, and resumed_ wakes a writer the
 * server has held back.
 */
#include "serial/network_line.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <thread>

#include "serial/network_socket.h"
#include "serial/timed_wait.h"

namespace serial {
namespace {

using Clock = NetworkSocket::Clock;

constexpr char kRawTcpHasNoLines[] =
    "tcp:// 连接只传数据，没有 DTR、RTS 和 break；要控制它们，请用 rfc2217:// 连接";
constexpr char kUnconfirmed[] = "已请求服务器，服务器尚未确认（未确认）";

// A deadline already past gives 0, so callers look once without waiting. Fractions are cut off:
// 0.9 ms left also counts as 0.
std::chrono::milliseconds Until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Sends all of `wire` before `deadline`; false when the connection ends or time runs out.
bool SendAll(NetworkSocket& socket, std::span<const std::uint8_t> wire,
             Clock::time_point deadline) {
    // Send may take only part: if 6 of 10 bytes go out, the next round offers the other 4. Time is
    // looked at only when the socket would block.
    while (!wire.empty()) {
        std::size_t sent = 0;
        const NetworkSocket::Io io = socket.Send(wire, sent);
        wire = wire.subspan(sent);
        if (io == NetworkSocket::Io::Lost) return false;
        if (io == NetworkSocket::Io::WouldBlock && !socket.WaitWritable(Until(deadline))) {
            return false;
        }
    }
    return true;
}

// One look at what the server sent during the open: data kept in `early`, commands answered.
// False when the connection ended or nothing came before `deadline`; `lost` tells which.
bool TakeIn(NetworkSocket& socket, TelnetCodec& codec, std::vector<std::uint8_t>& early,
            Clock::time_point deadline, bool& lost) {
    lost = false;
    const NetworkSocket::Wake wake = socket.WaitReadable(Until(deadline));
    if (wake != NetworkSocket::Wake::Readable) {
        // Only a closed connection counts as lost; running out of time leaves `lost` false, and
        // the callers treat the two differently.
        lost = wake == NetworkSocket::Wake::Closed;
        return false;
    }
    std::vector<std::uint8_t> received(4096);
    std::size_t count = 0;
    const NetworkSocket::Io io = socket.Receive(received, count);
    // The codec works in place and returns how many data bytes remain: 10 bytes from the wire with
    // a 3-byte command among them shrink to 7.
    received.resize(codec.Receive(std::span(received).first(count)));
    // Data can arrive while the options are still being settled. It is kept so that Read can hand
    // it out first.
    early.insert(early.end(), received.begin(), received.end());
    const bool sent = SendAll(socket, codec.Output(), deadline);
    // The output is dropped even after a failed send, because the callers then give the connection
    // up.
    codec.DropOutput(codec.Output().size());
    lost = io == NetworkSocket::Io::Lost || !sent;
    return !lost;
}

// The settings the open asks for have all been answered.
bool Answered(const TelnetCodec& codec) {
    // These are the five settings Negotiate requests. A request added there must be added here
    // too, or the open will not wait for its answer.
    const ComPortSetting asked[] = {ComPortSetting::BaudRate, ComPortSetting::DataSize,
                                    ComPortSetting::Parity, ComPortSetting::StopSize,
                                    ComPortSetting::FlowControl};
    return std::none_of(std::begin(asked), std::end(asked), [&](ComPortSetting setting) {
        return codec.Report()[setting].awaitingAnswer;
    });
}

// Telnet with the com port option: both sides agree on the options, then the port is set.
bool Negotiate(NetworkSocket& socket, TelnetCodec& codec, const LineSettings& settings,
               std::vector<std::uint8_t>& early, Clock::time_point deadline, OpenFailure& failure) {
    // Fills in `failure` and returns false, so that each failing step can leave with one return.
    // Without a loss the server is taken to lack the com port option.
    const auto lostOrSilent = [&](bool lost) {
        failure = lost
                      ? OpenFailure(OpenFailureCause::SystemError, ECONNRESET, socket.PeerAddress())
                      : OpenFailure(OpenFailureCause::NoComPortOption, 0, socket.PeerAddress());
        return false;
    };
    bool lost = false;
    if (!SendAll(socket, codec.Output(), deadline)) return lostOrSilent(true);
    codec.DropOutput(codec.Output().size());
    // Each round may produce new replies, which TakeIn sends itself; the loop ends when the codec
    // has nothing left to agree on or `deadline` passes.
    while (!codec.Settled()) {
        if (!TakeIn(socket, codec, early, deadline, lost)) return lostOrSilent(lost);
    }
    // Settled does not mean agreed: the server may have refused. Both the com port option and
    // binary transfer in both directions are required before any setting is sent.
    if (!codec.ComPortAccepted() || !codec.BinaryBothWays()) return lostOrSilent(false);

    codec.RequestBaudRate(static_cast<std::uint32_t>(settings.baudRate));
    codec.RequestDataSize(settings.byteSize);
    // Parity and stop bits stay as the port has them, as on a local line; only asked for.
    codec.RequestCurrent(ComPortSetting::Parity);
    codec.RequestCurrent(ComPortSetting::StopSize);
    codec.RequestNoFlowControl();
    if (!SendAll(socket, codec.Output(), deadline)) return lostOrSilent(true);
    codec.DropOutput(codec.Output().size());
    // A server that does not answer is told by the description, not by a failure.
    const Clock::time_point answers = std::min(deadline, Clock::now() + NetworkLine::kAnswerWait);
    // `answers` is the earlier of the two limits, so waiting for answers cannot stretch the open
    // beyond its own deadline.
    while (!Answered(codec)) {
        if (!TakeIn(socket, codec, early, answers, lost)) {
            // Silence ends the wait but not the open; only a lost connection makes it fail.
            if (lost) return lostOrSilent(true);
            break;
        }
    }
    return true;
}

// Takes the numbering of the com port option, which starts at 1 for no parity; 0 is not a parity
// there and shows as "?".
std::string ParityName(std::uint32_t code) {
    switch (code) {
        case 1:
            return "N";
        case 2:
            return "O";
        case 3:
            return "E";
        case 4:
            return "M";
        case 5:
            return "S";
        default:
            return "?";
    }
}

// The codes do not follow the size: 2 means two stop bits and 3 means one and a half.
std::string StopName(std::uint32_t code) {
    switch (code) {
        case 1:
            return "1";
        case 2:
            return "2";
        case 3:
            return "1.5";
        default:
            return "?";
    }
}

// What the server reported, else "?"; with what was asked when the two differ.
std::string Shown(const ComPortValue& value, std::string (*name)(std::uint32_t)) {
    if (!value.reported) return "?";
    std::string shown = name(*value.reported);
    // With 115200 requested and 9600 reported this gives "9600（请求 115200）"; equal values show only
    // once.
    if (value.requested && *value.requested != *value.reported) {
        shown += "（请求 " + name(*value.requested) + "）";
    }
    return shown;
}

std::string Number(std::uint32_t value) { return std::to_string(value); }

// What the server said of the lines it reads, and which requests it has not answered.
std::string ModemNote(const ComPortReport& report) {
    std::string note;
    if (report.modemState) {
        const std::uint8_t state = *report.modemState;
        // Tests one bit of the state byte: 0x90 shows CTS (0x10) and DCD (0x80) as active, DSR and
        // RI as inactive.
        const auto level = [&](const char* name, std::uint8_t bit) {
            return std::string(name) + ((state & bit) != 0 ? " 有效" : " 无效");
        };
        note = "服务器报告：" + level("CTS", 0x10) + "，" + level("DSR", 0x20) + "，" +
               level("DCD", 0x80) + "，" + level("RI", 0x40);
    } else {
        note = "服务器尚未报告 CTS、DSR、DCD、RI";
    }
    const struct {
        ComPortSetting setting;
        const char* name;
    } asked[] = {{ComPortSetting::Dtr, "DTR"},
                 {ComPortSetting::Rts, "RTS"},
                 {ComPortSetting::Break, "中断"}};
    for (const auto& entry : asked) {
        if (report[entry.setting].awaitingAnswer) {
            note += std::string("。") + entry.name + " 已请求，服务器未确认";
        }
    }
    return note;
}

}  // namespace

// The state shared between a line and the thread that opens it. Both own it through a shared_ptr,
// so it outlives whichever lets go first. Once the thread runs, `cancelled`, `finished` and the
// results are touched only under `lock`.
struct NetworkLine::Attempt {
    std::mutex lock;
    bool cancelled = false;
    bool finished = false;
    std::function<void()> ready;
    std::unique_ptr<NetworkSocket> socket;
    std::unique_ptr<TelnetCodec> codec;
    std::vector<std::uint8_t> early;
    OpenFailure failure;

    void Run(const NetworkAddress& address, const LineSettings& settings) {
        const Clock::time_point deadline = Clock::now() + kOpenLimit;
        OpenFailure why;
        // Connecting and negotiating work on local variables without the lock, so that FinishOpen
        // and Close need not wait for the network.
        std::unique_ptr<NetworkSocket> connected = NetworkSocket::Connect(address, deadline, why);
        std::unique_ptr<TelnetCodec> telnet;
        std::vector<std::uint8_t> data;
        if (connected && address.protocol == NetworkProtocol::Rfc2217) {
            telnet = std::make_unique<TelnetCodec>();
            // A missing socket is how FinishOpen recognises failure, so a connection whose
            // negotiation failed must be dropped here.
            if (!Negotiate(*connected, *telnet, settings, data, deadline, why)) connected.reset();
        }
        const std::lock_guard<std::mutex> hold(lock);
        finished = true;
        // After a Close nobody will collect the result: the local socket and codec are destroyed
        // on return and `ready` is not called.
        if (cancelled) return;
        socket = std::move(connected);
        codec = std::move(telnet);
        early = std::move(data);
        failure = why;
        // Runs with `lock` held, so once Close has returned no call can follow. For the same
        // reason `ready` must not call FinishOpen or Close itself, which would take this mutex a
        // second time on the same thread; it should only signal.
        if (ready) ready();
    }
};

NetworkLine::NetworkLine() = default;

NetworkLine::~NetworkLine() { Close(); }

OpenState NetworkLine::BeginOpen(const LineSettings& settings, std::function<void()> ready) {
    // One connection or attempt at a time. A second call is refused and leaves the first
    // untouched.
    if (IsOpen() || attempt_) {
        failure_ = OpenFailure(OpenFailureCause::HeldByAnother, 0);
        return OpenState::Failed;
    }
    lost_ = false;
    stalled_ = false;
    const ParsedNetworkName parsed = ParseNetworkName(settings.name);
    if (!parsed.address) {
        failure_ = OpenFailure(OpenFailureCause::BadNetworkName, 0);
        failure_.nameProblem = parsed.problem;
        return OpenState::Failed;
    }
    address_ = parsed.address;
    attempt_ = std::make_shared<Attempt>();
    // Without a callback the open runs right here and may block up to kOpenLimit. The attempt is
    // finished by then, so FinishOpen gives the final state, not Pending.
    if (!ready) {
        attempt_->Run(*address_, settings);
        return FinishOpen();
    }
    attempt_->ready = std::move(ready);
    // The thread gets copies and its own share of the attempt, not `this`, so the line may be
    // closed or destroyed while it is still connecting.
    std::thread([attempt = attempt_, address = *address_, settings] {
        attempt->Run(address, settings);
    }).detach();
    return OpenState::Pending;
}

OpenState NetworkLine::FinishOpen() {
    // With no attempt left the call just repeats the present state, so calling again after the
    // result was taken does no harm.
    if (!attempt_) return IsOpen() ? OpenState::Opened : OpenState::Failed;
    // This extra reference keeps the mutex alive: attempt_ is reset below while `hold` still has
    // it locked, and `hold` is released before `attempt`.
    const std::shared_ptr<Attempt> attempt = attempt_;
    const std::lock_guard<std::mutex> hold(attempt->lock);
    if (!attempt->finished) return OpenState::Pending;
    attempt_.reset();
    failure_ = attempt->failure;
    if (!attempt->socket) return OpenState::Failed;
    failure_ = OpenFailure();
    // Here lock_ is taken inside the attempt's lock. Code that ever needs both must keep this
    // order; Close takes them one after the other.
    const std::lock_guard<std::mutex> holdLine(lock_);
    socket_ = std::move(attempt->socket);
    codec_ = std::move(attempt->codec);
    early_ = std::move(attempt->early);
    outbox_.clear();
    return OpenState::Opened;
}

void NetworkLine::Close() {
    // Marks the attempt instead of waiting for its thread, which notices the mark when it is done
    // and discards its result.
    if (attempt_) {
        const std::lock_guard<std::mutex> hold(attempt_->lock);
        attempt_->cancelled = true;
    }
    attempt_.reset();
    const std::lock_guard<std::mutex> hold(lock_);
    // Read, Write and WaitForData use socket_ outside the lock, so they must have returned before
    // this runs. StopWaiting is there to end a wait first.
    socket_.reset();
    codec_.reset();
    outbox_.clear();
    early_.clear();
}

std::uint32_t NetworkLine::QueuedCount() {
    if (!socket_) return 0;
    // With a codec the socket's share is still encoded, so Read may deliver fewer bytes than this
    // count.
    return static_cast<std::uint32_t>(early_.size()) + socket_->Available();
}

std::size_t NetworkLine::Read(std::span<std::uint8_t> into) {
    if (!socket_) return 0;
    // Bytes received during the open are older than anything in the socket and must go out first
    // to keep the order.
    std::size_t count = std::min(early_.size(), into.size());
    std::copy_n(early_.begin(), count, into.begin());
    early_.erase(early_.begin(), early_.begin() + static_cast<std::ptrdiff_t>(count));
    while (count < into.size()) {
        std::size_t received = 0;
        const NetworkSocket::Io io = socket_->Receive(into.subspan(count), received);
        if (codec_ != nullptr && received > 0) {
            const std::lock_guard<std::mutex> hold(lock_);
            // Decoding may leave fewer bytes than arrived, even 0 when only commands came. The
            // loop then goes on filling the same space.
            received = codec_->Receive(into.subspan(count).first(received));
            // What came in may have made the codec answer, and the answers should not wait for the
            // next Write. It may also have lifted a suspension, which the writer waits for below.
            Flush();
            if (!Suspended()) resumed_.notify_all();
        }
        count += received;
        // The loss is only noted; bytes read before it are still returned.
        if (io == NetworkSocket::Io::Lost) lost_ = true;
        if (io != NetworkSocket::Io::Done) break;
    }
    return count;
}

LineWake NetworkLine::WaitForData(ArrivalClock::time_point until) {
    if (!socket_) return {LineWake::Event::HungUp, ArrivalClock::now()};
    // The socket knows nothing of early_, so without this check the wait could sleep while data is
    // already at hand.
    if (!early_.empty()) return {LineWake::Event::Data, ArrivalClock::now()};
    NetworkSocket::Wake wake = NetworkSocket::Wake::TimedOut;
    bool waited = false;
    const std::optional<LineWake> timedOut = WaitInMilliseconds(
        until,
        [&](std::optional<std::chrono::milliseconds> limit) {
            // `wake` is captured by reference to bring the reason out of the helper, which itself
            // learns only whether the time ran out.
            wake = socket_->WaitReadable(limit);
            return wake == NetworkSocket::Wake::TimedOut;
        },
        waited);
    if (timedOut) return *timedOut;
    switch (wake) {
        case NetworkSocket::Wake::Readable:
            return {LineWake::Event::Data, ArrivalClock::now(), waited};
        case NetworkSocket::Wake::Stopped:
            return {LineWake::Event::Stopped, ArrivalClock::now()};
        case NetworkSocket::Wake::Closed:
        case NetworkSocket::Wake::TimedOut:
            break;
    }
    lost_ = true;
    // A writer held back by the server must wake now, since the resume it waits for can no longer
    // arrive.
    resumed_.notify_all();
    return {LineWake::Event::HungUp, ArrivalClock::now()};
}

void NetworkLine::StopWaiting() {
    if (socket_) socket_->Stop();
}

// Moves the codec's output to the outbox and tries once to send it, without waiting. The caller
// must hold lock_.
void NetworkLine::Flush() {
    // While the outbox is over the limit, new output stays in the codec, so a server that stops
    // reading does not make the outbox grow with each call.
    if (codec_ != nullptr && !codec_->Output().empty() &&
        outbox_.size() <= TelnetCodec::kMaxOutput) {
        outbox_.insert(outbox_.end(), codec_->Output().begin(), codec_->Output().end());
        codec_->DropOutput(codec_->Output().size());
    }
    if (outbox_.empty()) return;
    std::size_t sent = 0;
    if (socket_->Send(outbox_, sent) == NetworkSocket::Io::Lost) lost_ = true;
    // Only the sent part goes; the remainder stays in front, ahead of later output.
    outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(sent));
}

std::uint32_t NetworkLine::Write(std::span<const std::uint8_t> bytes) {
    if (!socket_ || lost_ || bytes.empty()) return 0;
    std::vector<std::uint8_t> encoded;
    std::span<const std::uint8_t> wire = bytes;
    if (codec_ != nullptr) {
        TelnetCodec::EncodeData(bytes, encoded);
        wire = encoded;
    }
    // After a write that timed out the next one gets no waiting time, so a stuck server costs the
    // full kWriteWaitMs once and not on each call.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(stalled_ ? 0 : kWriteWaitMs);
    std::size_t wireSent = 0;
    bool timedOut = false;
    while (wireSent < wire.size() && !lost_) {
        NetworkSocket::Io io = NetworkSocket::Io::WouldBlock;
        {
            // The lock covers only this block. Waiting for the socket below happens without it, so
            // the reader can go on and the codec can hear a resume.
            std::unique_lock<std::mutex> hold(lock_);
            Flush();
            if (Suspended()) {
                // Held back until the server resumes, which the reader's thread hears.
                if (!resumed_.wait_until(hold, deadline,
                                         [this] { return !Suspended() || lost_; })) {
                    timedOut = true;
                    break;
                }
                continue;
            }
            // Data may go only when the outbox is empty, or it would land in the middle of a
            // half-sent command. Otherwise `io` stays WouldBlock and the loop waits for room.
            if (outbox_.empty()) {
                std::size_t sent = 0;
                io = socket_->Send(wire.subspan(wireSent), sent);
                wireSent += sent;
            }
        }
        if (io == NetworkSocket::Io::Lost) lost_ = true;
        if (io != NetworkSocket::Io::WouldBlock) continue;
        if (!socket_->WaitWritable(Until(deadline))) {
            timedOut = true;
            break;
        }
    }
    // The data bytes whose wire bytes went out; a doubled 0xFF cut in two owes its second half.
    std::uint32_t accepted = 0;
    std::size_t position = 0;
    // Translates wire bytes back into data bytes. 41 FF 42 is encoded as 41 FF FF 42; if 2 wire
    // bytes went out, 41 and FF count as accepted and 42 does not.
    for (const std::uint8_t byte : bytes) {
        const std::size_t width = codec_ != nullptr && byte == 0xFF ? 2 : 1;
        if (position >= wireSent) break;
        if (position + width > wireSent) {
            const std::lock_guard<std::mutex> hold(lock_);
            // The caller will not send this byte again, so its second half goes to the outbox,
            // ahead of later data. Without it the server would take the next byte for part of a
            // command.
            outbox_.push_back(0xFF);
        }
        position += width;
        ++accepted;
    }
    if (wireSent > 0) stalled_ = false;
    // Comes after the line above on purpose: a write that sent something and then ran out of time
    // still counts as stalled.
    if (timedOut) stalled_ = true;
    return accepted;
}

bool NetworkLine::WriteStalled() const {
    // An earlier timeout is not enough: the line must also be held back right now, by the server
    // or by a full socket. The flag itself is cleared only by a Write that sends something, or by
    // a new open.
    if (!socket_ || !stalled_) return false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (Suspended()) return true;
    }
    return !socket_->WaitWritable(std::chrono::milliseconds(0));
}

bool NetworkLine::TakesMore(std::size_t) const {
    if (!socket_) return false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Mirrors Write, which sends no data while the outbox holds bytes or the server has
        // suspended it. The size asked about plays no part.
        if (!outbox_.empty() || Suspended()) return false;
    }
    return socket_->WaitWritable(std::chrono::milliseconds(0));
}

std::string NetworkLine::Description() const {
    if (!socket_ || !address_) return {};
    const std::lock_guard<std::mutex> hold(lock_);
    // The missing codec marks a raw connection, which has no settings to report.
    if (codec_ == nullptr) {
        return "TCP " + socket_->PeerAddress() + "，原样传输字节，没有串口设置";
    }
    const ComPortReport& report = codec_->Report();
    const ComPortValue& flow = report[ComPortSetting::FlowControl];
    // Gives, for example, "115200 8N1, RTS/CTS off". Only flow control value 3 shows as "on"; any
    // other reported value is "off", and no report is "?".
    std::string text = Shown(report[ComPortSetting::BaudRate], Number) + " " +
                       Shown(report[ComPortSetting::DataSize], Number) +
                       Shown(report[ComPortSetting::Parity], ParityName) +
                       Shown(report[ComPortSetting::StopSize], StopName) + ", RTS/CTS " +
                       (!flow.reported        ? "?"
                        : *flow.reported == 3 ? "on"
                                              : "off");
    text += "（RFC 2217 服务器 " + socket_->PeerAddress();
    if (!report.signature.empty()) text += "，" + report.signature;
    return text + " 报告）";
}

bool NetworkLine::Holds(const NamedLine&) const { return false; }

// Returns a copy made under the lock, so the caller can study it while the reader's thread keeps
// feeding the codec.
std::optional<ComPortReport> NetworkLine::ServerReport() const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (codec_ == nullptr) return std::nullopt;
    return codec_->Report();
}

std::optional<ModemLines> NetworkLine::ReadModemLines(std::string& reason) {
    if (!socket_) {
        reason = kNotOpenReason;
        return std::nullopt;
    }
    const std::optional<ComPortReport> report = ServerReport();
    if (!report) {
        reason = kRawTcpHasNoLines;
        return std::nullopt;
    }
    // What the server said, else what was asked of it.
    const auto driven = [&](ComPortSetting setting) {
        // The report wins over the request: a DTR asked for but not yet answered reads as on, and
        // one never mentioned reads as off.
        const ComPortValue& value = (*report)[setting];
        return value.reported.value_or(value.requested.value_or(0)) != 0;
    };
    // Without a report the four input lines all read as off; the note in `reason`, which is filled
    // on success too, is what tells this from real silence.
    const std::uint8_t state = report->modemState.value_or(0);
    reason = ModemNote(*report);
    ModemLines lines;
    lines.dtr = driven(ComPortSetting::Dtr);
    lines.rts = driven(ComPortSetting::Rts);
    lines.dcd = (state & 0x80) != 0;
    lines.ri = (state & 0x40) != 0;
    lines.dsr = (state & 0x20) != 0;
    lines.cts = (state & 0x10) != 0;
    return lines;
}

// Queues the request and tries to send it at once; what does not fit stays in the outbox. The
// server's answer arrives later through Read, so success can only be reported as unconfirmed.
LineAnswer NetworkLine::Control(ComPortSetting setting, bool on) {
    if (!socket_) return LineAnswer::Refusal(kNotOpenReason);
    const std::lock_guard<std::mutex> hold(lock_);
    if (codec_ == nullptr) return LineAnswer::Refusal(kRawTcpHasNoLines);
    codec_->RequestLine(setting, on);
    Flush();
    return {LineAnswer::Outcome::Unconfirmed, kUnconfirmed};
}

LineAnswer NetworkLine::SetModemLine(ModemLine line, bool on) {
    // Anything other than Dtr is treated as RTS, so a new ModemLine value would need its own case
    // here.
    return Control(line == ModemLine::Dtr ? ComPortSetting::Dtr : ComPortSetting::Rts, on);
}

LineAnswer NetworkLine::SetBreak(bool on) { return Control(ComPortSetting::Break, on); }

std::optional<std::string> NetworkLine::BreakUnavailable() const {
    const std::lock_guard<std::mutex> hold(lock_);
    // A line that is not open gives no reason either, so an empty result does not mean that a
    // break can be sent.
    if (socket_ && codec_ == nullptr) return kRawTcpHasNoLines;
    return std::nullopt;
}

}  // namespace serial
