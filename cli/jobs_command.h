#pragma once

#include <string>

namespace korbalind::cli {

enum class JobsFormat { Text, Json, Csv };

struct JobsOptions {
    std::string file;     // a file or a server's connection string; empty: the default job log
    std::string station;  // only this host's passes; empty: every station's
    std::string since;    // a date or a date and time as the user typed it; empty: open
    std::string until;
    JobsFormat format = JobsFormat::Text;
    bool summary = false;  // per port and day instead of one line per pass
    std::string by;        // the summary per "port" (also when empty), "station" or "image"
    std::string shifts;    // the summary per shift: their starts, "06:00,14:00,22:00"
    std::string setup;     // a server to set the job log up on, instead of a listing
};

// Lists the passes in the job log that started in the span, or sums them up per port and
// day. Exit codes: 0 listed; 1 the listing could not be written out completely; 2 a bad
// date or a log that cannot be read.
int RunJobs(const JobsOptions& options);

}  // namespace korbalind::cli
