// Reading the job log where this build has no SQLite: there is no log to read.
#include "jobs/job_reader.h"

namespace korbalind::jobs {

// Exists so that callers still link: Open fails, so no row view comes from this file.
Cell JobRowView::At(std::size_t) const {
    return {};
}

Cell JobRowView::Find(std::string_view) const {
    return {};
}

std::string JobRowView::Text(std::string_view) const {
    return {};
}

// Fails whatever the path, without touching the file, so a caller learns the reason before it asks
// for rows.
Result<std::unique_ptr<JobReader>> JobReader::Open(const std::string& path) {
    return Error{"cannot read the job log " + path +
                 ": this build of the program has no job log (it needs SQLite)"};
}

JobReader::~JobReader() = default;

bool JobReader::ReadColumns() {
    return false;
}

Result<std::unique_ptr<JobReader>> JobReader::OpenAs(const std::string&, const std::string& path,
                                                     int) {
    // The first argument and the number are ignored, leaving the same error as Open.
    return Open(path);
}

// Calls the callback for no row and reports success.
Status JobReader::ForEach(const JobFilter&, const std::function<bool(const JobRowView&)>&) {
    return Ok();
}

Status JobReader::ForEachPortDay(const JobFilter&,
                                 const std::function<bool(const PortDaySummary&)>&) {
    return Ok();
}

}  // namespace korbalind::jobs
