// The job log's summary as text, JSON or CSV: per port, station or image, per local day
// or shift, with the yields a supervisor reads.
#pragma once

#include <string>

#include "cli/jobs_command.h"
#include "core/result.h"
#include "jobs/job_reader.h"

namespace korbalind::cli {

struct SummaryLayout {
    JobsFormat format = JobsFormat::Text;
    bool perStation = false;  // a shared log: the station stands before the port
    jobs::SummaryView view;
};

// "port", "station" or "image", and shift starts such as "06:00,14:00,22:00" (empty:
// whole days).
Result<jobs::SummaryView> ParseSummaryView(const std::string& by, const std::string& shifts);

void PrintSummaryHeading(const SummaryLayout& layout);
// False when standard output would not take it.
bool PrintSummary(const jobs::PortDaySummary& s, const SummaryLayout& layout);

}  // namespace korbalind::cli
