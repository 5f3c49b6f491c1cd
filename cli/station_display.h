// The text output of a station of several ports. On a terminal: one live line per port
// with its state, percent, rate and passes, fitted to the terminal's size and redrawn
// when the window changes size; otherwise one line per event, each begun with the port's
// name. A summary per port at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/live_lines.h"
#include "cli/terminal.h"
#include "runner/run_driver.h"
#include "runner/run_event.h"

namespace korbalind::cli {

using TerminalSizeSource = std::function<std::optional<TerminalSize>()>;

class StationDisplay {
  public:
    // size tells the live lines the terminal's size at each redraw.
    StationDisplay(std::ostream& out, std::vector<std::string> ports, bool live,
                   TerminalSizeSource size = StdoutTerminalSize);
    ~StationDisplay();
    StationDisplay(const StationDisplay&) = delete;
    StationDisplay& operator=(const StationDisplay&) = delete;

    void OnEvent(const RunEvent& event);
    // Redraws the live lines at once for the terminal's new size.
    void OnResize();
    // Ends the live lines and prints one summary line per port.

    // The run is over: the block is drawn a last time and left as it stands; the run's
    // summary follows it.
    void End();

  private:
    struct PortLine {
        PortView view;
        int lastDecile = -1;
        std::uint64_t done = 0;  // payload bytes of the current transfer
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point transferStart{};
    };
    PortLine* Find(std::string_view port);
    static void Update(PortLine& line, const RunEvent& event);
    void PrintEventLine(PortLine& line, const RunEvent& event);
    void Redraw(bool force);

    std::ostream& out_;
    const bool live_;
    const TerminalSizeSource size_;
    std::mutex mutex_;
    std::vector<PortLine> lines_;
    std::size_t drawnLines_ = 0;  // the live block's height on the screen
    bool drawn_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::unique_ptr<ResizeWatch> resizeWatch_;  // last: stops before the rest goes
};

}  // namespace korbalind::cli
