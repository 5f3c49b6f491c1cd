#include <unistd.h>

#include <csignal>

#include "cli/console.h"

namespace korbalind::cli {
namespace {

void OnStopSignal(int) {
    // Async-signal-safe: an atomic store and a write to the stop's descriptor.
    ProcessStop().Request();
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

// A terminal here takes the bytes as they are.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

serial::StopSignal& ProcessStop() {
    // The one process-wide object: a signal handler has no other way to reach the run.
    static serial::StopSignal stop;
    return stop;
}

void InstallStopHandlers() {
    (void)ProcessStop();  // made before any handler can reach it
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal (SIGHUP) stops the run as a termination request does, unless the
    // run was started to outlive it (nohup).
    struct sigaction hangUp {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
        ::sigaction(SIGHUP, &action, nullptr);
    }
    // A reader of our output that went away shows as a failed write, not as our end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::string StopRequestText() {
    return "stopped by a stop request (Ctrl-C, SIGTERM or SIGHUP)";
}

RunWriting::RunWriting() = default;
RunWriting::~RunWriting() = default;

void FailWritesPastFileSizeLimit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

bool StopRequested() {
    return ProcessStop().Requested();
}

bool StdoutRedrawsLines() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace korbalind::cli
