#include <unistd.h>

#include <atomic>
#include <csignal>

#include "cli/console.h"

namespace korbalind::cli {
namespace {

// Set by the signal handler and read by every port's thread: a lock-free atomic is safe
// in both places.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) {
    gStop = true;
}

}  // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
    return gStop;
}

bool StdoutRedrawsLines() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace korbalind::cli
