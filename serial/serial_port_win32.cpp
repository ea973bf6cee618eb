// The serial driver over the Win32 communications calls, in overlapped mode.
//
// Reads: a one-byte read stays pending while the port is open, so that a byte arriving, or the
// device going away (the pending read then fails), completes it; ReadPort hands out that byte
// and then reads exactly what ClearCommError says is queued. Without read time-outs a read of
// queued bytes completes at once, and the pending read waits for the line however long it stays
// quiet; Wine's WaitCommEvent and its "return at once" time-out modes do not do this reliably.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "serial/com_names.h"
#include "serial/serial_port.h"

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

}  // namespace

struct SerialPort::Win32Line {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    // The settings the device had before the open, put back by the close.
    DCB found{};
    OVERLAPPED read{};
    OVERLAPPED write{};
    std::uint8_t wakeByte = 0;
    bool wakePending = false;
    bool wakeByteReady = false;
    // The output queue's count when a write last ran out of time; nothing while writes wait.
    std::optional<DWORD> stalledQueue;

    ~Win32Line() {
        if (wakePending) {
            CancelIoEx(handle, &read);
            DWORD ignored = 0;
            GetOverlappedResult(handle, &read, &ignored, TRUE);
        }
        if (handle != INVALID_HANDLE_VALUE) {
            SetCommState(handle, &found);
            CloseHandle(handle);
        }
        if (read.hEvent) CloseHandle(read.hEvent);
        if (write.hEvent) CloseHandle(write.hEvent);
    }

