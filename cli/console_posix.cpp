#include <unistd.h>

#include <csignal>

#include "cli/console.h"

namespace korbalind::cli {
namespace {

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) {
    gStop = 1;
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
    return gStop != 0;
}

bool StdoutRedrawsLines() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace korbalind::cli
