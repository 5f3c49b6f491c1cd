#include "jobs/postgres_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/process_facts.h"
#include "jobs/job_location.h"
#include "jobs/postgres_schema.h"
#include "jobs/postgres_setup.h"

namespace korbalind::jobs {
namespace {

// How long a server that did not answer is left alone before it is tried again.
constexpr auto kRetryPause = std::chrono::seconds(1);
// How long a write waits for the server's answer before the row goes to the spool: a
// server that stalls (a stopped backend, a table locked by someone) holds nothing up.
constexpr std::chrono::milliseconds kWriteLimit{3000};

}  // namespace

PostgresStore::PostgresStore(const std::string& location)
    : server_(location), shown_(ShownLocation(location)), spoolPath_(ServerSpoolPath(location)) {}

Result<std::unique_ptr<PostgresStore>> PostgresStore::Open(const std::string& location) {
    std::unique_ptr<PostgresStore> store(new PostgresStore(location));
    // A wrong password or database is told now, before anything is sent.
    if (!store->server_.Connected()) {
        return Error{"cannot connect to the job log " + store->shown_ + ": " +
                     store->server_.Message()};
    }
    if (auto prepared = CheckTables(store->server_); !prepared) {
        return Error{"job log " + store->shown_ + ": " + prepared.error()};
    }
    if (const std::string triggers = PassesTriggers(store->server_); !triggers.empty()) {
        store->notice_ = TriggerNotice(store->shown_, triggers);
    }
    store->server_.SetLimit(kWriteLimit);
    std::error_code missing;
    if (std::filesystem::exists(store->spoolPath_, missing)) {
        if (auto opened = store->OpenSpool(); !opened) {
            store->spoolUnreadable_ = true;
            store->spoolError_ = "the spool " + store->spoolPath_ + " cannot be read (" +
                                 opened.error() +
                                 "): no run can take it in; move it aside (it may hold passes "
                                 "that are not on the server) so that a new one can be made";
        } else {
            const std::size_t waiting = store->spooled_.size();
            if (store->SendSpool()) {
                store->imported_ = waiting;
            } else {
                store->spoolError_ = store->reason_;
            }
        }
    }
    return store;
}

Status PostgresStore::OpenSpool() {
    if (spool_) {
        return Ok();
    }
    auto opened = JobLog::Open(spoolPath_);
    if (!opened) {
        return Error{opened.error()};
    }
    auto rows = opened.value()->List("");
    if (!rows) {
        return Error{rows.error()};
    }
    for (const auto& row : rows.value()) {
        spooled_.insert(PassId(row.record));
    }
    spool_ = std::move(opened.value());
    struct stat file {};
    if (::stat(spoolPath_.c_str(), &file) == 0) {
        spoolDevice_ = file.st_dev;
        spoolInode_ = file.st_ino;
    }
    return Ok();
}

bool PostgresStore::SpoolStillThere() const {
    struct stat file {};
    return ::stat(spoolPath_.c_str(), &file) == 0 && file.st_dev == spoolDevice_ &&
           file.st_ino == spoolInode_;
}

std::vector<PassRecord> PostgresStore::MissingFromSpool(const std::vector<PassRecord>& rows) {
    const std::lock_guard lock(mutex_);
    if (spool_ && !SpoolStillThere()) {
        // Its file went away under the run: what the run still holds is written anew.
        auto held = spool_->List("");
        spool_.reset();
        if (held && OpenSpool()) {
            for (const auto& row : held.value()) {
                (void)spool_->Put(row.record);
            }
        }
    }
    std::set<std::string> there;
    if (spool_ && SpoolStillThere()) {
        if (auto listed = spool_->List(""); listed) {
            for (const auto& row : listed.value()) {
                there.insert(PassId(row.record));
            }
        }
    }
    std::vector<PassRecord> missing;
    for (const auto& row : rows) {
        if (!there.contains(PassId(row))) {
            missing.push_back(row);
        }
    }
    return missing;
}

bool PostgresStore::SendRun(const RunIdentity& run) {
    const PgResult noted = server_.Query(
        "SELECT korbalind_note_run($1, $2, $3, $4, $5)",
        {run.runId, run.host, std::to_string(run.processId), run.startTime, run.machineId});
    if (!noted || PQntuples(noted.get()) != 1) {
        return false;
    }
    const int answer = std::atoi(PQgetvalue(noted.get(), 0, 0));
    if (answer == 2 && !namesakeSaid_) {
        namesakeSaid_ = true;
        notice_ += std::string(notice_.empty() ? "" : "; ") +
                   "another computer writes to the job log " + shown_ + " as host " + run.host +
                   "; its passes are told apart by their machine id, but give each station a "
                   "host name of its own";
    }
    return answer >= 1;
}

void PostgresStore::CloseGoneRuns(const std::string& machineId) {
    if (machineId.empty()) {
        return;
    }
    const PgResult open =
        server_.Query("SELECT run_id, pid FROM korbalind_open_runs($1)", {machineId});
    for (int row = 0; open && row < PQntuples(open.get()); ++row) {
        // The same computer: its process table says whether the run still lives.
        if (!ProcessRunning(std::strtoll(PQgetvalue(open.get(), row, 1), nullptr, 10))) {
            (void)server_.Run("SELECT korbalind_abandon_run($1)", {PQgetvalue(open.get(), row, 0)});
        }
    }
}

void PostgresStore::KeepSeen() {
    const std::lock_guard lock(mutex_);
    if (!server_.Connected() || !spooled_.empty()) {
        return;  // the spool's turn notes the runs again when the server is back
    }
    if (lastRun_) {
        (void)SendRun(*lastRun_);
    }
}

Status PostgresStore::RecordRun(const RunIdentity& run) {
    const std::lock_guard lock(mutex_);
    if (!lastRun_) {
        CloseGoneRuns(run.machineId);  // this station's earlier runs that ended mid-pass
    }
    lastRun_ = run;
    if (SendRun(run)) {
        proven_ = true;
        return Ok();
    }
    if (!proven_) {
        return Error{"cannot write to the job log " + shown_ + ": " + server_.Message()};
    }
    // A later run of the same program (the window's next Start) goes on while the server
    // is away: its rows wait in the spool, its note until the server answers.
    unsentRuns_.push_back(run);
    return Ok();
}

std::string PostgresStore::NoAnswerReason(const std::string& why) const {
    if (server_.ServerFull()) {
        return "job log " + shown_ + " cannot store rows now (the server's disk or memory is " +
               "full; its administrator frees room): " + why;
    }
    return "job log " + shown_ + " does not answer: " + why;
}

PostgresStore::Sent PostgresStore::Send(const PassRecord& record, std::string& why) {
    if (!server_.Connected()) {
        if (std::chrono::steady_clock::now() < retryAt_) {
            why = server_.Message();
            return Sent::NoAnswer;
        }
        if (!server_.Reconnect()) {
            retryAt_ = std::chrono::steady_clock::now() + kRetryPause;
            why = server_.Message();
            return Sent::NoAnswer;
        }
    }
    const PgParams params = PassParams(record);
    // One statement: the pass's row is written in a transaction of its own. The function
    // says whether a row changed, or the server held this state or a later one already.
    const PgResult written = server_.Query(PutPassCall(), params.values, params.nulls);
    if (!written) {
        why = server_.Message();
        if (server_.RowRefused()) {
            return Sent::Refused;
        }
        retryAt_ = std::chrono::steady_clock::now() + kRetryPause;
        return Sent::NoAnswer;
    }
    if (PQntuples(written.get()) == 1 && std::atoi(PQgetvalue(written.get(), 0, 0)) >= 0) {
        return Sent::Yes;
    }
    // Sent again it would be discarded again.
    why =
        "the server took no row for the pass (a trigger or rule on its passes table "
        "discards it, or the pass is another login's); ask the line's administrator";
    return Sent::Refused;
}

Status PostgresStore::KeepInSpool(const PassRecord& record) {
    if (auto opened = OpenSpool(); !opened) {
        return opened;
    }
    if (auto kept = spool_->Put(record); !kept) {
        return kept;
    }
    spooled_.insert(PassId(record));
    return Ok();
}

Status PostgresStore::Put(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    // Behind rows that wait, a row waits too: the server gets every pass's rows in order.
    if (spooled_.empty()) {
        std::string why;
        switch (Send(record, why)) {
            case Sent::Yes:
                return Ok();
            case Sent::Refused:
                refused_.push_back({record, "job log " + shown_ + " refused the row: " + why});
                return Ok();
            case Sent::NoAnswer:
                reason_ = NoAnswerReason(why);
                break;
        }
    }
    if (auto kept = KeepInSpool(record); !kept) {
        return Error{reason_ + "; the spool " + spoolPath_ +
                     " does not take the row either: " + kept.error()};
    }
    if (std::chrono::steady_clock::now() >= retryAt_) {
        (void)SendSpool();
    }
    return Ok();
}

bool PostgresStore::SendSpool() {
    auto rows = spool_->List("");
    if (!rows) {
        reason_ = "cannot read the spool " + spoolPath_ + ": " + rows.error();
        return false;
    }
    // The spool lists by start time, its first-written row first among equals.
    for (const auto& row : rows.value()) {
        std::string why;
        const Sent sent = Send(row.record, why);
        if (sent == Sent::NoAnswer) {
            reason_ = NoAnswerReason(why);
            return false;
        }
        if (sent == Sent::Refused) {
            // Sent again it would be refused again, and hold up every row behind it.
            refused_.push_back({row.record, "job log " + shown_ + " refused the row: " + why});
        }
        // A row that finished in the spool after it was read stays for the next turn.
        if (auto forgotten = spool_->Forget(row.record); !forgotten) {
            reason_ = forgotten.error();
            return false;
        }
        spooled_.erase(PassId(row.record));
    }
    spooled_.clear();
    if (auto left = spool_->List(""); left) {
        for (const auto& row : left.value()) {
            spooled_.insert(PassId(row.record));
        }
    }
    if (spooled_.empty()) {
        reason_.clear();
        while (!unsentRuns_.empty() && SendRun(unsentRuns_.back())) {
            unsentRuns_.pop_back();
        }
    }
    return spooled_.empty();
}

void PostgresStore::Resend() {
    const std::lock_guard lock(mutex_);
    if (spooled_.empty() || !spool_) {
        return;
    }
    // The writer calls this after its own pause, and once more at the run's end.
    if (ending_) {
        retryAt_ = {};
    } else if (std::chrono::steady_clock::now() < retryAt_) {
        return;
    }
    (void)SendSpool();
}

void PostgresStore::EndBy(std::chrono::steady_clock::time_point by) {
    server_.EndBy(by);
    const std::lock_guard lock(mutex_);
    ending_ = true;
}

std::vector<RefusedRow> PostgresStore::TakeRefused() {
    const std::lock_guard lock(mutex_);
    return std::exchange(refused_, {});
}

std::vector<PassRecord> PostgresStore::SpooledRows() {
    const std::lock_guard lock(mutex_);
    std::vector<PassRecord> records;
    if (!spool_) {
        return records;
    }
    if (auto rows = spool_->List(""); rows) {
        for (auto& row : rows.value()) {
            records.push_back(std::move(row.record));
        }
    }
    return records;
}

Status PostgresStore::Spool(const std::vector<PassRecord>& rows) {
    const std::lock_guard lock(mutex_);
    for (const auto& row : rows) {
        if (auto kept = KeepInSpool(row); !kept) {
            return kept;
        }
    }
    return Ok();
}

}  // namespace korbalind::jobs
