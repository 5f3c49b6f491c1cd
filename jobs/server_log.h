// The job log on a database server, where this build has a client for one.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "jobs/job_reader.h"
#include "jobs/job_store.h"

namespace korbalind::jobs {

Result<std::unique_ptr<JobStore>> OpenServerStore(const std::string& location);
Result<std::unique_ptr<JobSource>> OpenServerReader(const std::string& location);

}  // namespace korbalind::jobs
