#include "jobs/pass_summary.h"

#include <algorithm>
#include <set>
#include <vector>

#include "jobs/time_bound.h"

namespace korbalind::jobs {
namespace {

// Every zone's offset is a whole number of quarter hours: a quarter hour lies in one day.
constexpr std::int64_t kSlotMs = 15 * 60 * 1000;

}  // namespace

void SummaryFold::Add(const SummaryRow& row) {
    const auto instant = ParseInstant(row.startTime, DateEdge::DayStart);
    const std::int64_t ms = instant ? instant.value() : 0;
    const std::int64_t slot = ms >= 0 ? ms / kSlotMs : (ms - kSlotMs + 1) / kSlotMs;
    if (slot != slot_ || slotDay_.empty()) {
        slot_ = slot;
        slotDay_ = instant ? LocalClockOf(ms).day : std::string(row.startTime.substr(0, 10));
    }
    Group& group = groups_[{slotDay_, std::string(row.station), std::string(row.machineId),
                            std::string(row.port)}];
    ++group.passes;
    if (!row.finished) {
        ++group.unfinished;
    } else if (row.succeeded) {
        ++group.succeeded;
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

bool SummaryFold::Emit(const std::function<bool(const PortDaySummary&)>& onPortDay) const {
    // A host name that two computers use (a cloned disk) names each with its machine id.
    std::map<std::string, std::set<std::string>> machines;
    for (const auto& [key, group] : groups_) {
        machines[std::get<1>(key)].insert(std::get<2>(key));
    }
    for (const auto& [key, group] : groups_) {
        PortDaySummary day;
        std::string machine;
        std::tie(day.day, day.station, machine, day.port) = key;
        if (machines[day.station].size() > 1) {
            day.station +=
                " (machine " + (machine.empty() ? "unknown" : machine.substr(0, 8)) + ")";
        }
        day.passes = group.passes;
        day.succeeded = group.succeeded;
        day.failed = group.failed;
        day.unfinished = group.unfinished;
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
        if (!onPortDay(day)) {
            return false;
        }
    }
    return true;
}

}  // namespace korbalind::jobs
