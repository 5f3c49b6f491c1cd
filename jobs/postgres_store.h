// The job log on a PostgreSQL server shared by the stations of a line. A row the server
// does not take at once (it is down, slow or unreachable) goes to a spool on this
// computer and is sent, in order, when the server answers again; every pass carries an
// id of its own, so a row sent twice is still one row.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/job_log.h"
#include "jobs/job_store.h"
#include "jobs/pg_connection.h"

namespace korbalind::jobs {

class PostgresStore final : public JobStore {
  public:
    // Refuses a server that cannot be reached or that refuses the login, with libpq's
    // reason; creates or upgrades the tables and sends what an earlier run spooled.
    static Result<std::unique_ptr<PostgresStore>> Open(const std::string& location);

    Status RecordRun(const RunIdentity& run) override;
    Status Put(const PassRecord& record) override;
    void CutWaitsShort(bool /*cut*/) override {}
    Status Spool(const std::vector<PassRecord>& rows) override;

    [[nodiscard]] std::string location() const override { return shown_; }
    [[nodiscard]] std::string spoolPath() const override { return spoolPath_; }
    [[nodiscard]] std::size_t imported() const override { return imported_; }
    [[nodiscard]] const std::string& spoolError() const override { return spoolError_; }

    [[nodiscard]] std::size_t SpooledCount() const override {
        const std::lock_guard lock(mutex_);
        return spooled_.size();
    }
    [[nodiscard]] std::vector<PassRecord> SpooledRows() override;
    [[nodiscard]] std::string spoolReason() const override {
        const std::lock_guard lock(mutex_);
        return reason_;
    }
    void Resend() override;
    [[nodiscard]] std::vector<RefusedRow> TakeRefused() override;
    [[nodiscard]] std::vector<PassRecord> MissingFromSpool(
        const std::vector<PassRecord>& rows) override;
    [[nodiscard]] bool spoolUnreadable() const override { return spoolUnreadable_; }
    void WatchStop(std::intptr_t descriptor) override {
        server_.WatchStop(static_cast<int>(descriptor));
    }
    void EndBy(std::chrono::steady_clock::time_point by) override;
    void KeepSeen() override;
    [[nodiscard]] std::string notice() const override {
        const std::lock_guard lock(mutex_);
        return notice_;
    }

  private:
    explicit PostgresStore(const std::string& location);
    enum class Sent { Yes, Refused, NoAnswer };
    // why: the server's message when the row was not written.
    Sent Send(const PassRecord& record, std::string& why);
    bool SendRun(const RunIdentity& run);
    // Marks abandoned the running passes of this station's runs on this computer that
    // are gone (killed, or the computer lost its power).
    void CloseGoneRuns(const std::string& machineId);
    // Why a row waits in the spool, from the server's last answer.
    [[nodiscard]] std::string NoAnswerReason(const std::string& why) const;
    Status KeepInSpool(const PassRecord& record);
    Status OpenSpool();
    // Sends the spool's rows; false, with reason_ set, at the first the server refuses.
    bool SendSpool();

    // The window notes its runs from its own thread while the writer's thread writes.
    mutable std::mutex mutex_;
    PgConnection server_;
    std::string shown_;
    std::string spoolPath_;
    std::unique_ptr<JobLog> spool_;
    std::set<std::string> spooled_;  // the passes whose newest row is only in the spool
    std::string reason_;
    std::chrono::steady_clock::time_point retryAt_{};
    bool proven_ = false;                  // a run was noted: the server took writes
    std::vector<RunIdentity> unsentRuns_;  // noted while the server was away
    // Seen again while it lasts; an earlier run of the window ended with its passes.
    std::optional<RunIdentity> lastRun_;
    std::string notice_;
    bool namesakeSaid_ = false;  // another computer of this host name was said
    std::vector<RefusedRow> refused_;
    bool spoolUnreadable_ = false;
    // The spool's file as it was opened: a file deleted or replaced since is not it.
    std::uint64_t spoolDevice_ = 0;
    std::uint64_t spoolInode_ = 0;
    [[nodiscard]] bool SpoolStillThere() const;
    bool ending_ = false;  // the run's end: the spool is tried once more, the pause aside
    std::size_t imported_ = 0;
    std::string spoolError_;
};

}  // namespace korbalind::jobs
