// The local serial line over the Win32 communications calls, in overlapped mode.
//
// Reads: a one-byte read stays pending while the port is open, so that a byte arriving, or the
// device going away (the pending read then fails), completes it; ReadPort hands out that byte
// and then reads exactly what ClearCommError says is queued. Without read time-outs a read of
// queued bytes completes at once, and the pending read waits for the line however long it stays
// quiet; Wine's WaitCommEvent and its "return at once" time-out modes do not do this reliably.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/com_names.h"
#include "serial/local_line.h"
#include "serial/timed_wait.h"

namespace serial {
namespace {

constexpr DWORD kQueueSize = kTransferBufferSize;
constexpr DWORD kReadWaitMs = 2000;
constexpr DWORD kWriteTimeoutMs = 2000;

std::optional<std::wstring> Widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM): drivers of virtual and USB
// ports may give them names other than COM<n>.
std::vector<std::wstring> ListedPortNames() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameLength = 256;
        wchar_t data[256] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        names.emplace_back(data);
    }
    RegCloseKey(key);
    return names;
}

// "\\.\" and the name, for a COM name or a name the system lists as a serial port. Any other
// name is refused before anything is opened: through the device namespace a typed name could
// otherwise reach a disk or a volume.
std::optional<std::wstring> DevicePath(std::string_view name) {
    const std::optional<std::wstring> wide = Widen(name);
    if (!wide || wide->empty() || wide->find_first_of(L"\\/:") != std::wstring::npos) {
        return std::nullopt;
    }
    if (!ParseComName(name)) {
        const std::vector<std::wstring> listed = ListedPortNames();
        const bool isListed = std::any_of(listed.begin(), listed.end(), [&](const auto& entry) {
            return SameName(entry, *wide);
        });
        if (!isListed) return std::nullopt;
    }
    return L"\\\\.\\" + *wide;
}

HANDLE OpenDevice(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// How Windows drivers, and Wine for a pseudo-terminal whose far end closed, report a device
// that has gone away.
bool IsLostDeviceError(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NOT_READY:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_FILE_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

// The cause of a failed CreateFile, with the errno that tells it in words. Windows reports a
// port that another program holds as access denied.
OpenFailure OpenErrorFailure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {OpenFailureCause::NoSuchDevice, ENOENT};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return {OpenFailureCause::HeldByAnother, EBUSY};
        default:
            return {OpenFailureCause::SystemError, EIO};
    }
}

void StartOperation(OVERLAPPED& record) {
    HANDLE event = record.hEvent;
    record = OVERLAPPED{};
    record.hEvent = event;
    ResetEvent(event);
}

// The system's words for an error, as UTF-8.
std::string SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        reason.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), size,
                            nullptr, nullptr);
    }
    LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

// Why a modem-line call failed. A line without modem lines (a pseudo-terminal behind Wine, a
// virtual port) refuses the request itself.
std::string ModemReason(DWORD error) {
    switch (error) {
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return kNoModemLinesReason;
        default:
            return SystemReason(error);
    }
}

class Win32Line final : public Line {
  public:
    Win32Line() = default;
    ~Win32Line() override { Win32Line::Close(); }

    OpenState BeginOpen(const LineSettings& settings, std::function<void()> ready) override;
    OpenState FinishOpen() override { return IsOpen() ? OpenState::Opened : OpenState::Failed; }
    const OpenFailure& LastOpenFailure() const override { return openFailure_; }
    void Close() override;
    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    std::uint32_t QueuedCount() override {
        const std::scoped_lock hold(readLock_);
        return CountQueued();
    }
    std::size_t Read(std::span<std::uint8_t> into) override;
    LineWake WaitForData(ArrivalClock::time_point until) override;
    void StopWaiting() override {
        if (stop_) SetEvent(stop_);
    }

    std::uint32_t Write(std::span<const std::uint8_t> bytes) override;
    bool WriteStalled() const override;
    bool TakesMore(std::size_t count) const override {
        return IsOpen() && OutputQueued().value_or(0) < count;
    }

    bool DeviceLost() const override { return deviceLost_; }
    std::string Description() const override;
    bool Holds(const NamedLine& named) const override {
        const std::optional<std::wstring> path = DevicePath(named.given);
        return IsOpen() && path && SameName(*path, path_);
    }

    std::optional<ModemLines> ReadModemLines(std::string& reason) override;
    LineAnswer SetModemLine(ModemLine line, bool on) override;
    LineAnswer SetBreak(bool on) override;

