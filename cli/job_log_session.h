// The job log of one download or upload run: opened and proven writable before anything
// is sent, and what its end says on stderr, as a job_log event and in the summary.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "cli/run_output.h"
#include "cli/transfer_command.h"
#include "core/result.h"
#include "jobs/job_store.h"
#include "jobs/log_writer.h"

namespace korbalind::cli {

// Nothing with --no-jobs; an error (with what to do) when the log cannot be written.
[[nodiscard]] Result<std::unique_ptr<jobs::JobStore>> OpenJobLog(const TransferOptions& options,
                                                                 const jobs::RunIdentity& run);

// The summary's job_log member; said on stderr too when not every pass was recorded.
nlohmann::ordered_json ReportLogEnd(RunOutput& output, const jobs::JobStore& log,
                                    const jobs::LogWriter::Final& final);

}  // namespace korbalind::cli
