// The job log: every pass, from the command line or the window, as one row of an SQLite
// database. A row is written when the pass starts and completed when it ends, each in
// its own transaction, so a pass cut short by a crash stays in the log as unfinished and
// reads back as abandoned once its run is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/pass_record.h"
#include "core/result.h"
#include "jobs/job_store.h"

struct sqlite3;

namespace korbalind::jobs {

struct JobRow {
    std::int64_t id = 0;
    PassRecord record;
};

// Where the log is kept unless the user names another file: in the user's own data
// folder, $XDG_DATA_HOME/korbalind/jobs.sqlite (or under ~/.local/share) on Linux,
// %LOCALAPPDATA%\Korbalind\jobs.sqlite on Windows. Empty when that folder is unknown.
std::string DefaultJobLogPath();
// That place as help texts name it.
std::string_view DefaultJobLogShown();
// Why DefaultJobLogPath is empty, for a refusal.
std::string_view NoDefaultJobLogReason();

// Where a run leaves the rows it could not write into the log at path: a job log of its
// own beside it, taken into the log by the next opening for writing (ImportSpool).
std::string SpoolPath(const std::string& logPath);

// A row still running whose run was on this computer and has ended is abandoned.
void MarkAbandoned(PassRecord& record);

class JobLog final : public JobStore {
  public:
    // Opens the database for writing, making its folder and table where missing,
    // upgrading an older layout, taking in the spool and marking abandoned rows.
    static Result<std::unique_ptr<JobLog>> Open(const std::string& path);
    ~JobLog() override;
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Notes the run in the log: the write that proves, before anything is sent, that
    // rows can be written (a read-only or full file system, a lock held past the busy
    // wait and a damaged file all fail it).
    Status RecordRun(const RunIdentity& run) override;

    // Moves the spool's rows into the log (a row already there is completed, never made
    // older) and empties the spool. Returns how many rows it moved; 0 when there is none.
    // Open does this first; a reader calls it before it opens the log read-only.
    static Result<std::size_t> ImportSpool(const std::string& logPath);

    // Deletes the pass's row unless it has finished since record was read (a spool that
    // handed the row on).
    Status Forget(const PassRecord& record);
    // Writes the pass as it is now: its row is made the first time and replaced after,
    // safe to call from several threads (several processes may share one file);
    // found by run id, port and start time. Writing the same record again changes nothing.
    PutResult Put(const PassRecord& record) override;
    // Writes the rows in one transaction: all of them or none.
    Status PutAll(const std::vector<PassRecord>& rows);
    // Passes that started at or after since (a date or a timestamp; empty: all), oldest
    // first.
    Result<std::vector<JobRow>> List(const std::string& since);

    // A write that waits for another process's lock gives up by then (from any thread),
    // or after the busy time if that is sooner.
    void EndBy(std::chrono::steady_clock::time_point by) override {
        endBy_ = by.time_since_epoch().count();
    }
    [[nodiscard]] bool SpoolsAtOnce() const override { return false; }

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string location() const override { return path_; }
    [[nodiscard]] std::string spoolPath() const override { return SpoolPath(path_); }
    [[nodiscard]] std::string notice() const override { return notice_; }

  private:
    JobLog(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    static Result<std::unique_ptr<JobLog>> OpenDatabase(const std::string& path);
    static int WaitWhileBusy(void* self, int attempts);
    Status Write(const std::string& sql, const PassRecord& record);
    PutResult PutLocked(const PassRecord& record);
    Status Upgrade();
    void MarkAbandonedRows();

    sqlite3* db_;
    std::string path_;
    std::mutex mutex_;
    std::string notice_;
    std::atomic<std::chrono::steady_clock::rep> endBy_{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

}  // namespace korbalind::jobs
