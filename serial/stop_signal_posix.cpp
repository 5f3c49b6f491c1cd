#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "serial/stop_signal.h"

namespace korbalind::serial {

// An eventfd stays readable from the first request until Clear drains it, so every
// poll that watches it wakes at once, however many ports and threads wait.
StopSignal::StopSignal() : handle_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopSignal::~StopSignal() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

void StopSignal::Request() noexcept {
    requested_.store(true);
    if (handle_ < 0) {
        return;
    }
    // A signal handler may interrupt code that reads errno right after a failed call.
    const int savedErrno = errno;
    const std::uint64_t one = 1;
    (void)!::write(static_cast<int>(handle_), &one, sizeof one);
    errno = savedErrno;
}

void StopSignal::Clear() noexcept {
    requested_.store(false);
    if (handle_ < 0) {
        return;
    }
    std::uint64_t count = 0;
    (void)!::read(static_cast<int>(handle_), &count, sizeof count);
}

bool StopSignal::WaitFor(std::chrono::milliseconds time) const noexcept {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!Requested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Without a descriptor the time passes unwatched.
        pollfd stop{static_cast<int>(handle_), POLLIN, 0};
        (void)::poll(&stop, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace korbalind::serial
