// The job log on a PostgreSQL server shared by the stations of a line. A row the server
// does not take at once (it is down, slow or unreachable) is said unavailable, and the
// writer keeps it in the spool; every pass carries an id of its own, so a row sent twice
// is still one row.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_store.h"
#include "jobs/pg_connection.h"

namespace korbalind::jobs {

class PostgresStore final : public JobStore {
  public:
    // Refuses a server that cannot be reached or that refuses the login, with libpq's
    // reason; checks the tables are of this program's layout.
    static Result<std::unique_ptr<PostgresStore>> Open(const std::string& location);

    Status RecordRun(const RunIdentity& run) override;
    [[nodiscard]] bool RunRefused() const override {
        const std::lock_guard lock(mutex_);
        return !foreignStation_.empty();
    }
    PutResult Put(const PassRecord& record) override;
    void EndBy(std::chrono::steady_clock::time_point by) override;
    [[nodiscard]] bool SpoolsAtOnce() const override { return true; }

    [[nodiscard]] std::string location() const override { return shown_; }
    [[nodiscard]] std::string spoolPath() const override { return spoolPath_; }
    [[nodiscard]] std::string notice() const override {
        const std::lock_guard lock(mutex_);
        return notice_;
    }
    void WatchStop(std::intptr_t descriptor) override {
        server_.WatchStop(static_cast<int>(descriptor));
    }
    void KeepSeen() override;

  private:
    explicit PostgresStore(const std::string& location);
    bool SendRun(const RunIdentity& run);
    // Marks abandoned the running passes of this station's runs on this computer that
    // are gone (killed, or the computer lost its power).
    void CloseGoneRuns(const std::string& machineId);
    // The server refused the last statement for its host and machine id: another login
    // wrote them first, or they would read as another station's. Sent again, it would be
    // refused again.
    [[nodiscard]] bool NameRefused() const;
    // The server's refusal of a host and machine id, for what.
    [[nodiscard]] std::string ForeignStation(const std::string& what) const;
    // Why a row is not on the server now, from the server's last answer.
    [[nodiscard]] std::string NoAnswerReason(const std::string& why) const;
    // The runs noted while the server was away, once it answers.
    void SendUnsentRuns();

    // The window notes its runs from its own thread while the writer's thread writes.
    mutable std::mutex mutex_;
    PgConnection server_;
    std::string shown_;
    std::string spoolPath_;
    std::chrono::steady_clock::time_point retryAt_{};
    bool proven_ = false;                  // a run was noted: the server took writes
    std::vector<RunIdentity> unsentRuns_;  // noted while the server was away
    // Seen again while it lasts; an earlier run of the window ended with its passes.
    std::optional<RunIdentity> lastRun_;
    std::string notice_;
    std::string foreignStation_;  // the last run's note was refused: its host is another's
    bool namesakeSaid_ = false;   // another computer of this host name was said
    bool ending_ = false;         // the run's end: the server is tried once more, the pause aside
};

}  // namespace korbalind::jobs
