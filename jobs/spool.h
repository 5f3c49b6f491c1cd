// The spool: rows a log did not take, kept on this computer in a job log file of their
// own until the log takes them. One spool per log, at the log's spool path, so that every
// run finds what an earlier one left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pass_record.h"
#include "core/result.h"
#include "jobs/job_log.h"
#include "jobs/job_store.h"

namespace korbalind::jobs {

class Spool {
  public:
    explicit Spool(std::string path) : path_(std::move(path)) {}

    [[nodiscard]] const std::string& path() const { return path_; }
    // Opens the file where it is there; the spool is then as it was left.
    [[nodiscard]] bool Exists() const;
    Status Open();
    // Keeps the rows, all or none.
    Status Keep(const std::vector<PassRecord>& rows);
    [[nodiscard]] std::size_t Count() const { return held_; }
    [[nodiscard]] std::vector<PassRecord> Rows();

    struct Sent {
        bool empty = false;  // every row the log took or refused is out of the spool
        std::string reason;  // why rows still wait
        std::vector<RefusedRow> refused;
    };
    // Sends the rows oldest first; stops at the first the log cannot take now. A row the
    // log refused for good leaves the spool: sent again it would hold up every row behind.
    Sent SendTo(JobStore& log);
    // Of rows said to wait here, those a later opening would not find (the file deleted
    // or replaced meanwhile); what the run still holds is written into a new file first.
    [[nodiscard]] std::vector<PassRecord> Missing(const std::vector<PassRecord>& rows);
    void Close() { log_.reset(); }

  private:
    [[nodiscard]] bool StillThere() const;
    void Recount();

    std::string path_;
    std::unique_ptr<JobLog> log_;
    std::size_t held_ = 0;
    // The file as it was opened: a file deleted or replaced since is not it.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Sends what an earlier run left in the spool of a log that spools at once, as the log
// is opened; says in the log's intake what came of it.
void TakeInSpool(JobStore& log);

}  // namespace korbalind::jobs
