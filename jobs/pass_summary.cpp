#include "jobs/pass_summary.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "jobs/time_bound.h"

namespace korbalind::jobs {
namespace {

constexpr std::int64_t kMinuteMs = std::int64_t{60} * 1000;
constexpr int kMinutesPerDay = 24 * 60;
// A port stands out when it failed at least this often in its period ...
constexpr std::int64_t kFlagLeastFailures = 3;
// ... and its share of failed passes is at least this many times the other ports'.
constexpr double kFlagRatio = 2.0;

std::string ClockText(int minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", (minutes / 60) % 100, minutes % 60);
    return text;
}

double FailedShare(std::int64_t failed, std::int64_t finished) {
    return finished == 0 ? 0 : static_cast<double>(failed) / static_cast<double>(finished);
}

// The machine ids of one host name as the summary names them: their first digits, or all
// of them where two share those; a row without one says so.
std::map<std::string, std::string> MachineLabels(const std::set<std::string>& machines) {
    std::set<std::string> shown;
    bool clash = false;
    for (const auto& machine : machines) {
        clash = !shown.insert(machine.substr(0, kShownMachineDigits)).second || clash;
    }
    std::map<std::string, std::string> labels;
    for (const auto& machine : machines) {
        labels[machine] =
            machine.empty()
                ? "no machine id"
                : "machine " + (clash ? machine : machine.substr(0, kShownMachineDigits));
    }
    return labels;
}

}  // namespace

std::string SummaryFold::Period(std::int64_t ms) const {
    const LocalClock clock = LocalClockOf(ms);
    if (view_.shiftStarts.empty() || clock.day.empty()) {
        return clock.day;
    }
    // The last shift to begin at or before the pass; before the first, yesterday's last.
    int start = view_.shiftStarts.back();
    int into = clock.minuteOfDay - start + kMinutesPerDay;
    for (const int begins : view_.shiftStarts) {
        if (begins <= clock.minuteOfDay) {
            start = begins;
            into = clock.minuteOfDay - begins;
        }
    }
    return LocalClockOf(ms - static_cast<std::int64_t>(into) * kMinuteMs).day + " " +
           ClockText(start);
}

void SummaryFold::Add(const SummaryRow& row) {
    const auto instant = ParseInstant(row.startTime, DateEdge::DayStart);
    const std::int64_t ms = instant ? instant.value() : 0;
    const std::int64_t slot = ms >= 0 ? ms / kMinuteMs : (ms - kMinuteMs + 1) / kMinuteMs;
    if (slot != slot_ || slotPeriod_.empty()) {
        slot_ = slot;
        slotPeriod_ = instant ? Period(ms) : std::string(row.startTime.substr(0, 10));
    }
    std::string station(view_.by == SummaryBy::Image ? std::string_view() : row.station);
    std::string machine(view_.by == SummaryBy::Image ? std::string_view() : row.machineId);
    std::string item;
    if (view_.by == SummaryBy::Port) {
        item = row.port;
    } else if (view_.by == SummaryBy::Image) {
        item.append(row.sha256).append("\n").append(row.softwareVersion);
    }
    Group& group = groups_[{slotPeriod_, std::move(station), std::move(machine), std::move(item)}];
    ++group.passes;
    if (!row.finished) {
        ++group.unfinished;
    } else if (row.succeeded) {
        ++group.succeeded;
        group.firstTry += row.firstTry ? 1 : 0;
        group.totalSeconds += row.seconds;
        group.longestSeconds = std::max(group.longestSeconds, row.seconds);
    } else {
        ++group.failed;
        const auto found = group.failures.find(row.result);
        if (found != group.failures.end()) {
            ++found->second;
        } else {
            group.failures.emplace(std::string(row.result), 1);
        }
    }
}

void SummaryFold::Flag(std::vector<PortDaySummary>& period) {
    std::int64_t failed = 0;
    std::int64_t finished = 0;
    for (const auto& port : period) {
        failed += port.failed;
        finished += port.succeeded + port.failed;
    }
    for (auto& port : period) {
        const std::int64_t own = port.succeeded + port.failed;
        const double others = FailedShare(failed - port.failed, finished - own);
        const double share = FailedShare(port.failed, own);
        port.flagged = port.failed >= kFlagLeastFailures &&
                       (others == 0 ? share > 0 : share >= kFlagRatio * others);
    }
}

bool SummaryFold::Emit(const std::function<bool(const PortDaySummary&)>& onPortDay) const {
    // A host name that two computers use (a cloned disk) names each with its machine id.
    std::map<std::string, std::set<std::string>> machines;
    for (const auto& [key, group] : groups_) {
        machines[std::get<1>(key)].insert(std::get<2>(key));
    }
    std::map<std::string, std::map<std::string, std::string>> labels;
    for (const auto& [host, ids] : machines) {
        if (ids.size() > 1) {
            labels[host] = MachineLabels(ids);
        }
    }
    std::vector<PortDaySummary> period;
    const auto flush = [&]() {
        if (view_.by == SummaryBy::Port) {
            Flag(period);
        }
        for (const auto& summary : period) {
            if (!onPortDay(summary)) {
                return false;
            }
        }
        period.clear();
        return true;
    };
    for (const auto& [key, group] : groups_) {
        PortDaySummary day;
        std::string machine;
        std::string item;
        std::tie(day.day, day.station, machine, item) = key;
        if (!period.empty() && period.front().day != day.day && !flush()) {
            return false;
        }
        if (const auto named = labels.find(day.station); named != labels.end()) {
            day.station.append(" (").append(named->second.at(machine)).append(")");
        }
        if (view_.by == SummaryBy::Image) {
            const auto split = item.find('\n');
            day.sha256 = item.substr(0, split);
            day.softwareVersion = item.substr(split + 1);
        } else {
            day.port = std::move(item);
        }
        day.passes = group.passes;
        day.succeeded = group.succeeded;
        day.failed = group.failed;
        day.unfinished = group.unfinished;
        day.firstTry = group.firstTry;
        if (group.succeeded > 0) {
            day.meanSeconds = group.totalSeconds / static_cast<double>(group.succeeded);
            day.longestSeconds = group.longestSeconds;
        }
        for (const auto& [result, count] : group.failures) {
            day.failures.push_back({result, count});
        }
        // Most frequent first; among equals, by text.
        std::stable_sort(
            day.failures.begin(), day.failures.end(),
            [](const FailureCount& a, const FailureCount& b) { return a.count > b.count; });
        period.push_back(std::move(day));
    }
    return flush();
}

}  // namespace korbalind::jobs
