#include "serial/win32_port.h"

#include <algorithm>

#include "core/win32_error.h"
#include "serial/dcb_settings.h"
#include "serial/system_port.h"

namespace korbalind::serial {
namespace {

using Clock = std::chrono::steady_clock;

// The driver's own queues: a whole 1024-byte packet with room to spare.
constexpr DWORD kDriverQueueSize = 3072;

// Wire time of n bytes at 115200 bit/s with 11 bits a byte, plus a margin for the
// driver and the adapter.
std::chrono::milliseconds WireBound(std::size_t bytes) {
    return std::chrono::milliseconds(1000 + bytes * 11 * 1000 / 115200);
}

// Milliseconds left until deadline, rounded up so that a wait never ends early.
DWORD MillisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::string OpenFailure(const std::string& device, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no serial port " + device +
                   ": check the name and that the adapter is plugged in";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return "serial port " + device + " is busy: another program holds it";
        default:
            return "cannot open serial port " + device + ": " + Win32ErrorText(error);
    }
}

// What a removed USB adapter's handle answers with, and what a hung-up line gives.
bool MeansDeviceGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_INVALID_HANDLE:
        case ERROR_BROKEN_PIPE:
            return true;
        default:
            return false;
    }
}

HANDLE NewManualResetEvent() {
    return ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void CloseEvent(HANDLE& event) {
    if (event != nullptr) {
        ::CloseHandle(event);
        event = nullptr;
    }
}

}  // namespace

std::unique_ptr<Port> MakeSystemPort() {
    return std::make_unique<Win32Port>();
}

Win32Port::~Win32Port() {
    ClosePort();
}

int Win32Port::PortHandle() const {
    return handle_ == INVALID_HANDLE_VALUE
               ? -1
               : static_cast<int>(reinterpret_cast<std::intptr_t>(handle_) & 0x7FFFFFFF);
}

Status Win32Port::OpenPort(const std::string& device) {
    ClosePort();
    device_ = device;
    lastError_.clear();
    // Share mode 0: while the port is ours, another program's open fails, and ours fails
    // while another program holds it.
    const HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Error{OpenFailure(device, ::GetLastError())};
    }
    handle_ = handle;
    readEvent_ = NewManualResetEvent();
    writeEvent_ = NewManualResetEvent();
    arrivalEvent_ = NewManualResetEvent();
    if (readEvent_ == nullptr || writeEvent_ == nullptr || arrivalEvent_ == nullptr) {
        const DWORD error = ::GetLastError();
        ClosePort();
        return Error{"cannot create the events for " + device + ": " + Win32ErrorText(error)};
    }
    if (auto configured = Configure(); !configured) {
        ClosePort();
        return configured;
    }
    open_ = true;
    NotifyState(true);
    return Ok();
}

Status Win32Port::Configure() {
    (void)::SetupComm(handle_, kDriverQueueSize, kDriverQueueSize);
    DCB current{};
    current.DCBlength = sizeof current;
    if (!::GetCommState(handle_, &current)) {
        return Error{"cannot read the settings of " + device_ + ": " +
                     Win32ErrorText(::GetLastError()) + " (is it a serial port?)"};
    }
    DCB wanted = MakeLineSettings(current);
    if (!::SetCommState(handle_, &wanted)) {
        return Error{"the driver of " + device_ +
                     " refused 115200 bit/s, 8 data bits, even parity, 1 stop bit"};
    }
    // A read returns at once with what the driver holds: reads never block, waits
    // block on the byte-received event instead.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!::SetCommTimeouts(handle_, &timeouts) || !::SetCommMask(handle_, EV_RXCHAR)) {
        return Error{"cannot configure " + device_ + ": " + Win32ErrorText(::GetLastError())};
    }
    (void)::PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return Ok();
}

void Win32Port::EndArrivalWait() {
    if (!arrivalPending_) {
        return;
    }
    ::CancelIoEx(handle_, &arrival_);
    // Bounded: a driver that never completes the cancelled wait must not hang the close.
    if (::WaitForSingleObject(arrivalEvent_, 1000) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        (void)::GetOverlappedResult(handle_, &arrival_, &ignored, FALSE);
    }
    arrivalPending_ = false;
}

void Win32Port::ClosePort() {
    const bool wasOpen = open_;
    open_ = false;
    pending_.clear();
    if (handle_ != INVALID_HANDLE_VALUE) {
        EndArrivalWait();
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    CloseEvent(readEvent_);
    CloseEvent(writeEvent_);
    CloseEvent(arrivalEvent_);
    if (wasOpen) {
        NotifyState(false);
    }
}

void Win32Port::Vanished(const std::string& cause) {
    // However the loss shows (an error from the queue query, a read or a write), one
    // message.
    lastError_ = HangUpText(device_, cause);
    // What arrived before the line went down stays readable.
    auto arrived = std::move(pending_);
    ClosePort();
    pending_ = std::move(arrived);
}

void Win32Port::Failed(const char* call, DWORD error) {
    const std::string cause = std::string(call) + ": " + Win32ErrorText(error);
    if (MeansDeviceGone(error)) {
        Vanished(cause);
        return;
    }
    lastError_ = "serial port " + device_ + " failed (" + cause + ")";
    auto arrived = std::move(pending_);
    ClosePort();
    pending_ = std::move(arrived);
}

bool Win32Port::PurgePort() {
    pending_.clear();
    // Only input: a completed write has left the output queue already.
    return handle_ != INVALID_HANDLE_VALUE &&
           ::PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR) != 0;
}

