// The job log where this build has no SQLite: nothing is recorded, and opening a log says
// why.
#include "jobs/job_log.h"

namespace korbalind::jobs {
namespace {

// Shared by the members that take no path to name; Open builds its own longer message.
Error Absent() {
    return Error{"no job log in this build"};
}

}  // namespace

bool JobLogAvailable() {
    return false;
}

std::string DefaultJobLogPath() {
    return {};
}

// Only joins text and touches no file: "a/jobs.sqlite" gives "a/jobs.sqlite.spool".
std::string SpoolPath(const std::string& logPath) {
    return logPath + ".spool";
}

// The record is left as it came, so a running row stays running.
void MarkAbandoned(PassRecord&) {}

Result<std::unique_ptr<JobLog>> JobLog::Open(const std::string& path) {
    return Error{"cannot keep a job log in " + path +
                 ": this build of the program has no job log (it needs SQLite)"};
}

JobLog::~JobLog() = default;

int JobLog::WaitWhileBusy(void*, int) {
    return 0;
}

// Succeeds with 0, unlike its neighbours, because a reader calls it before opening the log and an
// error could stop it there.
Result<std::size_t> JobLog::ImportSpool(const std::string&) {
    return std::size_t{0};
}

// Fails even for an empty list, so no caller takes its rows as kept.
Status JobLog::SpoolRows(const std::string&, const std::vector<PassRecord>&) {
    return Absent();
}

Status JobLog::RecordRun(const RunIdentity&) {
    return Absent();
}

Result<std::int64_t> JobLog::BeginPass(const PassRecord&) {
    return Absent();
}

Status JobLog::EndPass(std::int64_t, const PassRecord&) {
    return Absent();
}

Status JobLog::Put(const PassRecord&) {
    return Absent();
}

Result<std::vector<JobRow>> JobLog::List(const std::string&) {
    return Absent();
}

}  // namespace korbalind::jobs
