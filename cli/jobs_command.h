#pragma once

#include <string>

namespace korbalind::cli {

enum class JobsFormat { Text, Json, Csv };

// Lists the passes in the job log (file; empty: the default one) that started on or
// after since. Exit codes: 0 listed; 2 bad date or a log that cannot be read.
int RunJobs(const std::string& file, const std::string& since, JobsFormat format);

}  // namespace korbalind::cli
