// What a transfer did, port by port and in all, when it ends: passes that succeeded,
// failed and were stopped, and how long they took.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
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
    PortSummary total;
};

RunSummary Summarize(const std::vector<std::string>& ports,
                     const std::vector<RunOutcome>& outcomes);
// One line per port and one for all of them; nothing when no pass ran.
std::string SummaryText(const RunSummary& summary);
nlohmann::ordered_json SummaryJson(const RunSummary& summary);

}  // namespace korbalind::cli