bool Win32Port::Collect() {
    for (;;) {
        COMSTAT state{};
        DWORD errors = 0;
        if (!::ClearCommError(handle_, &errors, &state)) {
            Failed("ClearCommError", ::GetLastError());
            return false;
        }
        if (state.cbInQue == 0) {
            return true;
        }
        std::uint8_t chunk[4096];
        const DWORD wanted = std::min<DWORD>(state.cbInQue, sizeof chunk);
        OVERLAPPED read{};
        read.hEvent = readEvent_;
        DWORD got = 0;
        if (!::ReadFile(handle_, chunk, wanted, nullptr, &read) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            Failed("ReadFile", ::GetLastError());
            return false;
        }
        // The bytes are queued already, so the read completes at once.
        if (!::GetOverlappedResult(handle_, &read, &got, TRUE)) {
            Failed("ReadFile", ::GetLastError());
            return false;
        }
        if (got == 0) {
            return true;
        }
        Trace(Direction::Received, std::span<const std::uint8_t>(chunk, got));
        pending_.insert(pending_.end(), chunk, chunk + got);
    }
}

void Win32Port::ConsumeInput(std::size_t count) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(count, pending_.size())));
}

bool Win32Port::AwaitArrival(std::chrono::milliseconds timeout) {
    if (!arrivalPending_) {
        arrival_ = OVERLAPPED{};
        arrival_.hEvent = arrivalEvent_;
        // Not every implementation clears the event when a wait starts (Wine does not).
        ::ResetEvent(arrivalEvent_);
        if (::WaitCommEvent(handle_, &arrivalMask_, &arrival_)) {
            return true;  // bytes came since the last wait ended
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            Failed("WaitCommEvent", error);
            return false;
        }
        arrivalPending_ = true;
        // Bytes that came after the last collect and before this wait began.
        COMSTAT state{};
        DWORD errors = 0;
        if (::ClearCommError(handle_, &errors, &state) && state.cbInQue > 0) {
            return true;
        }
    }
    const DWORD waited = ::WaitForSingleObject(arrivalEvent_, static_cast<DWORD>(timeout.count()));
    if (waited == WAIT_TIMEOUT) {
        return true;  // the wait stays pending for the next call
    }
    if (waited != WAIT_OBJECT_0) {
        arrivalPending_ = false;
        Failed("WaitForSingleObject", ::GetLastError());
        return false;
    }
    DWORD ignored = 0;
    if (::GetOverlappedResult(handle_, &arrival_, &ignored, FALSE)) {
        arrivalPending_ = false;
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) {
        ::ResetEvent(arrivalEvent_);  // a stray signal: the wait goes on
        return true;
    }
    arrivalPending_ = false;
    // A purge of the input may abort the wait, as a removed device does; the queue query
    // that follows tells the two apart.
    if (error != ERROR_OPERATION_ABORTED) {
        Failed("WaitCommEvent", error);
        return false;
    }
    return true;
}

void Win32Port::WaitInput(std::size_t count, std::chrono::microseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (!open_ || !Collect()) {
        return;
    }
    while (pending_.size() < count) {
        const DWORD left = MillisecondsUntil(deadline);
        if (left == 0 || !AwaitArrival(std::chrono::milliseconds(left)) || !Collect()) {
            return;
        }
    }
}

int Win32Port::WritePort(std::span<const std::uint8_t> bytes) {
    PurgePort();
    if (bytes.size() > kMaxTransfer || !open_) {
        return -1;
    }
    const auto deadline = Clock::now() + WireBound(bytes.size());
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        OVERLAPPED write{};
        write.hEvent = writeEvent_;
        const auto unsent = static_cast<DWORD>(bytes.size() - sent);
        if (!::WriteFile(handle_, bytes.data() + sent, unsent, nullptr, &write)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                Failed("WriteFile", error);
                return -1;
            }
            // A completed write has left the driver: wait for it, bounded by its wire time.
            if (::WaitForSingleObject(writeEvent_, MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
                ::CancelIoEx(handle_, &write);
                DWORD ignored = 0;
                (void)::GetOverlappedResult(handle_, &write, &ignored, TRUE);
                lastError_ = "serial port " + device_ + " does not take data (stuck adapter?)";
                return -1;
            }
        }
        DWORD moved = 0;
        if (!::GetOverlappedResult(handle_, &write, &moved, FALSE)) {
            Failed("WriteFile", ::GetLastError());
            return -1;
        }
        if (moved == 0) {
            lastError_ = "serial port " + device_ + " does not take data (stuck adapter?)";
            return -1;
        }
        Trace(Direction::Sent, bytes.subspan(sent, moved));
        sent += moved;
    }
    return static_cast<int>(sent);
}

}  // namespace korbalind::serial
