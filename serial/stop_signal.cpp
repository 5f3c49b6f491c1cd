/*
 * Keeps a stop request purely as an atomic flag; handle_ stays -1, so Request wakes no wait.
 */
#include "serial/stop_signal.h"

namespace korbalind::serial {

StopSignal::StopSignal() = default;
StopSignal::~StopSignal() = default;

void StopSignal::Request() noexcept {
    requested_.store(true);
}

void StopSignal::Clear() noexcept {
    requested_.store(false);
}

}  // namespace korbalind::serial
