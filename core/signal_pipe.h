// The self-pipe through which a signal handler or another thread wakes a poll: POSIX
// only (Windows waits on events instead).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korbalind {

// A descriptor that polls readable from the first Notify until Drain takes what is
// pending. Notify is async-signal-safe and thread-safe.
class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // False when the system gave no pipe: then Notify does nothing.
    [[nodiscard]] bool ok() const noexcept { return readEnd_ >= 0; }
    // What a poll watches; -1 without a pipe.
    [[nodiscard]] int ReadEnd() const noexcept { return readEnd_; }
    // Leaves errno as it was, so a handler cannot disturb the code it interrupted. A full
    // pipe drops the byte: it is readable already.
    void Notify(std::uint8_t byte = 1) const noexcept;
    // Reads what is pending, as much as fits into into; returns the count read.
    std::size_t Read(std::span<std::uint8_t> into) const noexcept;
    // Throws away what is pending.
    void Drain() const noexcept;

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

// While it lives, the signals it was given no longer take their usual action: each
// arrival writes its number into one process-wide pipe, which a poll or a notifier
// watches and Take reads. One at a time in a process; the handlers it replaced come back
// when it ends.
class SignalPipe {
  public:
    enum class Repeat : std::uint8_t {
        EveryTime,        // every arrival is routed to the pipe
        OnceThenDefault,  // a second arrival takes the usual action: a stuck reader can
                          // still be ended
    };
    SignalPipe(std::span<const int> numbers, Repeat repeat);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // False when there was no pipe or another SignalPipe lives: the signals then keep
    // their usual action.
    [[nodiscard]] bool active() const noexcept { return active_; }
    [[nodiscard]] int ReadEnd() const noexcept;
    // The numbers of the signals that arrived since the last call, in order.
    [[nodiscard]] std::vector<int> Take() const;

  private:
    struct Previous;
    std::vector<int> signals_;
    std::vector<Previous> previous_;
    bool active_ = false;
};

}  // namespace korbalind
