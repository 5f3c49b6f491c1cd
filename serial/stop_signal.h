// A request to stop a run: every wait and every write of every port that watches it
// ends at once, a write stuck on a receiver that stopped reading included. Any thread
// may request it, and so may a signal handler (the request is async-signal-safe).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#ifndef _WIN32
#include "core/signal_pipe.h"
#endif

namespace korbalind::serial {

class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Wakes every wait on WaitHandle(); async-signal-safe and thread-safe.
    void Request() noexcept;
    [[nodiscard]] bool Requested() const noexcept { return requested_.load(); }
    // Ready for the next run.
    void Clear() noexcept;
    // Blocks until a stop is requested or the time has passed; true when requested.
    [[nodiscard]] bool WaitFor(std::chrono::milliseconds time) const noexcept;
    // What a port layer's wait blocks on beside the device: a descriptor that polls
    // readable (POSIX) or a manual-reset event (Win32) while a stop is requested; -1
    // when the platform gave none, and then a wait sees the request only at its end.
    [[nodiscard]] std::intptr_t WaitHandle() const noexcept { return handle_; }

  private:
    std::atomic<bool> requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::intptr_t handle_ = -1;
#ifndef _WIN32
    std::unique_ptr<WakePipe> wake_;  // made with the object, so a handler never sees it change
#endif
};

}  // namespace korbalind::serial
