// The job log: every pass, from the command line or the window, as one row of an SQLite
// database. A row is written when the pass starts and completed when it ends, each in
// its own transaction, so a pass cut short by a crash stays in the log as unfinished and
// reads back as abandoned once its run is gone.
#pragma once

#include <atomic>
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

// One run of the program that writes passes.
struct RunIdentity {
    std::string runId;
    std::string host;
    std::int64_t processId = 0;
    std::string startTime;
};

// False in a build without SQLite (the Windows build: Debian has no SQLite for MinGW):
// no log is kept there, and asking for one is refused.
bool JobLogAvailable();

// korbalind/jobs.sqlite in the user's data folder (core/user_folders.h); empty when the
// system names none.
std::string DefaultJobLogPath();

// Where a run leaves the rows it could not write into the log at path: a job log of its
// own beside it, taken into the log by the next opening for writing (ImportSpool).
std::string SpoolPath(const std::string& logPath);

// A row still running whose run was on this computer and has ended is abandoned.
void MarkAbandoned(PassRecord& record);

class JobLog {
  public:
    // Opens the database for writing, making its folder and table where missing,
    // upgrading an older layout, taking in the spool and marking abandoned rows.
    static Result<std::unique_ptr<JobLog>> Open(const std::string& path);
    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Notes the run in the log: the write that proves, before anything is sent, that
    // rows can be written (a read-only or full file system, a lock held past the busy
    // wait and a damaged file all fail it).
    Status RecordRun(const RunIdentity& run);

    // Moves the spool's rows into the log (a row already there is completed, never made
    // older) and empties the spool. Returns how many rows it moved; 0 when there is none.
    // Open does this first; a reader calls it before it opens the log read-only.
    static Result<std::size_t> ImportSpool(const std::string& logPath);
    // Adds rows that the log would not take to its spool.
    static Status SpoolRows(const std::string& logPath, const std::vector<PassRecord>& rows);

    // Safe to call from several threads; several processes may share one file.
    Result<std::int64_t> BeginPass(const PassRecord& record);
    Status EndPass(std::int64_t id, const PassRecord& record);
    // Writes the pass as it is now: its row is made the first time and replaced after,
    // found by run id, port and start time. Writing the same record again changes nothing.
    Status Put(const PassRecord& record);
    // Passes that started at or after since (a date or a timestamp; empty: all), oldest
    // first.
    Result<std::vector<JobRow>> List(const std::string& since);

    // A write that waits for another process's lock gives up at once while this is set
    // (from any thread), instead of after the busy time.
    void CutWaitsShort(bool cut) { cutShort_ = cut; }

    [[nodiscard]] const std::string& path() const { return path_; }
    // Rows taken from the spool when the log was opened.
    [[nodiscard]] std::size_t imported() const { return imported_; }
    // Why the spool could not be taken in when the log was opened; empty when it was.
    [[nodiscard]] const std::string& spoolError() const { return spoolError_; }

  private:
    JobLog(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    static Result<std::unique_ptr<JobLog>> OpenDatabase(const std::string& path);
    static int WaitWhileBusy(void* self, int attempts);
    Status Write(const std::string& sql, const PassRecord& record, std::int64_t id);
    Status Upgrade();
    void MarkAbandonedRows();

    sqlite3* db_;
    std::string path_;
    std::mutex mutex_;
    std::size_t imported_ = 0;
    std::string spoolError_;
    std::atomic<bool> cutShort_{false};
};

}  // namespace korbalind::jobs
