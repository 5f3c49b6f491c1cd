// The SQLite back end whole (opening, upgrade, writes, spool intake): long because its
// statements and their error paths are one unit that a split would only scatter.
#include "jobs/job_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/fs_path.h"
#include "core/process_facts.h"
#include "core/user_folders.h"
#include "jobs/pass_columns.h"
#include "jobs/sqlite_statement.h"

namespace korbalind::jobs {
namespace {

// How long a writer waits for another process that holds the database.
constexpr int kBusyTimeoutMs = 5000;
// How often a writer looks again whether the other process let go.
constexpr int kBusyRetryMs = 10;

// Files without a layout version (0) are the first layout, which lacked the pass's
// identity and outcome; the second added those, the third the verification and the
// machine id. Older files are upgraded in place when a run opens them for writing and
// stay readable as they are.
std::string SchemaSql() {
    // Both tables and the index are made only if absent, so a table of an older layout passes
    // through unchanged and gets its missing columns from Upgrade. The unique index on run_id is
    // left to Upgrade too, because an old table has no such column yet and creating the index here
    // would fail.
    std::string columns = "id INTEGER PRIMARY KEY";
    for (const auto& column : PassColumns()) {
        columns.append(",\n    ").append(column.name).append(" ").append(column.sqliteType);
    }
    return "CREATE TABLE IF NOT EXISTS passes (\n    " + columns +
           "\n);\n"
           "CREATE INDEX IF NOT EXISTS passes_by_start ON passes (start_time);\n"
           "CREATE TABLE IF NOT EXISTS runs (\n"
           "    run_id TEXT PRIMARY KEY,\n"
           "    host TEXT NOT NULL,\n"
           "    pid INTEGER NOT NULL,\n"
           "    start_time TEXT NOT NULL\n"
           ");\n";
}

// A pass is one row however often it is written: by its run, its port and its start.
constexpr const char* kPassKeyIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS passes_by_run ON passes (run_id, port, start_time) "
    "WHERE run_id <> ''";

// Binds one value by its type; parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy
// the text, so the value need not outlive the call.
void Bind(sqlite3_stmt* s, int i, const ColumnValue& value) {
    switch (value.type) {
        case ColumnValue::Type::Null:
            sqlite3_bind_null(s, i);
            break;
        case ColumnValue::Type::Integer:
            sqlite3_bind_int64(s, i, value.integer);
            break;
        case ColumnValue::Type::Real:
            sqlite3_bind_double(s, i, value.real);
            break;
        case ColumnValue::Type::Text:
            sqlite3_bind_text(s, i, value.text.c_str(), static_cast<int>(value.text.size()),
                              SQLITE_TRANSIENT);
            break;
    }
}

// The caller's column type decides how the value is read, not what the row holds. SQLite turns a
// NULL into 0 for the number types, and here it becomes an empty string for text.
ColumnValue Read(sqlite3_stmt* s, int i, ColumnValue::Type type) {
    ColumnValue value;
    value.type = type;
    switch (type) {
        case ColumnValue::Type::Integer:
            value.integer = sqlite3_column_int64(s, i);
            break;
        case ColumnValue::Type::Real:
            value.real = sqlite3_column_double(s, i);
            break;
        default: {
            const auto* text = sqlite3_column_text(s, i);
            value.text = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            break;
        }
    }
    return value;
}

// Parameters are filled in the order of PassColumns, so the SQL of the statement must name its
// placeholders in that same order.
void BindRecord(sqlite3_stmt* statement, const PassRecord& record) {
    int index = 1;
    for (const auto& column : PassColumns()) {
        Bind(statement, index++, column.get(record));
    }
}

// The columns of a file of any layout: a column the file lacks reads as its old rows
// hold it.
std::string PresentColumns(const std::vector<std::string>& present) {
    // Every column keeps its place in the list whether the file has it or not, so readers can go
    // by position. The firstLayoutValue goes into the SQL as it stands and therefore has to be a
    // valid SQL expression.
    std::string names;
    for (const auto& column : PassColumns()) {
        const bool there = std::find(present.begin(), present.end(), column.name) != present.end();
        names.append(names.empty() ? "" : ",")
            .append(there ? column.name : column.firstLayoutValue);
    }
    return names;
}

// The id comes first, at result column 0, and the pass columns follow from 1; List counts on this.
// Rows with the same start time are ordered by id, so their order is stable.
std::string SelectSql(const std::vector<std::string>& present) {
    return "SELECT id," + PresentColumns(present) +
           " FROM passes WHERE start_time >= ? ORDER BY start_time, id";
}

// The message belongs to the latest call on the connection, so build the error before running
// anything else on it, a ROLLBACK included.
Error DatabaseError(sqlite3* db, const std::string& what) {
    return Error{what + ": " + sqlite3_errmsg(db)};
}

// Result column 1 of table_info is the column's name. A table that does not exist yields no rows
// and so an empty list, which ImportSpool takes to mean that the spool holds nothing.
std::vector<std::string> TableColumns(sqlite3* db, const char* schema = "main") {
    const Statement info(db, std::string("PRAGMA ") + schema + ".table_info(passes)");
    std::vector<std::string> names;
    while (info.get() != nullptr && sqlite3_step(info.get()) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(info.get(), 1);
        names.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    return names;
}

// A version that cannot be read counts as 0, so Upgrade goes on and meets the underlying error in
// its own statements.
int SchemaVersion(sqlite3* db) {
    const Statement version(db, "PRAGMA user_version");
    return version.get() != nullptr && sqlite3_step(version.get()) == SQLITE_ROW
               ? sqlite3_column_int(version.get(), 0)
               : 0;
}

// The SQL may hold several statements; they run in order and stop at the first that fails. Those
// before it stay in effect unless the caller rolls back.
Status Exec(sqlite3* db, const std::string& sql, const std::string& what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return DatabaseError(db, what);
    }
    return Ok();
}

// A spooled pass is in the log when the log holds it in the same or a later state.
constexpr const char* kTakenIn =
    "s.run_id = '' OR EXISTS (SELECT 1 FROM main.passes m WHERE m.run_id = s.run_id AND "
    "m.port = s.port AND m.start_time = s.start_time AND m.finished >= s.finished)";

// How many spooled passes the log did not take (a trigger discarded them).
Result<std::int64_t> LeftInSpool(sqlite3* db, const std::string& what) {
    // Counts whatever the spool holds at this moment, so it gives the untaken passes only after
    // the DELETE in ImportSpool has run, with the spool still attached.
    const Statement left(db, "SELECT count(*) FROM spool.passes");
    if (left.get() == nullptr || sqlite3_step(left.get()) != SQLITE_ROW) {
        return DatabaseError(db, what);
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(left.get(), 0));
}

// The names of the triggers on the passes table, comma separated.
std::string PassesTriggers(sqlite3* db) {
    // With no triggers group_concat gives NULL, which coalesce turns into an empty string; Open
    // reads that as nothing to report.
    const Statement found(db,
                          "SELECT coalesce(group_concat(name, ', '), '') FROM (SELECT name FROM "
                          "sqlite_master WHERE type = 'trigger' AND tbl_name = 'passes' ORDER BY "
                          "name)");
    if (found.get() == nullptr || sqlite3_step(found.get()) != SQLITE_ROW) {
        return {};
    }
    const auto* names = sqlite3_column_text(found.get(), 0);
    return names != nullptr ? reinterpret_cast<const char*>(names) : "";
}

}  // namespace

std::string SpoolPath(const std::string& logPath) {
    return logPath + ".spool";
}

// Changes only the record in memory, not the row in the database. A record without a machine id is
// judged by its host name alone, and one without a host name is left as it is.
void MarkAbandoned(PassRecord& record) {
    // Another computer of the same host name (a cloned disk) has processes of its own.
    const bool here = !record.host.empty() && record.host == HostName() &&
                      (record.machineId.empty() || record.machineId == MachineId());
    if (record.outcome == PassOutcome::Running && here && !ProcessRunning(record.processId)) {
        record.outcome = PassOutcome::Abandoned;
    }
}

// Opens the file for writing and brings it to the current layout; both Open and ImportSpool come
// through here. The steps depend on their order: the busy handler must be in place before the
// first statement that can meet another process's lock, and the tables must exist before Upgrade
// looks at their columns.
Result<std::unique_ptr<JobLog>> JobLog::OpenDatabase(const std::string& path) {
    const std::filesystem::path folder = FsPath(path).parent_path();
    std::error_code error;
    if (!folder.empty()) {
        // A failure here is not reported on its own: without the folder the open below fails and
        // says so.
        std::filesystem::create_directories(folder, error);
    }
    // SQLite says "unable to open database file" or "disk I/O error" for a folder.
    if (std::error_code ignored; std::filesystem::is_directory(FsPath(path), ignored)) {
        return Error{"the job log " + path + " is a folder; name a file with --jobs FILE"};
    }
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    // The log takes over the handle before the result is checked, because SQLite usually hands one
    // out even when opening fails and it still has to be closed. It also keeps the handle alive
    // while the error text is read from it.
    std::unique_ptr<JobLog> log(new JobLog(db, path));
    if (opened != SQLITE_OK) {
        return DatabaseError(db, "cannot open the job log " + path);
    }
    // SQLite falls back to reading a file it may not write; a log must take rows.
    if (sqlite3_db_readonly(db, "main") == 1) {
        return Error{"cannot write the job log " + path +
                     ": the file is read-only (its permissions or an immutable flag)"};
    }
    // The handler keeps a plain pointer to the log. That holds because the object lives on the
    // heap and stays at its address when the unique_ptr is moved to the caller.
    sqlite3_busy_handler(db, &JobLog::WaitWhileBusy, log.get());
    if (auto made = Exec(db, SchemaSql(), "cannot prepare the job log " + path); !made) {
        return Error{made.error()};
    }
    if (auto upgraded = log->Upgrade(); !upgraded) {
        return Error{upgraded.error()};
    }
    return log;
}

// ImportSpool works on a connection of its own, which is closed again before the log is opened
// here. Its failure does not fail the opening but is kept in the intake for the caller. Abandoned
// rows are marked after the import, so passes that came from the spool are covered as well.
Result<std::unique_ptr<JobLog>> JobLog::Open(const std::string& path) {
    // What an earlier run could not write comes first. A spool that cannot be taken in
    // now stays where it is for a later opening; the log itself still takes rows.
    auto imported = ImportSpool(path);
    auto opened = OpenDatabase(path);
    if (!opened) {
        return opened;
    }
    JobLog& log = *opened.value();
    // Write-ahead logging lets a reader list the jobs while stations write.
    sqlite3_exec(log.db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    SpoolIntake intake;
    if (imported) {
        intake.imported = imported.value();
    } else {
        intake.error = imported.error();
    }
    log.SetIntake(std::move(intake));
    log.MarkAbandonedRows();
    if (const std::string triggers = PassesTriggers(log.db_); !triggers.empty()) {
        log.notice_ = TriggerNotice(path, triggers);
    }
    return opened;
}

// Adds what the file lacks, in one transaction. A new file also has version 0, but SchemaSql has
// already given it every column, so only the index and the version number are added. A file of a
// newer layout is left alone.
Status JobLog::Upgrade() {
    if (SchemaVersion(db_) >= kSqliteLayout) {
        return Ok();
    }
    const std::string what = "cannot upgrade the job log " + path_;
    if (auto begun = Exec(db_, "BEGIN IMMEDIATE", what); !begun) {
        return begun;
    }
    // The columns are read only once the write lock is held. If another process upgraded the file
    // since the version check, they are found here and not added twice, and the index and version
    // statements can be repeated without harm.
    const std::vector<std::string> present = TableColumns(db_);
    std::string sql;
    for (const auto& column : PassColumns()) {
        if (std::find(present.begin(), present.end(), column.name) != present.end()) {
            continue;
        }
        sql.append("ALTER TABLE passes ADD COLUMN ")
            .append(column.name)
            .append(" ")
            .append(column.sqliteType)
            .append(";");
        // Old rows get the declared default, or NULL, in an added column. The outcome is instead
        // set by the expression that PresentColumns uses for a file not yet upgraded, so an old
        // row reads the same before and after.
        if (column.name == "outcome") {
            sql.append("UPDATE passes SET outcome = ").append(column.firstLayoutValue).append(";");
        }
    }
    // The index names run_id, so it can only follow the loop that adds that column. The version is
    // part of the same transaction: a rollback takes it back together with the columns.
    sql += std::string(kPassKeyIndex) + ";";
    sql += "PRAGMA user_version = " + std::to_string(kSqliteLayout) + ";";
    if (auto changed = Exec(db_, sql, what); !changed) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return changed;
    }
    return Exec(db_, "COMMIT", what);
}

// Works in two passes, first collecting the process ids that are gone, then updating their rows.
// Three running rows of one dead process cost one check and one update. It takes no lock because
// Open calls it before anybody else has the log.
void JobLog::MarkAbandonedRows() {
    const std::string host = HostName();
    std::vector<std::int64_t> gone;
    {
        // The inner block ends the reading statement's scope before the first update runs.
        const Statement running(
            db_, "SELECT DISTINCT pid FROM passes WHERE outcome = 'running' AND host = ?");
        if (running.get() == nullptr) {
            return;
        }
        sqlite3_bind_text(running.get(), 1, host.c_str(), static_cast<int>(host.size()),
                          SQLITE_TRANSIENT);
        while (sqlite3_step(running.get()) == SQLITE_ROW) {
            const std::int64_t pid = sqlite3_column_int64(running.get(), 0);
            if (!ProcessRunning(pid)) {
                gone.push_back(pid);
            }
        }
    }
    for (const std::int64_t pid : gone) {
        // The outcome is tested again, so a row that was finished since the first query keeps its
        // result.
        const Statement mark(db_,
                             "UPDATE passes SET outcome = 'abandoned' WHERE outcome = 'running' "
                             "AND host = ? AND pid = ?");
        sqlite3_bind_text(mark.get(), 1, host.c_str(), static_cast<int>(host.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(mark.get(), 2, pid);
        (void)sqlite3_step(mark.get());  // a busy log is marked by a later opening
    }
}

// Moves the passes of the spool into the log and gives their number, 0 when there is no spool
// file. Inserting, deleting and counting the rest share one transaction, so an error on the way
// rolls back both the log and the spool. Passes left behind by a trigger make the result an error,
// although the others were moved.
Result<std::size_t> JobLog::ImportSpool(const std::string& logPath) {
    const std::string spool = SpoolPath(logPath);
    std::error_code error;
    if (!std::filesystem::exists(FsPath(spool), error)) {
        return std::size_t{0};
    }
    auto opened = OpenDatabase(logPath);
    if (!opened) {
        return Error{opened.error()};
    }
    sqlite3* db = opened.value()->db_;
    const std::string what = "cannot take the spool " + spool + " into the job log";
    // The path is bound as a parameter, so quotes in a file name need no escaping.
    const Statement attach(db, "ATTACH DATABASE ? AS spool");
    sqlite3_bind_text(attach.get(), 1, spool.c_str(), -1, SQLITE_TRANSIENT);
    if (attach.get() == nullptr || sqlite3_step(attach.get()) != SQLITE_DONE) {
        return DatabaseError(db, what);
    }
    std::size_t moved = 0;
    const std::string names = PassColumnNames();
    // A spool whose first write never finished (a full disk) has no table: nothing waits.
    const std::vector<std::string> spoolColumns = TableColumns(db, "spool");
    const bool hasRows = !spoolColumns.empty();
    auto imported = hasRows ? Exec(db, "BEGIN IMMEDIATE", what) : Status(Ok());
    if (imported && hasRows) {
        const Statement count(db, "SELECT count(*) FROM spool.passes");
        if (count.get() != nullptr && sqlite3_step(count.get()) == SQLITE_ROW) {
            moved = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
        }
        // PresentColumns lets a spool of an older layout fill the columns it lacks, in the order
        // of the names listed for the insert. WHERE true looks idle but is needed: straight after
        // a FROM, SQLite would read the ON of an upsert clause as a join condition.
        imported =
            Exec(db,
                 "INSERT INTO main.passes (" + names + ") SELECT " + PresentColumns(spoolColumns) +
                     " FROM spool.passes WHERE true" + UpsertConflict(Dialect::Sqlite),
                 what);
        // What a trigger discarded stays in the spool; the rest is in the log now.
        if (imported) {
            // A pass without a run id has no key to look it up by, so it is deleted without a
            // check. One with a run id goes only if the log holds it with an equal or higher
            // finished value.
            imported =
                Exec(db, std::string("DELETE FROM spool.passes AS s WHERE ") + kTakenIn, what);
        }
        // The 0 merely fills the place after a failure; the branch that reads the count is reached
        // only when the import succeeded.
        const auto left = imported ? LeftInSpool(db, what) : Result<std::int64_t>(0);
        if (imported && !left) {
            imported = Error{left.error()};
        }
        if (imported) {
            imported = Exec(db, "COMMIT", what);
        }
        if (!imported) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        } else if (left.value() > 0) {
            // The COMMIT has already happened, so this error undoes nothing. With 5 passes spooled
            // and 2 discarded, 3 are in the log and 2 remain in the spool.
            moved -= static_cast<std::size_t>(left.value());
            imported = Error{what + ": the log took no row for " + std::to_string(left.value()) +
                             " of its passes (a trigger on its passes table discards them); "
                             "they stay in the spool"};
        }
    }
    // COMMIT or ROLLBACK has to come first, since SQLite does not detach a database that a
    // transaction is still using.
    sqlite3_exec(db, "DETACH DATABASE spool", nullptr, nullptr, nullptr);
    if (!imported) {
        return Error{imported.error()};
    }
    return moved;
}

// Writes all rows or none: the first one that is not taken rolls back those before it. A row whose
// later state the log already holds counts as written and does not stop the batch. The mutex is
// held throughout, hence PutLocked, as Put would take it a second time.
Status JobLog::PutAll(const std::vector<PassRecord>& rows) {
    const std::lock_guard lock(mutex_);
    if (auto begun = Exec(db_, "BEGIN IMMEDIATE", "cannot write " + path_); !begun) {
        return begun;
    }
    for (const PassRecord& row : rows) {
        if (auto written = PutLocked(row); !written) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return Error{written.error()};
        }
    }
    return Exec(db_, "COMMIT", "cannot write " + path_);
}

// SQLite calls this when it meets a lock, with the number of earlier calls for the same lock; 0
// gives up with a busy error and 1 tries again. At 10 ms a turn the 500th retry reaches the 5000
// ms limit. The deadline in endBy_ is read anew on each call, so moving it shortens a wait already
// under way, and one in the past allows no wait at all.
int JobLog::WaitWhileBusy(void* self, int attempts) {
    const auto* log = static_cast<const JobLog*>(self);
    const std::chrono::steady_clock::time_point endBy{
        std::chrono::steady_clock::duration(log->endBy_.load())};
    if (std::chrono::steady_clock::now() >= endBy || attempts * kBusyRetryMs >= kBusyTimeoutMs) {
        return 0;
    }
    sqlite3_sleep(kBusyRetryMs);
    return 1;
}

JobLog::~JobLog() {
    // Accepts a null handle, and if a statement is still open it puts off the actual close until
    // that one is finalized.
    sqlite3_close_v2(db_);
}

// The run id is the primary key, so recording the same run again replaces its row.
Status JobLog::RecordRun(const RunIdentity& run) {
    const std::lock_guard lock(mutex_);
    const Statement statement(
        db_, "INSERT OR REPLACE INTO runs (run_id, host, pid, start_time) VALUES (?,?,?,?)");
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    sqlite3_bind_text(statement.get(), 1, run.runId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, run.host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.get(), 3, run.processId);
    sqlite3_bind_text(statement.get(), 4, run.startTime.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    // A trigger that ignores the insert raises no error and the step still ends as done; only the
    // count of changed rows shows that nothing was stored.
    if (sqlite3_changes(db_) != 1) {
        return Error{"cannot write to the job log " + path_ +
                     ": it took no row for the run (a trigger on its runs table discards it)"};
    }
    return Ok();
}

// Success means that the statement ran without an error, not that a row was stored; PutLocked
// checks that by the number of changes. The caller must hold the mutex.
Status JobLog::Write(const std::string& sql, const PassRecord& record) {
    const Statement statement(db_, sql);
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    BindRecord(statement.get(), record);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    return Ok();
}

// Removes a pass only in the same or an earlier state than the record. An unfinished record (0)
// leaves a finished row (1) in place, while a finished record removes either. Finding no row to
// delete is a success.
Status JobLog::Forget(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    const Statement statement(
        db_,
        "DELETE FROM passes WHERE run_id = ? AND port = ? AND start_time = ? AND finished <= ?");
    sqlite3_bind_text(statement.get(), 1, record.runId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, record.port.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 3, record.startTime.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement.get(), 4, record.finished ? 1 : 0);
    // The null check may follow the binds, because SQLite answers a bind on a null statement with
    // an error code and does nothing else.
    if (statement.get() == nullptr || sqlite3_step(statement.get()) != SQLITE_DONE) {
        return DatabaseError(db_, "cannot write the spool " + path_);
    }
    return Ok();
}

// Takes the mutex for a single pass; code that already holds it calls PutLocked.
PutResult JobLog::Put(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    return PutLocked(record);
}

// The mutex must be held from the write to the last check, as the number of changes belongs to the
// connection's latest write and another thread's write would replace it.
PutResult JobLog::PutLocked(const PassRecord& record) {
    if (auto written = Write(UpsertSql(Dialect::Sqlite), record); !written) {
        // A lock held past the busy wait, a full disk, a file made read-only: later.
        return PutResult::Unavailable(written.error());
    }
    if (sqlite3_changes(db_) == 1) {
        return PutResult::Written();
    }
    // No row changed: right only when the log holds a later state of the pass already.
    const Statement held(
        db_, "SELECT finished FROM passes WHERE run_id = ? AND port = ? AND start_time = ?");
    sqlite3_bind_text(held.get(), 1, record.runId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(held.get(), 2, record.port.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(held.get(), 3, record.startTime.c_str(), -1, SQLITE_TRANSIENT);
    // If the log holds the pass as finished (1) and the record is unfinished (0), 1 >= 0 and
    // nothing is lost. If it holds 0 and the record has 1, or there is no row, the new state was
    // discarded and the write is refused.
    if (held.get() != nullptr && sqlite3_step(held.get()) == SQLITE_ROW &&
        sqlite3_column_int(held.get(), 0) >= (record.finished ? 1 : 0)) {
        return PutResult::Written();
    }
    // Written again it would be discarded again.
    return PutResult::Refused("cannot write to the job log " + path_ +
                              ": it took no row for the pass on " + record.port +
                              " (a trigger on its passes table discards it)");
}

// Looks up the table's columns on each call, so the query fits whatever layout the file has.
Result<std::vector<JobRow>> JobLog::List(const std::string& since) {
    const std::lock_guard lock(mutex_);
    const Statement statement(db_, SelectSql(TableColumns(db_)));
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    sqlite3_bind_text(statement.get(), 1, since.c_str(), static_cast<int>(since.size()),
                      SQLITE_TRANSIENT);
    std::vector<JobRow> rows;
    // The last step's code is needed after the loop: anything but done means that reading broke
    // off, and the rows gathered so far are dropped for an error instead of passing as the full
    // list.
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        JobRow row;
        row.id = sqlite3_column_int64(statement.get(), 0);
        int index = 1;
        // The index moves in step with PassColumns, the order in which SelectSql listed the
        // columns after the id.
        for (const auto& column : PassColumns()) {
            column.set(row.record, Read(statement.get(), index++, column.type));
        }
        // Needs the host, process and outcome already set. It also catches a process that ended
        // after the log was opened; the stored row remains as running.
        MarkAbandoned(row.record);
        rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    return rows;
}

}  // namespace korbalind::jobs
