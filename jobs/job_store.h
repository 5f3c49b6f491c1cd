// Where a run's pass rows are kept: an SQLite file on this computer or a database server
// shared by a line. The log writer's thread is the only caller of the writing members.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

class JobStore {
  public:
    JobStore() = default;
    virtual ~JobStore() = default;
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;

    // Notes the run: the write that proves, before anything is sent, that rows can be kept.
    virtual Status RecordRun(const RunIdentity& run) = 0;
    // Writes the pass as it is now; writing the same record again changes nothing.
    virtual Status Put(const PassRecord& record) = 0;
    // A write that waits for someone else gives up at once while this is set.
    virtual void CutWaitsShort(bool cut) = 0;
    // Keeps rows the store would not take on this computer, for a later opening.
    virtual Status Spool(const std::vector<PassRecord>& rows) = 0;

    // The log as messages name it (a server's password left out).
    [[nodiscard]] virtual std::string location() const = 0;
    [[nodiscard]] virtual std::string spoolPath() const = 0;
    // Rows taken from the spool when the log was opened.
    [[nodiscard]] virtual std::size_t imported() const = 0;
    // Why the spool could not be taken in when the log was opened; empty when it was.
    [[nodiscard]] virtual const std::string& spoolError() const = 0;

    // A server that does not answer never holds a row up: Put keeps the row in the spool
    // and reports success, and Resend sends the spool when the server is back.
    [[nodiscard]] virtual std::size_t SpooledCount() const { return 0; }
    [[nodiscard]] virtual std::vector<PassRecord> SpooledRows() { return {}; }
    // Why rows wait in the spool; empty when none do.
    [[nodiscard]] virtual std::string spoolReason() const { return {}; }
    // One try at sending the spool's rows, oldest first.
    virtual void Resend() {}
    // Of rows said to wait in the spool, those a later opening would not find there (its
    // file deleted or replaced meanwhile, and not to be made again).
    [[nodiscard]] virtual std::vector<PassRecord> MissingFromSpool(
        const std::vector<PassRecord>& /*rows*/) {
        return {};
    }
    // The spool is there but cannot be read: no run can take it in until it is moved aside.
    [[nodiscard]] virtual bool spoolUnreadable() const { return false; }
    // Rows refused for good since the last call: they are neither in the log nor spooled.
    [[nodiscard]] virtual std::vector<RefusedRow> TakeRefused() { return {}; }
    // A descriptor that polls readable once the run is asked to stop: a server's waits
    // then end at once, and what it did not take waits in the spool.
    virtual void WatchStop(std::intptr_t /*descriptor*/) {}
    // Tells a shared log that the runs still live; the writer calls it now and then.
    virtual void KeepSeen() {}
    // Something the user should know about the log, said once (two stations of one name).
    [[nodiscard]] virtual std::string notice() const { return {}; }
    // Every wait for a server ends by then: the run's end waits for it only so long.
    virtual void EndBy(std::chrono::steady_clock::time_point /*by*/) {}
};

// What a log says at opening when its passes table has triggers of its own (names, comma
// separated): a row one drops is a failed write, but the line should know it is there.
std::string TriggerNotice(const std::string& shown, const std::string& names);

// Opens the log at location (a file path, or a postgresql:// connection string) for
// writing, creating or upgrading its tables.
Result<std::unique_ptr<JobStore>> OpenJobStore(const std::string& location);

}  // namespace korbalind::jobs