    // Starts the pending one-byte read; gives the error when it cannot.
    DWORD StartWakeRead() {
        StartOperation(read);
        if (ReadFile(handle, &wakeByte, 1, nullptr, &read)) {
            wakeByteReady = read.InternalHigh == 1;
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        wakePending = error == ERROR_IO_PENDING;
        return wakePending ? ERROR_SUCCESS : error;
    }

    // Takes in the pending read if it has completed; gives the error it failed with.
    DWORD CollectWakeRead() {
        if (!wakePending) return ERROR_SUCCESS;
        DWORD count = 0;
        if (GetOverlappedResult(handle, &read, &count, FALSE)) {
            wakePending = false;
            wakeByteReady = count == 1;
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return ERROR_SUCCESS;
        wakePending = false;
        return error;
    }
};

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { ClosePort(); }

ProbeReport SerialPort::ProbeNameWithReason(std::string_view name) const {
    const std::optional<std::wstring> path = DevicePath(name);
    if (!path) return {ProbeResult::PortAbsent, {OpenFailureCause::NotAPortName, 0}};
    // Wine lets a second opener in; Windows refuses it. Our own port is taken either way.
    if (IsOpen() && SameName(*path, line_->path)) {
        OpenFailure held{OpenFailureCause::HeldByAnother, EBUSY};
        held.holder = PortHolder{static_cast<pid_t>(GetCurrentProcessId()), {}};
        return {ProbeResult::PortInUse, held};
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

ProbeReport SerialPort::ProbeLine(const NamedLine& named) const {
    return ProbeNameWithReason(named.given);
}

bool SerialPort::Holds(const NamedLine& named) const {
    const std::optional<std::wstring> path = DevicePath(named.given);
    return IsOpen() && path && SameName(*path, line_->path);
}

const OpenFailure& SerialPort::LastOpenFailure() const { return openFailure_; }

bool SerialPort::OpenPort(std::string_view name, std::int32_t baudRate, std::uint8_t byteSize) {
    openFailure_ = {};
    if (IsOpen()) {
        openFailure_ = {OpenFailureCause::HeldByAnother, EBUSY};
        openFailure_.holder = PortHolder{static_cast<pid_t>(GetCurrentProcessId()), {}};
        return false;
    }
    if (!ValidLineSettings(baudRate, byteSize)) {
        openFailure_ = {OpenFailureCause::SettingsRefused, EINVAL};
        return false;
    }
    const std::optional<std::wstring> path = DevicePath(name);
    if (!path) {
        openFailure_ = {OpenFailureCause::NotAPortName, 0};
        return false;
    }
    const HANDLE handle = OpenDevice(*path);
    if (handle == INVALID_HANDLE_VALUE) {
        openFailure_ = OpenErrorFailure(GetLastError());
        return false;
    }

    DCB found{};
    found.DCBlength = sizeof found;
    // Settings that could not be read are not applied: a file or a device that is no serial
    // port is given back unchanged.
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &found)) {
        CloseHandle(handle);
        openFailure_ = {OpenFailureCause::NotASerialLine, ENOTTY};
        return false;
    }
    auto line = std::make_unique<Win32Line>();
    line->handle = handle;
    line->path = *path;
    line->found = found;
    line->read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line->write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Rate and byte size as asked; raw both ways: no XON/XOFF (which would swallow 0x11 and
    // 0x13), no dropped NUL bytes, no replaced error bytes, no reads stopped by an error or by
    // DSR. Stop bits, parity and RTS/CTS stay as the device had them.
    DCB raw = found;
    raw.BaudRate = static_cast<DWORD>(baudRate);
    raw.ByteSize = byteSize;
    raw.fBinary = TRUE;
    raw.fOutX = FALSE;
    raw.fInX = FALSE;
    raw.fNull = FALSE;
    raw.fErrorChar = FALSE;
    raw.fAbortOnError = FALSE;
    raw.fDsrSensitivity = FALSE;
    if (!SetCommState(handle, &raw)) {
        openFailure_ = {OpenFailureCause::SettingsRefused, EINVAL};
        return false;  // the line's destructor puts back and lets go what it took
    }
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    const bool opened =
        line->read.hEvent && line->write.hEvent && SetupComm(handle, kQueueSize, kQueueSize) &&
        SetCommTimeouts(handle, &timeouts) && line->StartWakeRead() == ERROR_SUCCESS;
    if (!opened) {
        openFailure_ = {OpenFailureCause::SystemError, EIO};
        return false;
    }
    line_ = std::move(line);
    deviceLost_ = false;
    if (openStateHook_) openStateHook_(true);
    return true;
}

void SerialPort::ClosePort() {
    if (!IsOpen()) return;
    if (openStateHook_) openStateHook_(false);
    line_.reset();
}

std::uint32_t SerialPort::InputQueueCount() {
    if (!IsOpen()) return 0;
    // The pending read may take its byte out of the queue while the queue is counted; the byte
    // then shows in neither. Counted again if the read completed meanwhile (once at most: no
    // read is started here).
    for (;;) {
        NoteFailure(line_->CollectWakeRead());
        const bool ready = line_->wakeByteReady;
        const std::uint32_t queued = QueuedCount();
        NoteFailure(line_->CollectWakeRead());
        if (line_->wakeByteReady == ready) return queued + (ready ? 1 : 0);
    }
}

std::uint32_t SerialPort::QueuedCount() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(line_->handle, &errors, &status)) {
        NoteFailure(GetLastError());
        return 0;
    }
    return status.cbInQue;
}

std::size_t SerialPort::ReadPort(std::span<std::uint8_t> into) {
    std::size_t total = 0;
    while (IsOpen() && total < into.size()) {
        NoteFailure(line_->CollectWakeRead());
        if (line_->wakePending && QueuedCount() > 0) {
            // Bytes are queued, and the pending read takes the first of them in a moment.
            WaitForSingleObject(line_->read.hEvent, kReadWaitMs);
            NoteFailure(line_->CollectWakeRead());
        }
        if (!line_->wakeByteReady) {
            if (!line_->wakePending && !deviceLost_) NoteFailure(line_->StartWakeRead());
            if (!line_->wakeByteReady) break;
        }
        into[total++] = line_->wakeByte;
        line_->wakeByteReady = false;
        const auto queued =
            static_cast<std::uint32_t>(std::min<std::size_t>(QueuedCount(), into.size() - total));
        if (queued > 0) total += ReadQueued(into.data() + total, queued);
        if (!deviceLost_) NoteFailure(line_->StartWakeRead());
    }
    return total;
}

std::uint32_t SerialPort::ReadQueued(std::uint8_t* into, std::uint32_t count) {
    OVERLAPPED& read = line_->read;
    StartOperation(read);
    if (!ReadFile(line_->handle, into, count, nullptr, &read)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            NoteFailure(error);
            return 0;
        }
        // The bytes are queued, so this is short; a read still under way is called off before
        // the buffer is handed back, keeping what it had delivered.
        if (WaitForSingleObject(read.hEvent, kReadWaitMs) != WAIT_OBJECT_0) {
            CancelIoEx(line_->handle, &read);
        }
        DWORD ignored = 0;
        if (!GetOverlappedResult(line_->handle, &read, &ignored, TRUE)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_OPERATION_ABORTED) NoteFailure(failure);
        }
    }
    return static_cast<std::uint32_t>(std::min<ULONG_PTR>(read.InternalHigh, count));
}

