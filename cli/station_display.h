// The text output of a station of several ports. On a terminal: one live line per port
// with its state, percent, rate and passes; otherwise one line per event, each begun
// with the port's name. A summary per port at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "runner/run_driver.h"
#include "runner/run_event.h"

namespace korbalind::cli {

class StationDisplay {
  public:
    StationDisplay(std::ostream& out, std::vector<std::string> ports, bool live);
    void OnEvent(const RunEvent& event);
    // Ends the live lines and prints one summary line per port.
    void Summary(const std::vector<RunOutcome>& outcomes);

  private:
    struct PortLine {
        std::string name;
        std::string status;
        int percent = 0;
        double rate = 0;  // bytes per second during the current transfer
        std::uint32_t succeeded = 0;
        std::uint32_t failed = 0;
        int lastDecile = -1;
        std::chrono::steady_clock::time_point transferStart{};
    };
    PortLine* Find(std::string_view port);
    void Update(PortLine& line, const RunEvent& event);
    void PrintEventLine(PortLine& line, const RunEvent& event);
    void Redraw(bool force);
    [[nodiscard]] std::string LiveText(const PortLine& line) const;

    std::ostream& out_;
    const bool live_;
    std::size_t nameWidth_ = 0;
    std::mutex mutex_;
    std::vector<PortLine> lines_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace korbalind::cli