  private:
    void NoteFailure(DWORD error) {
        if (IsLostDeviceError(error)) deviceLost_ = true;
    }
    // Under readLock_.
    std::uint32_t CountQueued();
    std::uint32_t QueuedBehindWakeRead();
    std::uint32_t ReadQueued(std::uint8_t* into, std::uint32_t count);
    DWORD StartWakeRead();
    DWORD CollectWakeRead();
    std::optional<DWORD> OutputQueued() const;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    // The settings the device had before the open, put back by the close.
    DCB found_{};
    OpenFailure openFailure_;
    std::atomic<bool> deviceLost_ = false;
    // The levels set last: Windows drives DTR and RTS but does not read them back.
    bool dtr_ = false;
    bool rts_ = false;

    // Reads: the reader's thread or the window's, one at a time.
    std::mutex readLock_;
    OVERLAPPED read_{};
    std::uint8_t wakeByte_ = 0;
    bool wakePending_ = false;
    bool wakeByteReady_ = false;
    // Ends a reader's wait (auto-reset, so a stop is kept until a wait takes it).
    HANDLE stop_ = nullptr;

    OVERLAPPED write_{};
    // The output queue's count when a write last ran out of time; nothing while writes wait.
    mutable std::optional<DWORD> stalledQueue_;
};

OpenState Win32Line::BeginOpen(const LineSettings& settings, std::function<void()> /*ready*/) {
    openFailure_ = {};
    const std::optional<std::wstring> path = DevicePath(settings.name);
    if (!path) {
        openFailure_ = {OpenFailureCause::NotAPortName, 0};
        return OpenState::Failed;
    }
    const HANDLE handle = OpenDevice(*path);
    if (handle == INVALID_HANDLE_VALUE) {
        openFailure_ = OpenErrorFailure(GetLastError());
        return OpenState::Failed;
    }

    DCB found{};
    found.DCBlength = sizeof found;
    // Settings that could not be read are not applied: a file or a device that is no serial
    // port is given back unchanged.
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &found)) {
        CloseHandle(handle);
        openFailure_ = {OpenFailureCause::NotASerialLine, ENOTTY};
        return OpenState::Failed;
    }
    handle_ = handle;
    path_ = *path;
    found_ = found;
    read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const auto fail = [&](OpenFailure failure) {
        Close();  // puts back and lets go what the open took
        openFailure_ = std::move(failure);
        return OpenState::Failed;
    };

    // Rate and byte size as asked; raw both ways: no XON/XOFF (which would swallow 0x11 and
    // 0x13), no dropped NUL bytes, no replaced error bytes, no reads stopped by an error or by
    // DSR. Stop bits, parity and RTS/CTS stay as the device had them.
    DCB raw = found;
    raw.BaudRate = static_cast<DWORD>(settings.baudRate);
    raw.ByteSize = settings.byteSize;
    raw.fBinary = TRUE;
    raw.fOutX = FALSE;
    raw.fInX = FALSE;
    raw.fNull = FALSE;
    raw.fErrorChar = FALSE;
    raw.fAbortOnError = FALSE;
    raw.fDsrSensitivity = FALSE;
    if (!SetCommState(handle, &raw)) return fail({OpenFailureCause::SettingsRefused, EINVAL});
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    const bool opened = read_.hEvent && write_.hEvent && stop_ &&
                        SetupComm(handle, kQueueSize, kQueueSize) &&
                        SetCommTimeouts(handle, &timeouts) && StartWakeRead() == ERROR_SUCCESS;
    if (!opened) return fail({OpenFailureCause::SystemError, EIO});
    dtr_ = raw.fDtrControl != DTR_CONTROL_DISABLE;
    rts_ = raw.fRtsControl != RTS_CONTROL_DISABLE;
    deviceLost_ = false;
    return OpenState::Opened;
}

