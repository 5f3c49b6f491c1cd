#include <poll.h>

#include "serial/stop_signal.h"

namespace korbalind::serial {

// The pipe stays readable from the first request until Clear drains it, so every poll
// that watches it wakes at once, however many ports and threads wait.
StopSignal::StopSignal() : wake_(std::make_unique<WakePipe>()) {
    handle_ = wake_->ReadEnd();
}

StopSignal::~StopSignal() = default;

void StopSignal::Request() noexcept {
    requested_.store(true);
    wake_->Notify();
}

void StopSignal::Clear() noexcept {
    requested_.store(false);
    wake_->Drain();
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
