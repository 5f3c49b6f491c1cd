#include <windows.h>

#include <cstdint>

#include "serial/stop_signal.h"

namespace korbalind::serial {

namespace {

HANDLE EventOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

// A manual-reset event stays signalled from the first request until Clear, so every
// WaitForMultipleObjects that includes it ends at once, on every port's thread.
StopSignal::StopSignal() {
    const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) {
        handle_ = reinterpret_cast<std::intptr_t>(event);
    }
}

StopSignal::~StopSignal() {
    if (handle_ != -1) {
        ::CloseHandle(EventOf(handle_));
    }
}

void StopSignal::Request() noexcept {
    requested_.store(true);
    if (handle_ != -1) {
        ::SetEvent(EventOf(handle_));
    }
}

void StopSignal::Clear() noexcept {
    requested_.store(false);
    if (handle_ != -1) {
        ::ResetEvent(EventOf(handle_));
    }
}

bool StopSignal::WaitFor(std::chrono::milliseconds time) const noexcept {
    if (handle_ == -1) {
        ::Sleep(static_cast<DWORD>(time.count()));
        return Requested();
    }
    return ::WaitForSingleObject(EventOf(handle_), static_cast<DWORD>(time.count())) ==
               WAIT_OBJECT_0 ||
           Requested();
}

}  // namespace korbalind::serial
