#include "cli/run_summary.h"

#include <cmath>
#include <cstdio>

#include "cli/live_lines.h"
#include "core/terminal_text.h"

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

std::string Counted(const PortSummary& s) {
    return std::to_string(s.succeeded) + " succeeded, " + std::to_string(s.failed) + " failed, " +
           std::to_string(s.stopped) + " stopped";
}

nlohmann::ordered_json Counts(const PortSummary& s) {
    return {{"passes_ok", s.succeeded},
            {"passes_failed", s.failed},
            {"passes_stopped", s.stopped},
            {"total_s", s.seconds},
            {"mean_s", s.meanSeconds()}};
}

// A line still too wide once its port name has given way (a terminal of 40 columns) is
// folded after a colon, comma or semicolon, or before "in", each further line begun with
// the lead again, so that the terminal never breaks a count or a time in two.
std::string Folded(const std::string& line, std::string_view lead, std::size_t width) {
    if (width == 0 || DisplayWidth(line) < width) {
        return line + "\n";
    }
    std::vector<std::string> pieces;
    std::size_t start = lead.size();
    for (std::size_t at = line.find(' ', start); at != std::string::npos;
         at = line.find(' ', at + 1)) {
        const bool afterMark = std::string_view(",;:").find(line[at - 1]) != std::string::npos;
        if (afterMark || line.compare(at + 1, 3, "in ") == 0) {
            pieces.push_back(line.substr(start, at + 1 - start));
            start = at + 1;
        }
    }
    pieces.push_back(line.substr(start));
    std::string text;
    std::string current(lead);
    for (const std::string& piece : pieces) {
        if (current.size() > lead.size() && DisplayWidth(current) + DisplayWidth(piece) >= width) {
            text.append(current.substr(0, current.find_last_not_of(' ') + 1)).append("\n");
            current = lead;
        }
        current += piece;
    }
    return text + current + "\n";
}

}  // namespace

RunSummary Summarize(const std::vector<std::string>& ports, const std::vector<RunOutcome>& outcomes,
                     double wallSeconds) {
    RunSummary summary;
    summary.total.port = "all";
    summary.wallSeconds = wallSeconds;
    for (std::size_t i = 0; i < ports.size() && i < outcomes.size(); ++i) {
        const RunOutcome& o = outcomes[i];
        PortSummary port{ports[i], o.passesSucceeded, o.passesFailed, o.passesStopped,
                         o.passSeconds};
        summary.total.succeeded += port.succeeded;
        summary.total.failed += port.failed;
        summary.total.stopped += port.stopped;
        summary.total.seconds += port.seconds;
        summary.ports.push_back(std::move(port));
    }
    return summary;
}

std::string SummaryText(const RunSummary& summary, std::string_view lead, std::size_t width) {
    std::string text;
    if (summary.total.passes() == 0) {
        return text;  // a run refused or stopped before its first receiver
    }
    // The run's time by the clock: ports side by side are not added up.
    const std::string wall = Seconds(summary.wallSeconds);
    // The counts are never shortened; the port's name gives way where the line would
    // wrap, keeping the part that tells it from the others.
    std::vector<std::string> names;
    for (const auto& port : summary.ports) {
        names.push_back(EscapeForTerminal(port.port));
    }
    const std::vector<NameCore> cores = DistinctParts(names);
    const bool alone = summary.ports.size() == 1;
    for (std::size_t i = 0; i < summary.ports.size(); ++i) {
        const PortSummary& port = summary.ports[i];
        std::string tail = ": " + Counted(port);
        if (port.passes() > 0) {
            tail += "; " + Seconds(port.meanSeconds()) + " a pass";
        }
        if (alone) {
            tail += ", " + wall + " in all";
        }
        std::string name = names[i];
        const std::size_t used = DisplayWidth(lead) + DisplayWidth(tail);
        if (width > 0 && used + DisplayWidth(name) >= width) {
            name = ShortenMiddle(name, width > used + 4 ? width - 1 - used : 3, cores[i]);
        }
        std::string line(lead);
        line.append(name).append(tail);
        text.append(Folded(line, lead, width));
    }
    if (!alone) {
        text.append(Folded(std::string(lead) + "all " + std::to_string(summary.ports.size()) +
                               " ports: " + Counted(summary.total) + " in " + wall,
                           lead, width));
    }
    return text;
}

nlohmann::ordered_json SummaryJson(const RunSummary& summary) {
    nlohmann::ordered_json ports = nlohmann::ordered_json::array();
    for (const auto& port : summary.ports) {
        nlohmann::ordered_json one{{"port", port.port}};
        one.update(Counts(port));
        ports.push_back(std::move(one));
    }
    nlohmann::ordered_json total = Counts(summary.total);
    total["wall_s"] = summary.wallSeconds;  // total_s adds the ports' times; this is the clock's
    return {{"ports", std::move(ports)}, {"total", std::move(total)}};
}

}  // namespace korbalind::cli