std::uint32_t SerialPort::WritePort(const TransferBuffer& buffer, std::uint32_t count) {
    if (!IsOpen()) return 0;
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, buffer.size()));
    if (count == 0) return 0;
    OVERLAPPED& write = line_->write;
    StartOperation(write);
    if (!WriteFile(line_->handle, buffer.data(), count, nullptr, &write)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            NoteFailure(error);
            return 0;
        }
        // A write still under way after the wait is called off, so that nothing reads the
        // buffer once this returns; what went out by then counts. While the line stalls,
        // later writes take what it accepts at once.
        const DWORD wait = WriteStalled() ? 0 : kWriteWaitMs;
        if (WaitForSingleObject(write.hEvent, wait) != WAIT_OBJECT_0) {
            CancelIoEx(line_->handle, &write);
            line_->stalledQueue = OutputQueued().value_or(0);
        }
        DWORD ignored = 0;
        if (!GetOverlappedResult(line_->handle, &write, &ignored, TRUE)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_OPERATION_ABORTED) NoteFailure(failure);
        }
    }
    return static_cast<std::uint32_t>(std::min<ULONG_PTR>(write.InternalHigh, count));
}

bool SerialPort::IsOpen() const { return line_ != nullptr; }

bool SerialPort::WriteStalled() const {
    if (!IsOpen() || !line_->stalledQueue) return false;
    const std::optional<DWORD> queued = OutputQueued();
    if (queued && *queued != *line_->stalledQueue) {
        line_->stalledQueue.reset();
        return false;
    }
    return true;
}

bool SerialPort::TakesMore(std::size_t count) const {
    return IsOpen() && OutputQueued().value_or(0) < count;
}

void* SerialPort::ReadEvent() const { return IsOpen() ? line_->read.hEvent : nullptr; }

void SerialPort::SetOpenStateHook(std::function<void(bool open)> hook) {
    openStateHook_ = std::move(hook);
}

std::optional<unsigned long> SerialPort::OutputQueued() const {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(line_->handle, &errors, &status)) return std::nullopt;
    return status.cbOutQue;
}

bool SerialPort::DeviceLost() const { return deviceLost_; }

std::string SerialPort::LineDescription() const {
    if (!IsOpen()) return {};
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(line_->handle, &state)) return {};
    LineFraming framing{.rate = state.BaudRate, .dataBits = state.ByteSize};
    constexpr char kParities[] = "NOEMS";
    if (state.Parity < 5) framing.parity = kParities[state.Parity];
    framing.stopBits = state.StopBits == ONE5STOPBITS  ? "1.5"
                       : state.StopBits == TWOSTOPBITS ? "2"
                                                       : "1";
    framing.rtsCts = state.fOutxCtsFlow || state.fRtsControl == RTS_CONTROL_HANDSHAKE;
    return DescribeLineFraming(framing);
}

TransferBuffer& SerialPort::Buffer() { return buffer_; }

void SerialPort::NoteFailure(unsigned long error) {
    if (IsLostDeviceError(error)) deviceLost_ = true;
}

}  // namespace serial
