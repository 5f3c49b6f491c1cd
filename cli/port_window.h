// The window operations of one port's run on the command line: they show nothing
// themselves (the run's events are shown by the output thread), hand the information
// log's lines and error texts on, and close the port when a stop signal arrives, the
// way Reset does. They run on the port's thread, so they only ever enqueue.
#pragma once

#include <functional>
#include <string>

#include "core/user_interface.h"
#include "serial/port.h"

namespace korbalind::cli {

class PortWindow : public SilentUserInterface {
  public:
    using TextSink = std::function<void(std::string text)>;
    PortWindow(serial::Port& port, TextSink info, TextSink error)
        : port_(port), info_(std::move(info)), error_(std::move(error)) {}
    void PumpEvents() override;
    void AppendInfo(std::string_view text) override;
    void ShowError(std::string_view text) override;

  private:
    serial::Port& port_;
    TextSink info_;
    TextSink error_;
};

}  // namespace korbalind::cli
