// The summary of a job log, folded from its rows on this computer whichever database holds
// them: the days are this computer's local days (the same days --since and --until mean),
// and an SQLite file and a server give the same figures for the same passes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "jobs/job_reader.h"

namespace korbalind::jobs {

// One pass as the summary reads it.
struct SummaryRow {
    std::string_view startTime;  // the log's form of an instant
    std::string_view station;
    std::string_view port;
    std::string_view result;
    bool finished = false;
    bool succeeded = false;
    double seconds = 0;
    std::string_view machineId;  // tells apart two stations of one host name
    std::string_view sha256;
    std::string_view softwareVersion;
    bool firstTry = false;  // nothing was sent again
};

// The columns a reader selects for it, in SummaryRow's order.
inline constexpr const char* kSummaryColumns =
    "p.start_time, p.host, p.port, p.result, p.finished, p.succeeded, p.duration_s, "
    "p.machine_id, p.file_sha256, p.software_version, p.naks + p.resends + p.misses = 0";

class SummaryFold {
  public:
    explicit SummaryFold(SummaryView view) : view_(std::move(view)) {}
    void Add(const SummaryRow& row);
    // The port days, days oldest first, then station and port; false when onPortDay
    // stopped early.
    bool Emit(const std::function<bool(const PortDaySummary&)>& onPortDay) const;

  private:
    struct Group {
        std::int64_t passes = 0;
        std::int64_t succeeded = 0;
        std::int64_t failed = 0;
        std::int64_t unfinished = 0;
        std::int64_t firstTry = 0;
        double totalSeconds = 0;
        double longestSeconds = 0;
        std::map<std::string, std::int64_t, std::less<>> failures;
    };
    // The period a pass that started at ms belongs to.
    [[nodiscard]] std::string Period(std::int64_t ms) const;
    // Flags the ports whose failures stand out in their period.
    static void Flag(std::vector<PortDaySummary>& period);

    SummaryView view_;
    // By period, host, machine id and port (or image).
    std::map<std::tuple<std::string, std::string, std::string, std::string>, Group> groups_;
    // Rows come mostly in order of time: the last minute's period is kept.
    std::int64_t slot_ = -1;
    std::string slotPeriod_;
};

}  // namespace korbalind::jobs
