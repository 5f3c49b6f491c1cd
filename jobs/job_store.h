// Where a run's pass rows are kept: an SQLite file on this computer or a database server
// shared by a line. The log writer's thread is the only caller of the writing members.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pass_record.h"
#include "core/result.h"

namespace korbalind::jobs {

// A row the log refused for good (its values, not a failure to reach it), and why.
struct RefusedRow {
    PassRecord record;
    std::string why;
};

// One run of the program that writes passes.
struct RunIdentity {
    std::string runId;
    std::string host;
    std::int64_t processId = 0;
    std::string startTime;
    std::string machineId;
};

// What a store did with one row.
class [[nodiscard]] PutResult {
  public:
    enum class Kind {
        Written,      // the log holds the row
        Refused,      // for good: its values; sent again it would be refused again
        Unavailable,  // the log cannot take rows now (a lock, a full disk, no answer)
    };
    static PutResult Written() { return PutResult(Kind::Written, {}); }
    static PutResult Refused(std::string why) { return PutResult(Kind::Refused, std::move(why)); }
    static PutResult Unavailable(std::string why) {
        return PutResult(Kind::Unavailable, std::move(why));
    }
    [[nodiscard]] Kind kind() const { return kind_; }
    explicit operator bool() const { return kind_ == Kind::Written; }
    // Why the row is not in the log; empty when it is.
    [[nodiscard]] const std::string& error() const { return why_; }

  private:
    PutResult(Kind kind, std::string why) : kind_(kind), why_(std::move(why)) {}
    Kind kind_;
    std::string why_;
};

// What the opening did with rows an earlier run left in the spool.
struct SpoolIntake {
    std::size_t imported = 0;  // rows taken from the spool
    std::string error;         // why the spool was not taken in; empty when it was
    // The spool is there but cannot be read: no run can take it in until it is moved aside.
    bool unreadable = false;
    std::vector<RefusedRow> refused;  // its rows the log refused for good
};

// A log as the writer sees it. Keeping rows the log does not take, and trying them
// again, is the writer's (LogWriter): a store only writes, or says why it did not.
class JobStore {
  public:
    JobStore() = default;
    virtual ~JobStore() = default;
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;

    // Notes the run: the write that proves, before anything is sent, that rows can be kept.
    virtual Status RecordRun(const RunIdentity& run) = 0;
    // The log answered the last RecordRun, and refused this station's name for good (a
    // server's host another login wrote first): its error says what to do, and neither the
    // log's place nor its reachability is in question.
    [[nodiscard]] virtual bool RunRefused() const { return false; }
    // Writes the pass as it is now; writing the same record again changes nothing.
    virtual PutResult Put(const PassRecord& record) = 0;
    // Every wait for the log (another process's lock, a server's answer) ends by then:
    // the run's end waits for it only so long.
    virtual void EndBy(std::chrono::steady_clock::time_point by) = 0;
    // A log shared by a line: a row it cannot take now goes to the spool at once and the
    // ports go on. A file's rows wait, its ports start no new pass, and what still waits
    // at the run's end goes to the spool, which the next opening takes in.
    [[nodiscard]] virtual bool SpoolsAtOnce() const = 0;

    // The log as messages name it (a server's password left out).
    [[nodiscard]] virtual std::string location() const = 0;
    // Where rows the log did not take wait; the same place for every run.
    [[nodiscard]] virtual std::string spoolPath() const = 0;
    // Something the user should know about the log, said once (two stations of one name,
    // a trigger on its passes table).
    [[nodiscard]] virtual std::string notice() const = 0;

    // A descriptor that polls readable once the run is asked to stop: a server's waits
    // then end at once, and what it did not take waits in the spool.
    virtual void WatchStop(std::intptr_t /*descriptor*/) {}
    // Tells a shared log that the run still lives; the writer calls it now and then.
    virtual void KeepSeen() {}

    // Rows taken from the spool when the log was opened.
    [[nodiscard]] std::size_t imported() const { return intake_.imported; }
    // Why the spool could not be taken in when the log was opened; empty when it was.
    [[nodiscard]] const std::string& spoolError() const { return intake_.error; }
    [[nodiscard]] bool spoolUnreadable() const { return intake_.unreadable; }
    // The spool's rows the log refused at opening; the writer says them.
    [[nodiscard]] std::vector<RefusedRow> TakeRefusedAtOpening() {
        return std::exchange(intake_.refused, {});
    }
    void SetIntake(SpoolIntake intake) { intake_ = std::move(intake); }

  private:
    SpoolIntake intake_;
};

// What a log says at opening when its passes table has triggers of its own (names, comma
// separated): a row one drops is a failed write, but the line should know it is there.
std::string TriggerNotice(const std::string& shown, const std::string& names);

// Opens the log at location (a file path, or a postgresql:// connection string) for
// writing, creating or upgrading its tables.
Result<std::unique_ptr<JobStore>> OpenJobStore(const std::string& location);

}  // namespace korbalind::jobs
