#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "cli/terminal.h"

namespace korbalind::cli {
namespace {

// The write end of the wake-up pipe, read by the signal handler: a lock-free atomic and
// write() are both safe there. The pipe is made once and never closed, so a handler that
// runs on another thread while a watch ends can never write into a descriptor that has
// meanwhile been reused for something else.
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnWindowChange(int) {
    const int savedErrno = errno;
    const int fd = gWakeFd.load();
    if (fd >= 0) {
        const char byte = 'w';
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// The read end of the pipe, or -1 where none could be made.
int WakePipe() {
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return -1;
        }
        gWakeFd = ends[1];
        return ends[0];
    }();
    return readEnd;
}

void Drain(int fd) {
    char drained[64];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
}

}  // namespace

std::optional<TerminalSize> StdoutTerminalSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

struct ResizeWatch::Impl {
    std::atomic<bool> stopping{false};
    struct sigaction previous {};
    std::thread thread;
};

ResizeWatch::ResizeWatch(std::function<void()> onResize) : impl_(std::make_unique<Impl>()) {
    const int wake = WakePipe();
    if (wake < 0) {
        return;  // no notice of resizes; the next redraw still reads the size
    }
    Drain(wake);
    struct sigaction action {};
    action.sa_handler = OnWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &impl_->previous);
    impl_->thread = std::thread([impl = impl_.get(), wake, onResize = std::move(onResize)] {
        pollfd ready{wake, POLLIN, 0};
        while (!impl->stopping) {
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                return;
            }
            Drain(wake);
            if (!impl->stopping) {
                onResize();  // several changes at once make one redraw
            }
        }
    });
}

ResizeWatch::~ResizeWatch() {
    if (!impl_->thread.joinable()) {
        return;
    }
    ::sigaction(SIGWINCH, &impl_->previous, nullptr);
    impl_->stopping = true;
    OnWindowChange(SIGWINCH);  // wakes the thread, which sees it is to stop
    impl_->thread.join();
}

}  // namespace korbalind::cli
