#include "cli/summary_output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/csv_cell.h"
#include "cli/event_json.h"
#include "core/terminal_text.h"

namespace korbalind::cli {
namespace {

using Json = nlohmann::ordered_json;
using jobs::PortDaySummary;
using jobs::SummaryBy;

// How much of an image's SHA-256 the text summary shows; JSON and CSV give all of it.
constexpr std::size_t kShownDigest = 12;
constexpr std::size_t kStationWidth = 16;

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Seconds(std::int64_t count, double seconds) {
    return count == 0 ? "-" : OneDecimal(seconds);
}

Json DurationJson(std::int64_t count, double seconds) {
    return count == 0 ? Json() : Json(seconds);
}

// Of the finished passes: those that succeeded with nothing sent again (first pass), and
// all that succeeded; none when no pass finished.
std::int64_t Finished(const PortDaySummary& s) {
    return s.succeeded + s.failed;
}
double Percent(std::int64_t part, std::int64_t whole) {
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}
Json YieldJson(const PortDaySummary& s, std::int64_t part) {
    return Finished(s) == 0 ? Json() : Json(Percent(part, Finished(s)));
}
std::string YieldText(const PortDaySummary& s, std::int64_t part) {
    return Finished(s) == 0 ? "-" : OneDecimal(Percent(part, Finished(s)));
}
std::string YieldCsv(const PortDaySummary& s, std::int64_t part) {
    return Finished(s) == 0 ? std::string() : Json(Percent(part, Finished(s))).dump();
}

bool ShowsStation(const SummaryLayout& layout) {
    return layout.view.by == SummaryBy::Station ||
           (layout.view.by == SummaryBy::Port && layout.perStation);
}

const char* PeriodName(const SummaryLayout& layout) {
    return layout.view.shiftStarts.empty() ? "day" : "shift";
}

std::size_t PeriodWidth(const SummaryLayout& layout) {
    return layout.view.shiftStarts.empty() ? 10 : 16;
}

std::string Failures(const PortDaySummary& s) {
    std::string failures;
    for (const auto& failure : s.failures) {
        failures.append(failures.empty() ? "" : "; ")
            .append(failure.result)
            .append(" (")
            .append(std::to_string(failure.count))
            .append(")");
    }
    return failures;
}

void PrintJson(const PortDaySummary& s, const SummaryLayout& layout) {
    Json failures = Json::array();
    for (const auto& failure : s.failures) {
        failures.push_back({{"result", failure.result}, {"count", failure.count}});
    }
    Json object{{PeriodName(layout), s.day}};
    if (ShowsStation(layout)) {
        object["station"] = s.station;
    }
    if (layout.view.by == SummaryBy::Port) {
        object["port"] = s.port;
    } else if (layout.view.by == SummaryBy::Image) {
        object["sha256"] = s.sha256;
        object["software_version"] = s.softwareVersion;
    }
    object.update(Json{{"passes", s.passes},
                       {"succeeded", s.succeeded},
                       {"failed", s.failed},
                       {"unfinished", s.unfinished},
                       {"first_pass_yield_pct", YieldJson(s, s.firstTry)},
                       {"yield_pct", YieldJson(s, s.succeeded)},
                       {"mean_duration_s", DurationJson(s.succeeded, s.meanSeconds)},
                       {"longest_duration_s", DurationJson(s.succeeded, s.longestSeconds)},
                       {"failures", std::move(failures)}});
    if (layout.view.by == SummaryBy::Port) {
        object["flagged"] = s.flagged;
    }
    std::cout << JsonLine(object) << '\n';
}

void PrintCsv(const PortDaySummary& s, const SummaryLayout& layout) {
    std::string line = CsvText(s.day) + ",";
    if (ShowsStation(layout)) {
        line.append(CsvText(s.station)).append(",");
    }
    if (layout.view.by == SummaryBy::Port) {
        line.append(CsvText(s.port)).append(",");
    } else if (layout.view.by == SummaryBy::Image) {
        line.append(CsvText(s.sha256)).append(",").append(CsvText(s.softwareVersion)).append(",");
    }
    const auto duration = [&s](double seconds) {
        return s.succeeded == 0 ? std::string() : Json(seconds).dump();
    };
    std::cout << line << s.passes << ',' << s.succeeded << ',' << s.failed << ',' << s.unfinished
              << ',' << duration(s.meanSeconds) << ',' << duration(s.longestSeconds) << ','
              << CsvText(Failures(s)) << ',' << YieldCsv(s, s.firstTry) << ','
              << YieldCsv(s, s.succeeded)
              << (layout.view.by == SummaryBy::Port ? (s.flagged ? ",true" : ",false") : "")
              << '\n';
}

void PrintText(const PortDaySummary& s, const SummaryLayout& layout) {
    char line[200];
    std::snprintf(line, sizeof line, "%s  %6lld  %9lld  %6lld  %10lld  %6s  %9s  %8s  %6s  ",
                  Padded(s.day, PeriodWidth(layout)).c_str(), static_cast<long long>(s.passes),
                  static_cast<long long>(s.succeeded), static_cast<long long>(s.failed),
                  static_cast<long long>(s.unfinished), Seconds(s.succeeded, s.meanSeconds).c_str(),
                  Seconds(s.succeeded, s.longestSeconds).c_str(), YieldText(s, s.firstTry).c_str(),
                  YieldText(s, s.succeeded).c_str());
    std::string item;
    if (ShowsStation(layout)) {
        // Padded only where the port follows it.
        item = layout.view.by == SummaryBy::Port
                   ? Padded(EscapeForTerminal(s.station), kStationWidth) + " "
                   : EscapeForTerminal(s.station);
    }
    if (layout.view.by == SummaryBy::Port) {
        item.append(EscapeForTerminal(s.port)).append(s.flagged ? "  ! stands out" : "");
    } else if (layout.view.by == SummaryBy::Image) {
        item.append(s.sha256.substr(0, kShownDigest))
            .append(" ")
            .append(EscapeForTerminal(s.softwareVersion));
    }
    std::cout << line << item << '\n';
    const std::string indent(PeriodWidth(layout) + 2, ' ');
    for (const auto& failure : s.failures) {
        std::cout << indent << "failed " << failure.count << ": "
                  << EscapeForTerminal(failure.result) << '\n';
    }
}

// "06:00" as minutes of the day.
Result<int> ClockMinutes(const std::string& text) {
    int hours = -1;
    int minutes = -1;
    char extra = 0;
    if (text.size() != 5 || std::sscanf(text.c_str(), "%2d:%2d%c", &hours, &minutes, &extra) != 2 ||
        hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
        return Error{"--shift: \"" + text + "\" is no time of day (HH:MM, 00:00 to 23:59)"};
    }
    return hours * 60 + minutes;
}

}  // namespace

Result<jobs::SummaryView> ParseSummaryView(const std::string& by, const std::string& shifts) {
    jobs::SummaryView view;
    if (by == "station") {
        view.by = SummaryBy::Station;
    } else if (by == "image") {
        view.by = SummaryBy::Image;
    } else if (!by.empty() && by != "port") {
        return Error{"--by: \"" + by + "\" is none of port, station, image"};
    }
    std::set<int> starts;
    std::size_t at = 0;
    while (!shifts.empty() && at <= shifts.size()) {
        const std::size_t comma = std::min(shifts.find(',', at), shifts.size());
        auto minutes = ClockMinutes(shifts.substr(at, comma - at));
        if (!minutes) {
            return Error{minutes.error()};
        }
        starts.insert(minutes.value());
        at = comma + 1;
    }
    view.shiftStarts.assign(starts.begin(), starts.end());
    return view;
}

void PrintSummaryHeading(const SummaryLayout& layout) {
    std::string item;
    if (ShowsStation(layout)) {
        const bool portFollows =
            layout.view.by == SummaryBy::Port && layout.format == JobsFormat::Text;
        item = layout.format == JobsFormat::Csv ? "station,"
               : portFollows                    ? Padded("station", kStationWidth) + " "
                                                : "station";
    }
    if (layout.view.by == SummaryBy::Port) {
        item.append(layout.format == JobsFormat::Csv ? "port," : "port");
    } else if (layout.view.by == SummaryBy::Image) {
        item.append(layout.format == JobsFormat::Csv ? "sha256,software_version,"
                                                     : "image        software");
    }
    if (layout.format == JobsFormat::Csv) {
        std::cout << PeriodName(layout) << ',' << item
                  << "passes,succeeded,failed,unfinished,mean_duration_s,longest_duration_s,"
                     "failures,first_pass_yield_pct,yield_pct"
                  << (layout.view.by == SummaryBy::Port ? ",flagged" : "") << '\n';
    } else if (layout.format == JobsFormat::Text) {
        std::cout
            << Padded(PeriodName(layout), PeriodWidth(layout))
            << "  passes  succeeded  failed  unfinished  mean s  longest s  1st yld%    yld%  "
            << item << '\n';
    }
}

bool PrintSummary(const PortDaySummary& s, const SummaryLayout& layout) {
    switch (layout.format) {
        case JobsFormat::Json:
            PrintJson(s, layout);
            break;
        case JobsFormat::Csv:
            PrintCsv(s, layout);
            break;
        case JobsFormat::Text:
            PrintText(s, layout);
            break;
    }
    return static_cast<bool>(std::cout);
}

}  // namespace korbalind::cli
