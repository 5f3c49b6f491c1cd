#include <signal.h>

#include <QSocketNotifier>
#include <array>
#include <memory>

#include "app/stop_signals.h"
#include "core/signal_pipe.h"

namespace korbalind::app {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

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

StopSignals::StopSignals(QObject* parent)
    : QObject(parent),
      // A second signal takes its usual action: a window that does not react can still be
      // ended.
      pipe_(new SignalPipe(kStopSignals, SignalPipe::Repeat::OnceThenDefault),
            [](SignalPipe* pipe) { delete pipe; }) {
    if (!pipe_->active()) {
        return;  // one watcher per process
    }
    notifier_ = new QSocketNotifier(pipe_->ReadEnd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Take);
}

StopSignals::~StopSignals() = default;

void StopSignals::Take() {
    for (const int number : pipe_->Take()) {
        emit stopRequested(number, SignalName(number));
    }
}

}  // namespace korbalind::app
