// The window operations of one port of a station, or of a run whose output is JSON:
// they show nothing themselves (the run's events are shown by sinks) and close the
// port when a stop signal arrives, the way Reset does.
#pragma once

#include "core/window_ops.h"
#include "serial/port.h"

namespace korbalind::cli {

class PortWindow : public SilentWindowOps {
  public:
    explicit PortWindow(serial::Port& port) : port_(port) {}
    void PumpEvents() override;

  private:
    serial::Port& port_;
};

}  // namespace korbalind::cli
