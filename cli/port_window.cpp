/*
 * Closes an open port once a stop is requested, whenever events are pumped, and forwards texts to
 * sinks that may be unset.
 */
#include "cli/port_window.h"

#include "cli/console.h"

namespace korbalind::cli {

void PortWindow::PumpEvents() {
    if (StopRequested() && port_.PortOpen()) {
        port_.ClosePort();
    }
}

void PortWindow::AppendInfo(std::string_view text) {
    if (info_) {
        info_(std::string(text));
    }
}

void PortWindow::ShowError(std::string_view text) {
    if (error_) {
        error_(std::string(text));
    }
}

}  // namespace korbalind::cli
