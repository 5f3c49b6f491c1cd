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
};

// The columns a reader selects for it, in SummaryRow's order.
inline constexpr const char* kSummaryColumns =
    "start_time, host, port, result, finished, succeeded, duration_s, machine_id";

class SummaryFold {
  public:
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
        double totalSeconds = 0;
        double longestSeconds = 0;
        std::map<std::string, std::int64_t, std::less<>> failures;
    };
    // By day, host, machine id and port.
    std::map<std::tuple<std::string, std::string, std::string, std::string>, Group> groups_;
    // Rows come mostly in order of time: the last quarter hour's day is kept.
    std::int64_t slot_ = -1;
    std::string slotDay_;
};

}  // namespace korbalind::jobs
