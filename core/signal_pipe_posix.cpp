#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "core/signal_pipe.h"

namespace korbalind {

WakePipe::WakePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
    }
}

WakePipe::~WakePipe() {
    if (ok()) {
        ::close(readEnd_);
        ::close(writeEnd_);
    }
}

void WakePipe::Notify(std::uint8_t byte) const noexcept {
    if (writeEnd_ < 0) {
        return;
    }
    const int savedErrno = errno;
    (void)!::write(writeEnd_, &byte, 1);
    errno = savedErrno;
}

std::size_t WakePipe::Read(std::span<std::uint8_t> into) const noexcept {
    if (readEnd_ < 0 || into.empty()) {
        return 0;
    }
    const ssize_t got = ::read(readEnd_, into.data(), into.size());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void WakePipe::Drain() const noexcept {
    std::array<std::uint8_t, 64> chunk{};
    while (Read(chunk) > 0) {
    }
}

namespace {

// The one pipe every routed signal writes to. It is made once and never closed, so a
// handler running on another thread while a SignalPipe ends can never write into a
// descriptor meanwhile reused for something else. A handler reaches it only through
// this pointer: it has no other way to find anything.
std::atomic<const WakePipe*> gPipe{nullptr};
static_assert(std::atomic<const WakePipe*>::is_always_lock_free);
std::atomic<bool> gTaken{false};

const WakePipe& ProcessPipe() {
    static const WakePipe pipe;
    gPipe.store(&pipe);
    return pipe;
}

void Route(int number) {
    if (const WakePipe* pipe = gPipe.load()) {
        pipe->Notify(static_cast<std::uint8_t>(number));
    }
}

void RouteOnce(int number) {
    Route(number);
    const int savedErrno = errno;
    ::signal(number, SIG_DFL);
    errno = savedErrno;
}

}  // namespace

struct SignalPipe::Previous {
    struct sigaction action {};
};

SignalPipe::SignalPipe(std::span<const int> numbers, Repeat repeat)
    : signals_(numbers.begin(), numbers.end()), previous_(numbers.size()) {
    if (!ProcessPipe().ok() || gTaken.exchange(true)) {
        return;
    }
    active_ = true;
    ProcessPipe().Drain();  // what an earlier SignalPipe left unread is not ours
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = repeat == Repeat::EveryTime ? Route : RouteOnce;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signals_[i], &action, &previous_[i].action);
    }
}

SignalPipe::~SignalPipe() {
    if (!active_) {
        return;
    }
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        ::sigaction(signals_[i], &previous_[i].action, nullptr);
    }
    gTaken.store(false);
}

int SignalPipe::ReadEnd() const noexcept {
    return active_ ? ProcessPipe().ReadEnd() : -1;
}

std::vector<int> SignalPipe::Take() const {
    std::vector<int> numbers;
    if (!active_) {
        return numbers;
    }
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t got = 0; (got = ProcessPipe().Read(bytes)) > 0;) {
        numbers.insert(numbers.end(), bytes.begin(), bytes.begin() + static_cast<long>(got));
    }
    return numbers;
}

}  // namespace korbalind
