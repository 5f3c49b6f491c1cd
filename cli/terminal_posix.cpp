/*
 * Asks the kernel for the terminal's size and turns window-change signals into calls on a
 * background thread. SIGWINCH arrives through a signal pipe, which the thread polls together with
 * a second pipe that the destructor notifies. An atomic flag shared by both tells the thread when
 * to leave.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "cli/terminal.h"
#include "core/signal_pipe.h"

namespace korbalind::cli {

std::optional<TerminalSize> StdoutTerminalSize() {
    winsize size{};
    // A width of zero counts as unknown, even when the call itself succeeds.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

namespace {

constexpr std::array<int, 1> kResizeSignals{SIGWINCH};

}  // namespace

struct ResizeWatch::Impl {
    SignalPipe resizes{kResizeSignals, SignalPipe::Repeat::EveryTime};
    WakePipe stop;  // wakes the thread when the watch ends
    std::atomic<bool> stopping{false};
    std::thread thread;
};

ResizeWatch::ResizeWatch(std::function<void()> onResize) : impl_(std::make_unique<Impl>()) {
    if (!impl_->resizes.active() || !impl_->stop.ok()) {
        return;  // no notice of resizes; the next redraw still reads the size
    }
    impl_->thread = std::thread([impl = impl_.get(), onResize = std::move(onResize)] {
        std::array<pollfd, 2> ready{pollfd{impl->resizes.ReadEnd(), POLLIN, 0},
                                    pollfd{impl->stop.ReadEnd(), POLLIN, 0}};
        while (!impl->stopping) {
            // Waits without a timeout, so ending the watch takes a notice on the stop pipe. An
            // interrupted wait is no failure and goes on to look for resizes.
            if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
                return;
            }
            const bool resized = !impl->resizes.Take().empty();
            if (resized && !impl->stopping) {
                onResize();  // several changes at once make one redraw
            }
        }
    });
}

ResizeWatch::~ResizeWatch() {
    if (!impl_->thread.joinable()) {
        return;
    }
    // The flag is set before the wake-up, so the woken thread finds it and leaves. The join must
    // come before impl_ is freed, since the thread holds a bare pointer to it; onResize must
    // therefore not destroy the watch.
    impl_->stopping = true;
    impl_->stop.Notify();
    impl_->thread.join();
}

}  // namespace korbalind::cli
