/*
 * Adds up what each port achieved and renders the sums as text lines or as JSON. Summarize pairs
 * names with outcomes by index and builds the total on the way; both renderers only read its
 * result and use one formatter for a port and for the total, so the two always show the same
 * figures.
 */
#include "cli/run_summary.h"

#include <cmath>
#include <cstdio>

namespace korbalind::cli {
namespace {

std::string Seconds(double seconds) {
    char text[40];
    // Rounding comes before the split into minutes, so the seconds never read 60: 119.7 becomes
    // 120 and prints "2m00s".
    if (seconds >= 60) {
        const long s = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    }
    return text;
}

std::string Line(const std::string& name, const PortSummary& s) {
    return "summary: " + name + ": " + std::to_string(s.succeeded) + " ok, " +
           std::to_string(s.failed) + " failed, " + std::to_string(s.stopped) + " stopped; " +
           Seconds(s.seconds) + " in all, " + Seconds(s.meanSeconds()) + " a pass\n";
}

nlohmann::ordered_json Counts(const PortSummary& s) {
    return {{"passes_ok", s.succeeded},
            {"passes_failed", s.failed},
            {"passes_stopped", s.stopped},
            {"total_s", s.seconds},
            {"mean_s", s.meanSeconds()}};
}

}  // namespace

RunSummary Summarize(const std::vector<std::string>& ports,
                     const std::vector<RunOutcome>& outcomes) {
    RunSummary summary;
    summary.total.port = "all";
    // Stops at the shorter list, so a name without an outcome gets no row.
    for (std::size_t i = 0; i < ports.size() && i < outcomes.size(); ++i) {
        const RunOutcome& o = outcomes[i];
        PortSummary port{ports[i], o.passesSucceeded, o.passesFailed, o.passesStopped,
                         o.passSeconds};
        summary.total.succeeded += port.succeeded;
        summary.total.failed += port.failed;
        summary.total.stopped += port.stopped;
        // Times are summed over the ports: two ports with 60 s each give 120 s, even if they ran
        // side by side.
        summary.total.seconds += port.seconds;
        summary.ports.push_back(std::move(port));
    }
    return summary;
}

std::string SummaryText(const RunSummary& summary) {
    std::string text;
    if (summary.total.passes() == 0) {
        return text;  // a run refused or stopped before its first receiver
    }
    for (const auto& port : summary.ports) {
        text += Line(port.port, port);
    }
    // With a single port the total would only repeat its line.
    if (summary.ports.size() > 1) {
        text += Line("all " + std::to_string(summary.ports.size()) + " ports", summary.total);
    }
    return text;
}

nlohmann::ordered_json SummaryJson(const RunSummary& summary) {
    nlohmann::ordered_json ports = nlohmann::ordered_json::array();
    for (const auto& port : summary.ports) {
        nlohmann::ordered_json one{{"port", port.port}};
        // The counts join the object after "port", and ordered_json keeps that order in the
        // output.
        one.update(Counts(port));
        ports.push_back(std::move(one));
    }
    return {{"ports", std::move(ports)}, {"total", Counts(summary.total)}};
}

}  // namespace korbalind::cli
