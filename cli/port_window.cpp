#include "cli/port_window.h"

#include "cli/cli_window.h"

namespace korbalind::cli {

void PortWindow::PumpEvents() {
    if (StopRequested() && port_.PortOpen()) {
        port_.ClosePort();
    }
}

}  // namespace korbalind::cli
