// The plain text of a single port's run: status texts as lines and a progress line. It
// runs on the output thread, fed with the run's events; nothing here touches the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "runner/run_event.h"

namespace korbalind::cli {

class TextOutput {
  public:
    // quiet: the status texts alone, without the progress line and the information log.
    TextOutput(std::ostream& out, bool redrawsLines, bool quiet = false)
        : out_(out), tty_(redrawsLines), quiet_(quiet) {}
    ~TextOutput() { EndProgressLine(); }
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void OnEvent(const RunEvent& event);
    // A line from the run's information log.
    void Info(std::string_view text);
    // Ends an updating progress line before other output.
    void EndProgressLine();

  private:
    void PrintLine(std::string_view text);
    void Progress(std::uint64_t done, std::uint64_t total);

    std::ostream& out_;
    bool tty_;
    bool quiet_;
    std::string lastStatus_;
    bool progressShown_ = false;
    int lastDecile_ = -1;
    std::chrono::steady_clock::time_point transferStart_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace korbalind::cli
