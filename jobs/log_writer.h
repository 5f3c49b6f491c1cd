// The job log's one writer: the runs hand it each pass's row as the pass starts and
// ends, and its own thread writes them. The writer alone keeps what the log does not take
// and tries it again. A file's row the log cannot take now (a full disk, a lock held past
// the busy wait, a file made read-only) waits and is tried again; what still waits when
// the run ends goes to the spool beside the log. A server's row goes to the spool at once
// while the server does not answer, and the spool is sent, oldest first, when it answers
// again. A row the log refuses for good is said and held up no other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/pass_record.h"
#include "jobs/job_store.h"
#include "jobs/spool.h"

namespace korbalind::jobs {

class LogWriter {
  public:
    // Told on the writer's thread when writing begins to fail and when it works again.
    using NoticeSink = std::function<void(const std::string& text)>;

    // How often a shared log is told that the run still lives (JobStore::KeepSeen).
    static constexpr std::chrono::seconds kSeenEvery{60};

    LogWriter(JobStore& log, NoticeSink notice);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // The pass's row as it is now; never waits for the log. A newer state of a pass
    // replaces one still waiting.
    void Write(const PassRecord& record);
    // A row of this port is waiting after a failed write: the port starts no new pass.
    [[nodiscard]] bool PortFailing(std::string_view port) const;
    // Rows wait after a failed write.
    [[nodiscard]] bool Failing() const;
    [[nodiscard]] std::size_t WaitingRows() const;
    [[nodiscard]] std::string lastError() const;
    // Rows kept only in the spool of a server's log that did not answer.
    [[nodiscard]] std::size_t SpooledRows() const;

    struct Final {
        std::vector<PassRecord> spooled;  // in the spool, taken in by the next opening
        std::vector<PassRecord> lost;     // neither in the log nor in the spool
        std::string error;                // why the log, and the spool, would not take them
        [[nodiscard]] bool allRecorded() const { return spooled.empty() && lost.empty(); }
    };
    // Writes what waits, once more, and spools the rest. Call after the last Write.
    Final Finish();

  private:
    struct Waiting {
        std::string key;
        PassRecord record;
        std::uint64_t version = 0;
    };
    void Run();
    // On the writer's thread, without the lock: the row into the log, or for a log that
    // spools at once, into the spool while rows wait there or the log cannot take it.
    // Written when the row is off the writer's hands.
    PutResult Take(const PassRecord& record);
    // One try at sending the spool; on the writer's thread, without the lock.
    Spool::Sent SendSpool();
    void AfterSend(Spool::Sent sent);
    // The end of a server's run: the spool tried once more, and what it holds checked.
    void FinishSpool(Final& final);
    void Written(const Waiting& attempt);
    void Failed(const Waiting& attempt, const std::string& error);
    // Says when rows begin to wait in the spool and when the spool is empty again.
    void NoteSpool();
    // Says that the log refused the row for good, and keeps it for the end.
    void NoteRefused(RefusedRow row);

    JobStore& log_;
    NoticeSink notice_;
    const bool spoolsAtOnce_;
    // The writer's thread's alone (and Finish's once it has ended).
    Spool spool_;
    std::string spoolReason_;  // why rows wait in the spool
    std::chrono::steady_clock::time_point spoolSentAt_{};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Waiting> waiting_;
    std::uint64_t nextVersion_ = 1;
    bool failing_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
    std::string lastError_;
    std::size_t spooled_ = 0;
    std::vector<RefusedRow> refused_;
    bool finishing_ = false;
    std::chrono::steady_clock::time_point seenAt_ = std::chrono::steady_clock::now() + kSeenEvery;
    std::thread thread_;
};

}  // namespace korbalind::jobs
