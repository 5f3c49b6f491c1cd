#include "serial/win32_port.h"

#include <algorithm>
#include <array>

#include "core/win32_error.h"
#include "serial/dcb_settings.h"
#include "serial/port_advice.h"
#include "serial/system_port.h"

namespace korbalind::serial {
namespace {

// The driver's own queues: a whole 1024-byte packet with room to spare.
constexpr DWORD kDriverQueueSize = 3072;
// How long a cancelled call may take to end before its driver counts as stuck.
constexpr DWORD kCancelBoundMs = 1000;
// Until a port's driver has once signalled a byte received, an input wait also looks at
// the queue this often, in case the driver never signals it.
constexpr DWORD kUnprovenArrivalSliceMs = 50;
// Wine never signals a byte received on a pseudo-terminal: there every byte is found by
// looking, and a wait looks each millisecond so that an answer costs no more.
constexpr DWORD kWineArrivalSliceMs = 1;
// However long a wait (a connect wait lasts up to an hour), the driver is asked this often
// whether the device is still there: not every driver ends a pending wait on removal.
constexpr DWORD kPresenceSliceMs = 1000;
// Aborted arrival waits in a row that no purge of ours explains (Wine aborts them on a
// pseudo-terminal, a removed adapter's driver may abort every one): from then on each
// abort is followed by a pause, and the wait looks at the queue instead of spinning.
constexpr int kAbortsBeforePause = 3;

// Milliseconds left until deadline, rounded up so that a wait never ends early.
DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // INFINITE is all bits set: a long wait stays just below it.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

std::string OpenFailure(const std::string& device, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return MissingDeviceText(device);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return "serial port " + device + " is busy: another program holds it";
        default:
            return "cannot open serial port " + device + ": " + Win32ErrorText(error);
    }
}

// ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
constexpr DWORD kErrorNoSuchDevice = 433;

// What a removed USB adapter's handle answers with, and what a hung-up line gives. USB
// serial drivers differ: some answer an unknown request (1), the missing file or device
// (2, 55, 433) once the device object is gone.
bool MeansDeviceGone(DWORD error) {
    switch (error) {
        case ERROR_INVALID_FUNCTION:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case kErrorNoSuchDevice:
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

}  // namespace

bool Win32Port::RunsUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::unique_ptr<Port> MakeSystemPort() {
    return std::make_unique<Win32Port>();
}

Win32Port::Win32Port(Win32Calls& calls) : calls_(calls) {}

Win32Port::Call::Call() : event(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Win32Port::Call::~Call() {
    if (event != nullptr) {
        ::CloseHandle(event);
    }
}

void Win32Port::Call::Begin() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    // Not every implementation clears the event when a call starts (Wine does not).
    ::ResetEvent(event);
}

// A failed call: the device vanished when the error says so, else a plain failure; the
// system's reason goes with either.
Win32Port::IoResult Win32Port::Failure(const std::string& call, DWORD error) {
    return {MeansDeviceGone(error) ? Io::Gone : Io::Failed, 0, call + ": " + Win32ErrorText(error)};
}

Win32Port::~Win32Port() {
    ClosePort();
}

int Win32Port::PortHandle() const {
    return handle_ == INVALID_HANDLE_VALUE
               ? -1
               : static_cast<int>(reinterpret_cast<std::intptr_t>(handle_) & 0x7FFFFFFF);
}

HANDLE Win32Port::StopEvent() const {
    const std::intptr_t stop = StopHandle();
    return stop == -1 ? nullptr : reinterpret_cast<HANDLE>(stop);
}

Status Win32Port::OpenDevice(const std::string& device) {
    // Share mode 0: while the port is ours, another program's open fails, and ours fails
    // while another program holds it.
    const HANDLE handle = calls_.CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    if (handle == INVALID_HANDLE_VALUE) {
        return Error{OpenFailure(device, ::GetLastError())};
    }
    handle_ = handle;
    read_ = std::make_unique<Call>();
    write_ = std::make_unique<Call>();
    arrival_ = std::make_unique<Call>();
    if (read_->event == nullptr || write_->event == nullptr || arrival_->event == nullptr) {
        return Error{"cannot create the events for " + device + ": " +
                     Win32ErrorText(::GetLastError())};
    }
    return Configure(device);
}

Status Win32Port::Configure(const std::string& device) {
    (void)calls_.SetupComm(handle_, kDriverQueueSize, kDriverQueueSize);
    DCB current{};
    current.DCBlength = sizeof current;
    if (!calls_.GetCommState(handle_, &current)) {
        return Error{"cannot read the settings of " + device + ": " +
                     Win32ErrorText(::GetLastError()) + " (is it a serial port?)"};
    }
    DCB wanted = MakeLineSettings(current);
    if (!calls_.SetCommState(handle_, &wanted)) {
        return Error{"the driver of " + device +
                     " refused 115200 bit/s, 8 data bits, even parity, 1 stop bit: " +
                     Win32ErrorText(::GetLastError())};
    }
    // A read returns at once with what the driver holds: reads never block, waits
    // block on the byte-received event instead.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!calls_.SetCommTimeouts(handle_, &timeouts) || !calls_.SetCommMask(handle_, EV_RXCHAR)) {
        return Error{"cannot configure " + device + ": " + Win32ErrorText(::GetLastError())};
    }
    (void)calls_.PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return Ok();
}

bool Win32Port::Cancel(std::unique_ptr<Call>& call, DWORD& moved) {
    moved = 0;
    calls_.CancelIoEx(handle_, &call->overlapped);
    if (calls_.WaitForMultipleObjects(1, &call->event, kCancelBoundMs) == WAIT_OBJECT_0) {
        (void)calls_.GetOverlappedResult(handle_, &call->overlapped, &moved, FALSE);
        return true;
    }
    // The driver may still write into the record, the buffer and the event bits and
    // signal the event: all of them stay allocated and open for good.
    static_cast<void>(call.release());
    call = std::make_unique<Call>();
    return false;
}

void Win32Port::DeviceOpened() {
    if (const auto slow = LatencyWarning(Device())) {
        WarnOnce(Device(), *slow);
    }
}

void Win32Port::CloseDevice() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        if (arrivalPending_ && arrival_) {
            DWORD ignored = 0;
            (void)Cancel(arrival_, ignored);
        }
        calls_.CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    arrivalPending_ = false;
    arrivalSignals_ = false;
    abortsInRow_ = 0;
    read_.reset();
    write_.reset();
    arrival_.reset();
}