void Win32Line::Close() {
    if (wakePending_) {
        CancelIoEx(handle_, &read_);
        DWORD ignored = 0;
        GetOverlappedResult(handle_, &read_, &ignored, TRUE);
        wakePending_ = false;
    }
    wakeByteReady_ = false;
    if (handle_ != INVALID_HANDLE_VALUE) {
        SetCommState(handle_, &found_);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    for (HANDLE* event : {&read_.hEvent, &write_.hEvent, &stop_}) {
        if (*event) CloseHandle(*event);
        *event = nullptr;
    }
    stalledQueue_.reset();
}

// Starts the pending one-byte read; gives the error when it cannot.
DWORD Win32Line::StartWakeRead() {
    StartOperation(read_);
    if (ReadFile(handle_, &wakeByte_, 1, nullptr, &read_)) {
        wakeByteReady_ = read_.InternalHigh == 1;
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    wakePending_ = error == ERROR_IO_PENDING;
    return wakePending_ ? ERROR_SUCCESS : error;
}

// Takes in the pending read if it has completed; gives the error it failed with.
DWORD Win32Line::CollectWakeRead() {
    if (!wakePending_) return ERROR_SUCCESS;
    DWORD count = 0;
    if (GetOverlappedResult(handle_, &read_, &count, FALSE)) {
        wakePending_ = false;
        wakeByteReady_ = count == 1;
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return ERROR_SUCCESS;
    wakePending_ = false;
    return error;
}

std::uint32_t Win32Line::CountQueued() {
    if (!IsOpen()) return 0;
    // The pending read may take its byte out of the queue while the queue is counted; the byte
    // then shows in neither. Counted again if the read completed meanwhile (once at most: no
    // read is started here).
    for (;;) {
        NoteFailure(CollectWakeRead());
        const bool ready = wakeByteReady_;
        const std::uint32_t queued = QueuedBehindWakeRead();
        NoteFailure(CollectWakeRead());
        if (wakeByteReady_ == ready) return queued + (ready ? 1 : 0);
    }
}

// The bytes the device has queued behind the pending read's.
std::uint32_t Win32Line::QueuedBehindWakeRead() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) {
        NoteFailure(GetLastError());
        return 0;
    }
    return status.cbInQue;
}

std::size_t Win32Line::Read(std::span<std::uint8_t> into) {
    const std::scoped_lock hold(readLock_);
    std::size_t total = 0;
    while (IsOpen() && total < into.size()) {
        NoteFailure(CollectWakeRead());
        if (wakePending_ && QueuedBehindWakeRead() > 0) {
            // Bytes are queued, and the pending read takes the first of them in a moment.
            WaitForSingleObject(read_.hEvent, kReadWaitMs);
            NoteFailure(CollectWakeRead());
        }
        if (!wakeByteReady_) {
            if (!wakePending_ && !deviceLost_) NoteFailure(StartWakeRead());
            if (!wakeByteReady_) break;
        }
        into[total++] = wakeByte_;
        wakeByteReady_ = false;
        const auto queued = static_cast<std::uint32_t>(
            std::min<std::size_t>(QueuedBehindWakeRead(), into.size() - total));
        if (queued > 0) total += ReadQueued(into.data() + total, queued);
        if (!deviceLost_) NoteFailure(StartWakeRead());
    }
    return total;
}

std::uint32_t Win32Line::ReadQueued(std::uint8_t* into, std::uint32_t count) {
    StartOperation(read_);
    if (!ReadFile(handle_, into, count, nullptr, &read_)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            NoteFailure(error);
            return 0;
        }
        // The bytes are queued, so this is short; a read still under way is called off before
        // the buffer is handed back, keeping what it had delivered.
        if (WaitForSingleObject(read_.hEvent, kReadWaitMs) != WAIT_OBJECT_0) {
            CancelIoEx(handle_, &read_);
        }
        DWORD ignored = 0;
        if (!GetOverlappedResult(handle_, &read_, &ignored, TRUE)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_OPERATION_ABORTED) NoteFailure(failure);
        }
    }
    return static_cast<std::uint32_t>(std::min<ULONG_PTR>(read_.InternalHigh, count));
}

// The pending read's event is set when a byte arrives or the read fails (the device went away)
// and stays set until the next read: a lost device is a hang-up, not data to drain again.
LineWake Win32Line::WaitForData(ArrivalClock::time_point until) {
    if (deviceLost_) return {LineWake::Event::HungUp, ArrivalClock::now()};
    const HANDLE events[] = {stop_, read_.hEvent};
    DWORD woken = WAIT_TIMEOUT;
    bool waited = false;
    const std::optional<LineWake> timedOut = WaitInMilliseconds(
        until,
        [&](std::optional<std::chrono::milliseconds> limit) {
            woken = WaitForMultipleObjects(
                2, events, FALSE,
                limit ? static_cast<DWORD>(
                            std::min<std::chrono::milliseconds::rep>(limit->count(), 60000))
                      : INFINITE);
            return woken == WAIT_TIMEOUT;
        },
        waited);
    if (timedOut) return *timedOut;
    const ArrivalClock::time_point at = ArrivalClock::now();
    if (woken == WAIT_OBJECT_0) return {LineWake::Event::Stopped, at};
    if (woken != WAIT_OBJECT_0 + 1 || deviceLost_) return {LineWake::Event::HungUp, at};
    return {LineWake::Event::Data, at, waited};
}

