#include "jobs/job_store.h"

#include "jobs/job_location.h"
#include "jobs/job_log.h"
#include "jobs/server_log.h"
#include "jobs/spool.h"

namespace korbalind::jobs {

std::string TriggerNotice(const std::string& shown, const std::string& names) {
    return "the job log " + shown + " has a trigger on its passes table (" + names +
           "): a pass it drops or changes is not what the run wrote; a dropped one is said as "
           "a failed write. Ask the line's administrator whether it belongs there";
}

Result<std::unique_ptr<JobStore>> OpenJobStore(const std::string& location) {
    if (IsServerLocation(location)) {
        auto opened = OpenServerStore(location);
        if (opened) {
            // What an earlier run left in the spool comes first.
            TakeInSpool(*opened.value());
        }
        return opened;
    }
    auto opened = JobLog::Open(location);
    if (!opened) {
        return Error{opened.error()};
    }
    return std::unique_ptr<JobStore>(std::move(opened.value()));
}

}  // namespace korbalind::jobs
