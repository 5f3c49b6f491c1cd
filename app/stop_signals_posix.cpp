/*
 * Turns a stop signal into a Qt signal by way of a pipe: the handler writes the signal's number as
 * one byte, the notifier wakes the event loop, and Take reads and emits. The pipe and the earlier
 * handlers are process-wide state, so the pipe must exist before the handlers go in, and they are
 * put back before it closes.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>

#include "app/stop_signals.h"

namespace korbalind::app {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The pipe's ends; the handler may touch nothing else.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::array<struct sigaction, kStopSignals.size()> previous{};

void OnSignal(int number) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(writeEnd.load(), &byte, 1);
    // The next one is not held up: a window that does not react can still be ended.
    ::signal(number, SIG_DFL);
    errno = saved;
}

QString SignalName(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return QString("signal %1").arg(number);
    }
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    // Non-blocking ends keep the handler from hanging on a full pipe and let Take's loop end on an
    // empty one.
    if (writeEnd.load() >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // one watcher per process
    }
    readEnd = ends[0];
    writeEnd.store(ends[1]);
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Take);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kStopSignals[i], &action, &previous[i]);
    }
}

StopSignals::~StopSignals() {
    // An inactive watcher must leave another's pipe and handlers alone.
    if (notifier_ == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        ::sigaction(kStopSignals[i], &previous[i], nullptr);
    }
    ::close(writeEnd.exchange(-1));
    ::close(readEnd);
    readEnd = -1;
}

void StopSignals::Take() {
    unsigned char byte = 0;
    while (::read(readEnd, &byte, 1) == 1) {
        emit stopRequested(byte, SignalName(byte));
    }
}

}  // namespace korbalind::app
