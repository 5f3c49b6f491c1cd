// The job log where this build has no SQLite: nothing is recorded, and opening a log says
// why.
#include "jobs/job_log.h"

namespace korbalind::jobs {

bool JobLogAvailable() {
    return false;
}

std::string DefaultJobLogPath() {
    return {};
}

Result<std::unique_ptr<JobLog>> JobLog::Open(const std::string& path) {
    return Error{"cannot keep a job log in " + path +
                 ": this build of the program has no job log (it needs SQLite)"};
}

JobLog::~JobLog() = default;

Result<std::int64_t> JobLog::BeginPass(const PassRecord&) {
    return Error{"no job log in this build"};
}

Status JobLog::EndPass(std::int64_t, const PassRecord&) {
    return Error{"no job log in this build"};
}

Result<std::vector<JobRow>> JobLog::List(const std::string&) {
    return Error{"no job log in this build"};
}

}  // namespace korbalind::jobs