std::uint32_t Win32Line::Write(std::span<const std::uint8_t> bytes) {
    if (!IsOpen() || bytes.empty()) return 0;
    const auto count = static_cast<DWORD>(bytes.size());
    StartOperation(write_);
    if (!WriteFile(handle_, bytes.data(), count, nullptr, &write_)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            NoteFailure(error);
            return 0;
        }
        // A write still under way after the wait is called off, so that nothing reads the
        // buffer once this returns; what went out by then counts. While the line stalls,
        // later writes take what it accepts at once.
        const DWORD wait = WriteStalled() ? 0 : kWriteWaitMs;
        if (WaitForSingleObject(write_.hEvent, wait) != WAIT_OBJECT_0) {
            CancelIoEx(handle_, &write_);
            stalledQueue_ = OutputQueued().value_or(0);
        }
        DWORD ignored = 0;
        if (!GetOverlappedResult(handle_, &write_, &ignored, TRUE)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_OPERATION_ABORTED) NoteFailure(failure);
        }
    }
    return static_cast<std::uint32_t>(std::min<ULONG_PTR>(write_.InternalHigh, count));
}

bool Win32Line::WriteStalled() const {
    if (!IsOpen() || !stalledQueue_) return false;
    const std::optional<DWORD> queued = OutputQueued();
    if (queued && *queued != *stalledQueue_) {
        stalledQueue_.reset();
        return false;
    }
    return true;
}

std::optional<DWORD> Win32Line::OutputQueued() const {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return std::nullopt;
    return status.cbOutQue;
}

std::string Win32Line::Description() const {
    if (!IsOpen()) return {};
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(handle_, &state)) return {};
    LineFraming framing{.rate = state.BaudRate, .dataBits = state.ByteSize};
    constexpr char kParities[] = "NOEMS";
    if (state.Parity < 5) framing.parity = kParities[state.Parity];
    framing.stopBits = state.StopBits == ONE5STOPBITS  ? "1.5"
                       : state.StopBits == TWOSTOPBITS ? "2"
                                                       : "1";
    framing.rtsCts = state.fOutxCtsFlow || state.fRtsControl == RTS_CONTROL_HANDSHAKE;
    return DescribeLineFraming(framing);
}

std::optional<ModemLines> Win32Line::ReadModemLines(std::string& reason) {
    DWORD status = 0;
    if (!GetCommModemStatus(handle_, &status)) {
        reason = ModemReason(GetLastError());
        return std::nullopt;
    }
    return ModemLines{.dtr = dtr_,
                      .rts = rts_,
                      .cts = (status & MS_CTS_ON) != 0,
                      .dsr = (status & MS_DSR_ON) != 0,
                      .ri = (status & MS_RING_ON) != 0,
                      .dcd = (status & MS_RLSD_ON) != 0};
}

LineAnswer Win32Line::SetModemLine(ModemLine line, bool on) {
    const bool dtr = line == ModemLine::Dtr;
    const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (!EscapeCommFunction(handle_, function)) {
        return LineAnswer::Refusal(ModemReason(GetLastError()));
    }
    (dtr ? dtr_ : rts_) = on;
    return {};
}

LineAnswer Win32Line::SetBreak(bool on) {
    if (!(on ? SetCommBreak(handle_) : ClearCommBreak(handle_))) {
        return LineAnswer::Refusal(SystemReason(GetLastError()));
    }
    return {};
}

}  // namespace

std::unique_ptr<Line> MakeLocalLine() { return std::make_unique<Win32Line>(); }

pid_t CurrentProcessId() { return static_cast<pid_t>(GetCurrentProcessId()); }

ProbeReport ProbeLocalName(std::string_view name, const Line* ours) {
    const std::optional<std::wstring> path = DevicePath(name);
    if (!path) return {ProbeResult::PortAbsent, {OpenFailureCause::NotAPortName, 0}};
    // Wine lets a second opener in; Windows refuses it. Our own port is taken either way.
    if (ours && ours->Holds(NamedLine{std::string(name), {}})) {
        return {ProbeResult::PortInUse, OwnPortHeld()};
    }
    const HANDLE handle = OpenDevice(*path);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {ProbeResult::PortFree, {}};
    }
    const OpenFailure failure = OpenErrorFailure(GetLastError());
    const bool held = failure.cause == OpenFailureCause::HeldByAnother;
    return {held ? ProbeResult::PortInUse : ProbeResult::PortAbsent, failure};
}

ProbeReport ProbeLocalLine(const NamedLine& named, const Line* ours) {
    return ProbeLocalName(named.given, ours);
}

}  // namespace serial