bool Win32Port::PurgeHeldInput() {
    purgedSinceArrival_ = true;
    // Only input: a completed write has left the output queue already.
    return handle_ != INVALID_HANDLE_VALUE &&
           calls_.PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR) != 0;
}

Win32Port::IoResult Win32Port::QueryInput(DWORD& queued) {
    COMSTAT state{};
    DWORD errors = 0;
    if (!calls_.ClearCommError(handle_, &errors, &state)) {
        const DWORD error = ::GetLastError();
        return Failure("ClearCommError", error);
    }
    // Each flag says the error happened at least once since the last query.
    CountLineErrors({(errors & CE_RXPARITY) != 0 ? 1U : 0U, (errors & CE_FRAME) != 0 ? 1U : 0U,
                     (errors & (CE_OVERRUN | CE_RXOVER)) != 0 ? 1U : 0U});
    queued = state.cbInQue;
    return {};
}

Win32Port::IoResult Win32Port::Finish(std::unique_ptr<Call>& call, const char* what,
                                      Clock::time_point deadline, bool watchStop) {
    const std::array<HANDLE, 2> events{call->event, StopEvent()};
    const DWORD count = watchStop && events[1] != nullptr ? 2 : 1;
    const DWORD waited =
        calls_.WaitForMultipleObjects(count, events.data(), MillisecondsUntil(deadline));
    if (waited == WAIT_OBJECT_0) {
        DWORD moved = 0;
        if (!calls_.GetOverlappedResult(handle_, &call->overlapped, &moved, FALSE)) {
            const DWORD error = ::GetLastError();
            return Failure(what, error);
        }
        return {Io::Done, moved, {}};
    }
    IoResult ended{waited == WAIT_TIMEOUT ? Io::TimedOut : Io::Stopped, 0, {}};
    if (waited == WAIT_FAILED) {
        ended = {Io::Failed, 0, "WaitForMultipleObjects: " + Win32ErrorText(::GetLastError())};
    }
    DWORD moved = 0;
    if (!Cancel(call, moved)) {
        return {Io::Failed, 0,
                std::string(what) + ": the driver did not end the cancelled call within " +
                    std::to_string(kCancelBoundMs) + " ms"};
    }
    ended.moved = moved;
    return ended;
}

Win32Port::IoResult Win32Port::ReadHeld(std::vector<std::uint8_t>& into) {
    for (;;) {
        DWORD queued = 0;
        if (IoResult queried = QueryInput(queued); queried.io != Io::Done) {
            return queried;
        }
        if (queued == 0) {
            return {};
        }
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(queued, read_->buffer.size()));
        read_->Begin();
        if (!calls_.ReadFile(handle_, read_->buffer.data(), wanted, &read_->overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                return Failure("ReadFile", error);
            }
        }
        // The bytes are queued already, so the read ends at once; bounded all the same.
        const IoResult read = Finish(
            read_, "ReadFile", Clock::now() + std::chrono::milliseconds(kCancelBoundMs), false);
        // A call given up to the driver has left its bytes behind (moved is 0 then).
        const auto* bytes = read_->buffer.data();
        into.insert(into.end(), bytes, bytes + std::min<std::size_t>(read.moved, wanted));
        if (read.io != Io::Done || read.moved == 0) {
            return read;
        }
    }
}

