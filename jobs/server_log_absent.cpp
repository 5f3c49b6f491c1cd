// The Windows build has no PostgreSQL client: a server's job log is refused there.
#include "jobs/job_location.h"
#include "jobs/server_log.h"

namespace korbalind::jobs {
namespace {

Error Absent(const std::string& location) {
    return Error{"cannot use the job log " + ShownLocation(location) +
                 ": this build of the program has no PostgreSQL client; name a job log file "
                 "instead"};
}

}  // namespace

std::string ServerIdentity(const std::string& location) {
    return ShownLocation(location);
}

Result<std::unique_ptr<JobStore>> OpenServerStore(const std::string& location) {
    return Absent(location);
}

Result<std::unique_ptr<JobSource>> OpenServerReader(const std::string& location,
                                                    std::intptr_t /*stop*/) {
    return Absent(location);
}

Result<std::string> SetUpServerLog(const std::string& location) {
    return Absent(location);
}

}  // namespace korbalind::jobs
