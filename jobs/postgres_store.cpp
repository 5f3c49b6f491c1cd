#include "jobs/postgres_store.h"

#include <cstdlib>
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
    return store;
}

bool PostgresStore::SendRun(const RunIdentity& run) {
    const PgResult noted = server_.Query(
        "SELECT korbalind_note_run($1, $2, $3, $4, $5)",
        {run.runId, run.host, std::to_string(run.processId), run.startTime, run.machineId});
    if (!noted || PQntuples(noted.get()) != 1) {
        if (NameRefused()) {
            foreignStation_ = ForeignStation("the run");
        }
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
    if (!server_.Connected()) {
        return;  // the next row the server takes notes the runs again
    }
    SendUnsentRuns();
    if (lastRun_) {
        (void)SendRun(*lastRun_);
    }
}

void PostgresStore::SendUnsentRuns() {
    // A note the server refused for its host (another login's, or one that reads as
    // another) is not sent again: its rows are
    // refused and said one by one.
    while (!unsentRuns_.empty() && (SendRun(unsentRuns_.back()) || NameRefused())) {
        unsentRuns_.pop_back();
    }
}

Status PostgresStore::RecordRun(const RunIdentity& run) {
    const std::lock_guard lock(mutex_);
    if (!lastRun_) {
        CloseGoneRuns(run.machineId);  // this station's earlier runs that ended mid-pass
    }
    lastRun_ = run;
    foreignStation_.clear();
    if (SendRun(run)) {
        proven_ = true;
        return Ok();
    }
    if (!foreignStation_.empty()) {
        // Sent again it would be refused again: no row of this run would be taken.
        return Error{foreignStation_};
    }
    if (!proven_) {
        return Error{"cannot write to the job log " + shown_ + ": " + server_.Message()};
    }
    // A later run of the same program (the window's next Start) goes on while the server
    // is away: its rows wait in the spool, its note until the server answers.
    unsentRuns_.push_back(run);
    return Ok();
}

bool PostgresStore::NameRefused() const {
    return server_.RefusedWith(kForeignStationState) || server_.RefusedWith(kHiddenCharacterState);
}

std::string PostgresStore::ForeignStation(const std::string& what) const {
    return "job log " + shown_ + " refused " + what + ": " + server_.Reason();
}

std::string PostgresStore::NoAnswerReason(const std::string& why) const {
    if (server_.ServerFull()) {
        return "job log " + shown_ + " cannot store rows now (the server's disk or memory is " +
               "full; its administrator frees room): " + why;
    }
    return "job log " + shown_ + " does not answer: " + why;
}

PutResult PostgresStore::Put(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    if (!server_.Connected()) {
        // A server that did not answer is left alone for a while, except at the run's end.
        if (!ending_ && std::chrono::steady_clock::now() < retryAt_) {
            return PutResult::Unavailable(NoAnswerReason(server_.Message()));
        }
        if (!server_.Reconnect()) {
            retryAt_ = std::chrono::steady_clock::now() + kRetryPause;
            return PutResult::Unavailable(NoAnswerReason(server_.Message()));
        }
    }
    const PgParams params = PassParams(record);
    // One statement: the pass's row is written in a transaction of its own. The function
    // says whether a row changed, or the server held this state or a later one already.
    const PgResult written = server_.Query(PutPassCall(), params.values, params.nulls);
    if (!written) {
        const std::string why = server_.Message();
        if (NameRefused()) {
            return PutResult::Refused(ForeignStation("the row"));
        }
        if (server_.RowRefused()) {
            return PutResult::Refused("job log " + shown_ + " refused the row: " + why);
        }
        retryAt_ = std::chrono::steady_clock::now() + kRetryPause;
        return PutResult::Unavailable(NoAnswerReason(why));
    }
    if (PQntuples(written.get()) == 1 && std::atoi(PQgetvalue(written.get(), 0, 0)) >= 0) {
        SendUnsentRuns();
        return PutResult::Written();
    }
    // Sent again it would be discarded again.
    return PutResult::Refused(
        "job log " + shown_ +
        " refused the row: the server took no row for the pass (a trigger or rule on its "
        "passes table discards it, or the pass is another login's); ask the line's "
        "administrator");
}

void PostgresStore::EndBy(std::chrono::steady_clock::time_point by) {
    server_.EndBy(by);
    const std::lock_guard lock(mutex_);
    ending_ = true;
}

}  // namespace korbalind::jobs
