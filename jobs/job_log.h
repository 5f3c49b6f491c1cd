// The job log: every pass, from the command line or the window, as one row of an SQLite
// database. A row is written when the pass starts and completed when it ends, each in
// its own transaction, so a pass cut short by a crash stays in the log as unfinished.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pass_record.h"
#include "core/result.h"

struct sqlite3;

namespace korbalind::jobs {

struct JobRow {
    std::int64_t id = 0;
    PassRecord record;
};

// False in a build without SQLite (the Windows build: Debian has no SQLite for MinGW):
// no log is kept there, and asking for one is refused.
bool JobLogAvailable();

// $XDG_DATA_HOME/korbalind/jobs.sqlite, or under ~/.local/share without it; empty when
// neither is set.
std::string DefaultJobLogPath();

class JobLog {
  public:
    // Opens the database, making its folder and table where missing.
    static Result<std::unique_ptr<JobLog>> Open(const std::string& path);
    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Safe to call from several threads; several processes may share one file.
    Result<std::int64_t> BeginPass(const PassRecord& record);
    Status EndPass(std::int64_t id, const PassRecord& record);
    // Passes that started at or after since (a date or a timestamp; empty: all), oldest
    // first.
    Result<std::vector<JobRow>> List(const std::string& since);

    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    JobLog(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    Status Write(const std::string& sql, const PassRecord& record, std::int64_t id);

    sqlite3* db_;
    std::string path_;
    std::mutex mutex_;
};

}  // namespace korbalind::jobs
