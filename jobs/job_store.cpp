/*
 * Chooses a store by the form of the location: a server location goes to OpenServerStore, anything
 * else is opened by JobLog as a file path.
 */
#include "jobs/job_store.h"

#include "jobs/job_location.h"
#include "jobs/job_log.h"
#include "jobs/server_log.h"

namespace korbalind::jobs {

Result<std::unique_ptr<JobStore>> OpenJobStore(const std::string& location) {
    if (IsServerLocation(location)) {
        return OpenServerStore(location);
    }
    auto opened = JobLog::Open(location);
    if (!opened) {
        return Error{opened.error()};
    }
    return std::unique_ptr<JobStore>(std::move(opened.value()));
}

}  // namespace korbalind::jobs