DWORD Win32Port::ArrivalEnd() {
    DWORD ignored = 0;
    return calls_.GetOverlappedResult(handle_, &arrival_->overlapped, &ignored, FALSE)
               ? ERROR_SUCCESS
               : ::GetLastError();
}

Win32Port::IoResult Win32Port::AwaitInput(Clock::time_point deadline) {
    // Every way through below returns to the caller's loop, which comes back here: so
    // the deadline is kept whatever the driver answers.
    if (Clock::now() >= deadline) {
        return {Io::TimedOut, 0, {}};
    }
    if (!arrivalPending_) {
        arrival_->Begin();
        purgedSinceArrival_ = false;
        if (calls_.WaitCommEvent(handle_, &arrival_->mask, &arrival_->overlapped)) {
            // Bytes came since the last wait ended. An answer given at once proves
            // nothing about later arrivals: Wine looks at the queue when the call begins
            // and, on a pseudo-terminal, never again.
            return {};
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            return Failure("WaitCommEvent", error);
        }
        arrivalPending_ = true;
        // Bytes that came after the last collect and before this wait began.
        DWORD queued = 0;
        if (IoResult queried = QueryInput(queued); queried.io != Io::Done || queued > 0) {
            return queried;
        }
    }
    DWORD wait = std::min(MillisecondsUntil(deadline), kPresenceSliceMs);
    if (!arrivalSignals_) {
        wait = std::min(wait, underWine_ ? kWineArrivalSliceMs : kUnprovenArrivalSliceMs);
    }
    const std::array<HANDLE, 2> events{arrival_->event, StopEvent()};
    const DWORD waited =
        calls_.WaitForMultipleObjects(events[1] != nullptr ? 2 : 1, events.data(), wait);
    if (waited == WAIT_OBJECT_0 + 1) {
        return {Io::Stopped, 0, {}};  // the arrival wait stays pending for the next call
    }
    if (waited == WAIT_TIMEOUT) {
        // Past the deadline the wait ends; before it, the caller looks at the queue, and
        // that look also finds a device that went away.
        return {Clock::now() >= deadline ? Io::TimedOut : Io::Done, 0, {}};
    }
    if (waited != WAIT_OBJECT_0) {
        return {Io::Failed, 0, "WaitForMultipleObjects: " + Win32ErrorText(::GetLastError())};
    }
    DWORD error = ArrivalEnd();
    if (error == ERROR_IO_INCOMPLETE) {
        // The event was set while the call still runs (Wine does this): the wait goes on.
        // Its own end may come between the look and the reset, its signal then wiped out
        // with the stray one, and nothing would wake the wait again: so look once more
        // after the reset.
        ::ResetEvent(arrival_->event);
        error = ArrivalEnd();
        if (error == ERROR_IO_INCOMPLETE) {
            return {};
        }
    }
    if (error == ERROR_SUCCESS) {
        arrivalPending_ = false;
        abortsInRow_ = 0;
        arrivalSignals_ = arrivalSignals_ || (arrival_->mask & EV_RXCHAR) != 0;
        return {};
    }
    arrivalPending_ = false;
    if (error == ERROR_OPERATION_ABORTED) {
        return ArrivalAborted(deadline);
    }
    return Failure("WaitCommEvent", error);
}

Win32Port::IoResult Win32Port::ArrivalAborted(Clock::time_point deadline) {
    // A purge of the input may abort the wait, as a removed device does; the queue query
    // that follows tells the two apart.
    if (purgedSinceArrival_) {
        abortsInRow_ = 0;
        return {};
    }
    if (++abortsInRow_ < kAbortsBeforePause) {
        return {};
    }
    const DWORD pause = std::min(MillisecondsUntil(deadline),
                                 underWine_ ? kWineArrivalSliceMs : kUnprovenArrivalSliceMs);
    const HANDLE stop = StopEvent();
    if (stop != nullptr && calls_.WaitForMultipleObjects(1, &stop, pause) == WAIT_OBJECT_0) {
        return {Io::Stopped, 0, {}};
    }
    if (stop == nullptr) {
        ::Sleep(pause);
    }
    return {};
}

Win32Port::IoResult Win32Port::WriteSome(std::span<const std::uint8_t> bytes,
                                         Clock::time_point deadline) {
    write_->Begin();
    // The driver reads the bytes while the call runs: they go in the call's own buffer,
    // which outlives a call given up to a stuck driver.
    const auto size = static_cast<DWORD>(std::min(bytes.size(), write_->buffer.size()));
    std::copy_n(bytes.begin(), size, write_->buffer.begin());
    if (!calls_.WriteFile(handle_, write_->buffer.data(), size, &write_->overlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            return Failure("WriteFile", error);
        }
    }
    // A completed write has left the driver: wait for it, bounded by its wire time.
    return Finish(write_, "WriteFile", deadline, true);
}

Win32Port::IoResult Win32Port::DrainOutput(Clock::time_point) {
    return {};  // a completed overlapped write has left the output queue
}

}  // namespace korbalind::serial
