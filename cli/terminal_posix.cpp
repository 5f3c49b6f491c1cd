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

// The write end of the watch's wake-up pipe, read by the signal handler: a lock-free
// atomic and write() are both safe there.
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

}  // namespace

std::optional<TerminalSize> StdoutTerminalSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

struct ResizeWatch::Impl {
    int pipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    struct sigaction previous {};
    std::thread thread;
};

ResizeWatch::ResizeWatch(std::function<void()> onResize) : impl_(std::make_unique<Impl>()) {
    if (::pipe2(impl_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // no notice of resizes; the next redraw still reads the size
    }
    gWakeFd = impl_->pipe[1];
    struct sigaction action {};
    action.sa_handler = OnWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &impl_->previous);
    impl_->thread = std::thread([impl = impl_.get(), onResize = std::move(onResize)] {
        pollfd wake{impl->pipe[0], POLLIN, 0};
        while (!impl->stopping) {
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR) {
                return;
            }
            char drained[64];
            while (::read(impl->pipe[0], drained, sizeof drained) > 0) {
            }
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
    const char byte = 's';
    [[maybe_unused]] const auto written = ::write(impl_->pipe[1], &byte, 1);
    impl_->thread.join();
    gWakeFd = -1;
    ::close(impl_->pipe[0]);
    ::close(impl_->pipe[1]);
}

}  // namespace korbalind::cli
