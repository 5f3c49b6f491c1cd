// What a transfer did, port by port and in all, when it ends: passes that succeeded,
// failed and were stopped, and how long they took.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "runner/run_driver.h"

namespace korbalind::cli {

struct PortSummary {
    std::string port;
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
    std::uint32_t stopped = 0;
    double seconds = 0;
    [[nodiscard]] std::uint32_t passes() const { return succeeded + failed + stopped; }
    [[nodiscard]] double meanSeconds() const { return passes() > 0 ? seconds / passes() : 0; }
};

struct RunSummary {
    std::vector<PortSummary> ports;
    PortSummary total;       // its seconds add up the ports' pass times
    double wallSeconds = 0;  // from the start of the run to its end, by the clock
};

RunSummary Summarize(const std::vector<std::string>& ports, const std::vector<RunOutcome>& outcomes,
                     double wallSeconds);
// One line per port, each begun with lead, and for several ports one for all of them
// with the run's wall time; nothing when no pass ran. With a width, every line stays
// below it (the port names give way).
std::string SummaryText(const RunSummary& summary, std::string_view lead, std::size_t width);
nlohmann::ordered_json SummaryJson(const RunSummary& summary);

}  // namespace korbalind::cli
