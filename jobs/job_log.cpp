/*
 * Keeps the history of passes in an SQLite file, one row per pass. A single column list yields the
 * INSERT, UPDATE, upsert and SELECT texts and also binds and reads the values, so its order ties
 * them together. Opening a log takes in the rows left in its spool, brings the table to the
 * current layout and marks passes whose process is gone. After that a pass is inserted when it
 * begins and overwritten by its row id when it ends, while rows bound for a spool go through an
 * upsert that may be repeated. A mutex serialises the calls that read or write through an open
 * log.
 */
#include "jobs/job_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/fs_path.h"
#include "core/process_facts.h"
#include "core/user_folders.h"
#include "jobs/sqlite_statement.h"

namespace korbalind::jobs {
namespace {

// How long a writer waits for another process that holds the database.
constexpr int kBusyTimeoutMs = 5000;
// How often a writer looks again whether the other process let go.
constexpr int kBusyRetryMs = 10;

// The version this program writes; files without one (0) are the first layout, which
// lacked the pass's identity and outcome. Older files are upgraded in place when a run
// opens them for writing and stay readable as they are.
constexpr int kSchemaVersion = 2;

// The passes table stays in its first layout here: a new file also gets the later columns from
// Upgrade, so new and old files end with the same table. A column added only to this text would
// never reach an existing file, because IF NOT EXISTS skips a table that is already there.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS passes (
    id INTEGER PRIMARY KEY,
    start_time TEXT NOT NULL,
    end_time TEXT,
    port TEXT NOT NULL,
    device TEXT NOT NULL,
    adapter_serial TEXT NOT NULL,
    direction TEXT NOT NULL,
    upload_type TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    file_sha256 TEXT NOT NULL,
    manufacture_ident TEXT NOT NULL,
    hardware_module TEXT NOT NULL,
    hardware_version TEXT NOT NULL,
    software_module TEXT NOT NULL,
    software_version TEXT NOT NULL,
    result TEXT NOT NULL,
    finished INTEGER NOT NULL,
    succeeded INTEGER NOT NULL,
    bytes_moved INTEGER NOT NULL,
    duration_s REAL NOT NULL,
    rate_bps REAL NOT NULL,
    naks INTEGER NOT NULL,
    resends INTEGER NOT NULL,
    misses INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS passes_by_start ON passes (start_time);
CREATE TABLE IF NOT EXISTS runs (
    run_id TEXT PRIMARY KEY,
    host TEXT NOT NULL,
    pid INTEGER NOT NULL,
    start_time TEXT NOT NULL
);
)";

// Columns added after the first layout, with what an old row holds in them.
struct AddedColumn {
    const char* name;
    const char* definition;
};
// SQLite adds a NOT NULL column to a table only with a default that is not NULL, so each
// definition carries one. The 'running' default of outcome is wrong for rows already in the table;
// Upgrade overwrites it there.
constexpr std::array<AddedColumn, 6> kAddedColumns{{
    {"stable_path", "TEXT NOT NULL DEFAULT ''"},
    {"host", "TEXT NOT NULL DEFAULT ''"},
    {"run_id", "TEXT NOT NULL DEFAULT ''"},
    {"pid", "INTEGER NOT NULL DEFAULT 0"},
    {"outcome", "TEXT NOT NULL DEFAULT 'running'"},
    {"message", "TEXT NOT NULL DEFAULT ''"},
}};

// A pass is one row however often it is written: by its run, its port and its start.
constexpr const char* kPassKeyIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS passes_by_run ON passes (run_id, port, start_time) "
    "WHERE run_id <> ''";

// The record's fields in the table's column order after id and start_time.
struct Column {
    const char* name;
    // The int is a parameter number, which SQLite counts from 1.
    std::function<void(sqlite3_stmt*, int, const PassRecord&)> bind;
    // Here the int is a result column, counted from 0. List still starts at 1, because id takes
    // column 0.
    std::function<void(sqlite3_stmt*, int, PassRecord&)> read;
};

template <class Field>
Column TextColumn(const char* name, Field field) {
    return {name,
            [field](sqlite3_stmt* s, int i, const PassRecord& r) {
                const std::string& text = r.*field;
                // end_time is the one text column that may be NULL: a pass without an end is
                // stored as NULL, and reading turns NULL back into an empty string.
                if (field == &PassRecord::endTime && text.empty()) {
                    sqlite3_bind_null(s, i);
                } else {
                    // SQLITE_TRANSIENT makes SQLite take its own copy, so the record need not
                    // outlive the bind.
                    sqlite3_bind_text(s, i, text.c_str(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT);
                }
            },
            [field](sqlite3_stmt* s, int i, PassRecord& r) {
                const auto* text = sqlite3_column_text(s, i);
                r.*field = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            }};
}

template <class Field>
Column IntColumn(const char* name, Field field) {
    // Values travel as 64-bit integers and are cast back to the field's own type, so one template
    // serves counters, sizes and flags alike.
    return {name,
            [field](sqlite3_stmt* s, int i, const PassRecord& r) {
                sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(r.*field));
            },
            [field](sqlite3_stmt* s, int i, PassRecord& r) {
                using T = std::remove_reference_t<decltype(r.*field)>;
                r.*field = static_cast<T>(sqlite3_column_int64(s, i));
            }};
}

Column OutcomeColumn(const char* name) {
    // The outcome is stored by name, not by number. SQL in this file spells out 'running',
    // 'abandoned', 'succeeded' and 'failed', so PassOutcomeName must keep to the same words.
    return {name,
            [](sqlite3_stmt* s, int i, const PassRecord& r) {
                const std::string_view text = PassOutcomeName(r.outcome);
                sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            },
            [](sqlite3_stmt* s, int i, PassRecord& r) {
                const auto* text = sqlite3_column_text(s, i);
                r.outcome =
                    PassOutcomeFromName(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }};
}

Column RealColumn(const char* name, double PassRecord::*field) {
    return {
        name,
        [field](sqlite3_stmt* s, int i, const PassRecord& r) {
            sqlite3_bind_double(s, i, r.*field);
        },
        [field](sqlite3_stmt* s, int i, PassRecord& r) { r.*field = sqlite3_column_double(s, i); }};
}

const std::vector<Column>& Columns() {
    using R = PassRecord;
    // The order here sets the parameter numbers in Write and the column numbers in List. A new
    // entry also needs a line in kAddedColumns, a value in OldLayoutValue and a higher
    // kSchemaVersion, or files already at the current version never get the column.
    static const std::vector<Column> kColumns{
        TextColumn("start_time", &R::startTime),
        TextColumn("end_time", &R::endTime),
        TextColumn("port", &R::port),
        TextColumn("device", &R::device),
        TextColumn("adapter_serial", &R::adapterSerial),
        TextColumn("direction", &R::direction),
        TextColumn("upload_type", &R::uploadType),
        TextColumn("file_path", &R::filePath),
        IntColumn("file_size", &R::fileSize),
        TextColumn("file_sha256", &R::fileSha256),
        TextColumn("manufacture_ident", &R::manufactureIdent),
        TextColumn("hardware_module", &R::hardwareModule),
        TextColumn("hardware_version", &R::hardwareVersion),
        TextColumn("software_module", &R::softwareModule),
        TextColumn("software_version", &R::softwareVersion),
        TextColumn("result", &R::result),
        IntColumn("finished", &R::finished),
        IntColumn("succeeded", &R::succeeded),
        IntColumn("bytes_moved", &R::bytesMoved),
        RealColumn("duration_s", &R::durationSeconds),
        RealColumn("rate_bps", &R::bytesPerSecond),
        IntColumn("naks", &R::naks),
        IntColumn("resends", &R::resends),
        IntColumn("misses", &R::misses),
        TextColumn("stable_path", &R::stablePath),
        TextColumn("host", &R::host),
        TextColumn("run_id", &R::runId),
        IntColumn("pid", &R::processId),
        OutcomeColumn("outcome"),
        TextColumn("message", &R::message),
    };
    return kColumns;
}

std::string ColumnNames(const char* prefix = "") {
    std::string names;
    for (const auto& column : Columns()) {
        names += std::string(names.empty() ? "" : ",") + prefix + column.name;
    }
    return names;
}

// The id is left out, so SQLite assigns it.
std::string InsertSql() {
    std::string marks;
    for (std::size_t i = 0; i < Columns().size(); ++i) {
        marks += marks.empty() ? "?" : ",?";
    }
    return "INSERT INTO passes (" + ColumnNames() + ") VALUES (" + marks + ")";
}

std::string UpdateSql() {
    std::string sets;
    for (const auto& column : Columns()) {
        sets += std::string(sets.empty() ? "" : ",") + column.name + "=?";
    }
    // The id is the last marker, after those of the columns; Write relies on that when it binds.
    return "UPDATE passes SET " + sets + " WHERE id=?";
}

// Inserts, or completes the pass's row; an older state of a pass never replaces a newer.
std::string UpsertClause() {
    std::string sets;
    for (const auto& column : Columns()) {
        sets += std::string(sets.empty() ? "" : ",") + column.name + "=excluded." + column.name;
    }
    // The first WHERE repeats the condition of the partial index, without which SQLite finds no
    // matching unique index. The second one compares states: an unfinished copy (0) leaves a
    // finished row (1) alone, while equal states take the new values. A skipped update still
    // counts as success. Rows with an empty run_id lie outside the index and are always inserted.
    return " ON CONFLICT (run_id, port, start_time) WHERE run_id <> '' DO UPDATE SET " + sets +
           " WHERE excluded.finished >= passes.finished";
}

// What a file of the first layout holds in a column it lacks.
std::string OldLayoutValue(const std::string& name) {
    // Returns SQL text, not a value, so it fits both the SELECT and the UPDATE in Upgrade. A row
    // with finished 1 and succeeded 0 becomes 'failed'; one with finished 0 becomes 'abandoned',
    // since it has no host or process that could be checked.
    if (name == "outcome") {
        return "CASE WHEN finished = 0 THEN 'abandoned' WHEN succeeded <> 0 THEN 'succeeded' "
               "ELSE 'failed' END";
    }
    return name == "pid" ? "0" : "''";
}

// Reads a file of either layout: a column the file lacks reads as its old rows hold it.
std::string SelectSql(const std::vector<std::string>& present) {
    // A missing column is replaced by an expression in the same position, so the column numbers
    // are the same for both layouts.
    std::string names = "id";
    for (const auto& column : Columns()) {
        const bool there = std::find(present.begin(), present.end(), column.name) != present.end();
        names.append(",").append(there ? std::string(column.name) : OldLayoutValue(column.name));
    }
    // start_time is compared as text, so the bound has to be written in the same form as the
    // stored times; an empty bound selects all rows.
    return "SELECT " + names + " FROM passes WHERE start_time >= ? ORDER BY start_time, id";
}

Error DatabaseError(sqlite3* db, const std::string& what) {
    // SQLite keeps only the message of the latest call on a connection, so this has to run before
    // a ROLLBACK or any other call replaces it.
    return Error{what + ": " + sqlite3_errmsg(db)};
}

std::vector<std::string> TableColumns(sqlite3* db, const char* schema = "main") {
    const Statement info(db, std::string("PRAGMA ") + schema + ".table_info(passes)");
    std::vector<std::string> names;
    while (info.get() != nullptr && sqlite3_step(info.get()) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(info.get(), 1);
        names.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    return names;
}

int SchemaVersion(sqlite3* db) {
    // SQLite keeps this number in the file and starts it at 0. A failed query reads as 0 too,
    // which sends the caller on to the upgrade, where a real fault is reported.
    const Statement version(db, "PRAGMA user_version");
    return version.get() != nullptr && sqlite3_step(version.get()) == SQLITE_ROW
               ? sqlite3_column_int(version.get(), 0)
               : 0;
}

Status Exec(sqlite3* db, const std::string& sql, const std::string& what) {
    // The text may hold several statements. SQLite stops at the first that fails and leaves an
    // open transaction open, so a caller that has begun one must roll it back.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return DatabaseError(db, what);
    }
    return Ok();
}

}  // namespace

std::string SpoolPath(const std::string& logPath) {
    return logPath + ".spool";
}

void MarkAbandoned(PassRecord& record) {
    // A process id means something only on its own machine, so rows of other hosts, and old rows
    // without a host, are left as they are. Only the record in memory changes; MarkAbandonedRows
    // does the same in the file.
    if (record.outcome == PassOutcome::Running && !record.host.empty() &&
        record.host == HostName() && !ProcessRunning(record.processId)) {
        record.outcome = PassOutcome::Abandoned;
    }
}

Result<std::unique_ptr<JobLog>> JobLog::OpenDatabase(const std::string& path) {
    const std::filesystem::path folder = FsPath(path).parent_path();
    std::error_code error;
    if (!folder.empty()) {
        // An error here is not looked at: if the folder is still missing, opening the file fails
        // and reports it.
        std::filesystem::create_directories(folder, error);
    }
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    // SQLite usually hands out a connection even when opening fails. The log owns it from here, so
    // each return below closes it, yet it is still open while the error message is read.
    std::unique_ptr<JobLog> log(new JobLog(db, path));
    if (opened != SQLITE_OK) {
        return DatabaseError(db, "cannot open the job log " + path);
    }
    // SQLite falls back to reading a file it may not write; a log must take rows.
    if (sqlite3_db_readonly(db, "main") == 1) {
        return Error{"cannot write the job log " + path +
                     ": the file is read-only (its permissions or an immutable flag)"};
    }
    // Set before the schema is touched, since that may already meet another process's lock. The
    // raw pointer stays good when the unique_ptr is returned, because the log itself does not
    // move.
    sqlite3_busy_handler(db, &JobLog::WaitWhileBusy, log.get());
    if (auto made = Exec(db, kSchema, "cannot prepare the job log " + path); !made) {
        return Error{made.error()};
    }
    if (auto upgraded = log->Upgrade(); !upgraded) {
        return Error{upgraded.error()};
    }
    return log;
}

Result<std::unique_ptr<JobLog>> JobLog::Open(const std::string& path) {
    // What an earlier run could not write comes first. A spool that cannot be taken in
    // now stays where it is for a later opening; the log itself still takes rows.
    auto imported = ImportSpool(path);
    // The import used a connection of its own, which is closed by now. Its failure does not stop
    // this opening; it is kept in spoolError_.
    auto opened = OpenDatabase(path);
    if (!opened) {
        return opened;
    }
    JobLog& log = *opened.value();
    // Write-ahead logging lets a reader list the jobs while stations write.
    sqlite3_exec(log.db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (imported) {
        log.imported_ = imported.value();
    } else {
        log.spoolError_ = imported.error();
    }
    // Runs after the import, so that rows from the spool still marked as running are checked as
    // well.
    log.MarkAbandonedRows();
    return opened;
}

Status JobLog::Upgrade() {
    // A file with a higher version than this program's is left as it is.
    if (SchemaVersion(db_) >= kSchemaVersion) {
        return Ok();
    }
    const std::string what = "cannot upgrade the job log " + path_;
    // IMMEDIATE takes the write lock now, so two processes cannot both change the table.
    if (auto begun = Exec(db_, "BEGIN IMMEDIATE", what); !begun) {
        return begun;
    }
    // Read under the lock: a process that waited for another's upgrade finds the columns present,
    // adds none and merely repeats the index and version steps.
    const std::vector<std::string> present = TableColumns(db_);
    std::string sql;
    for (const auto& added : kAddedColumns) {
        if (std::find(present.begin(), present.end(), added.name) == present.end()) {
            sql += std::string("ALTER TABLE passes ADD COLUMN ") + added.name + " " +
                   added.definition + ";";
            if (std::string_view(added.name) == "outcome") {
                // Inside the branch that adds the column, so outcomes written by later runs are
                // never recalculated.
                sql += "UPDATE passes SET outcome = " + OldLayoutValue("outcome") + ";";
            }
        }
    }
    // The index names run_id, so it must follow the ALTER statements. Old rows have an empty
    // run_id and stay outside it, so they cannot clash.
    sql += std::string(kPassKeyIndex) + ";";
    // The version is part of the transaction, so a rollback also takes it back and the next
    // opening tries again.
    sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    if (auto changed = Exec(db_, sql, what); !changed) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return changed;
    }
    return Exec(db_, "COMMIT", what);
}

void JobLog::MarkAbandonedRows() {
    const std::string host = HostName();
    std::vector<std::int64_t> gone;
    {
        // Each process id is fetched once, however many passes it left running. The ids are
        // collected first, and the block ends this read before the updates start.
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
        // The outcome is tested again here, so a row completed since the read keeps its result.
        const Statement mark(db_,
                             "UPDATE passes SET outcome = 'abandoned' WHERE outcome = 'running' "
                             "AND host = ? AND pid = ?");
        sqlite3_bind_text(mark.get(), 1, host.c_str(), static_cast<int>(host.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(mark.get(), 2, pid);
        (void)sqlite3_step(mark.get());  // a busy log is marked by a later opening
    }
}

// Moves the spool's rows into the log and returns how many the spool held, including those the
// upsert skips because the log has a newer state. No spool gives 0.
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
    const Statement attach(db, "ATTACH DATABASE ? AS spool");
    // The path is bound as a parameter, so quotes in it need no escaping.
    sqlite3_bind_text(attach.get(), 1, spool.c_str(), -1, SQLITE_TRANSIENT);
    if (attach.get() == nullptr || sqlite3_step(attach.get()) != SQLITE_DONE) {
        return DatabaseError(db, what);
    }
    std::size_t moved = 0;
    const std::string names = ColumnNames();
    // A spool whose first write never finished (a full disk) has no table: nothing waits.
    const bool hasRows = !TableColumns(db, "spool").empty();
    auto imported = hasRows ? Exec(db, "BEGIN IMMEDIATE", what) : Status(Ok());
    if (imported && hasRows) {
        // Counted inside the transaction, so no other process can add a row between the count and
        // the DELETE.
        const Statement count(db, "SELECT count(*) FROM spool.passes");
        if (count.get() != nullptr && sqlite3_step(count.get()) == SQLITE_ROW) {
            moved = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
        }
        // The DELETE is reached only if the INSERT succeeded, so a failed import leaves the
        // spool's rows in place. Ids are not copied; the log assigns its own. WHERE true is needed
        // because SQLite would otherwise read the ON of the upsert as a join condition of the
        // SELECT.
        imported = Exec(db,
                        "INSERT INTO main.passes (" + names + ") SELECT " + names +
                            " FROM spool.passes WHERE true" + UpsertClause() +
                            "; DELETE FROM spool.passes; COMMIT",
                        what);
        if (!imported) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // The spool is emptied and detached, but its file stays, so a later opening finds it and moves
    // 0 rows.
    sqlite3_exec(db, "DETACH DATABASE spool", nullptr, nullptr, nullptr);
    if (!imported) {
        return Error{imported.error()};
    }
    return moved;
}

// Stores the rows all together or not at all. It uses OpenDatabase rather than Open, which would
// look for a spool of the spool. Repeating the call with the same passes updates their rows,
// provided they have a run_id.
Status JobLog::SpoolRows(const std::string& logPath, const std::vector<PassRecord>& rows) {
    auto spool = OpenDatabase(SpoolPath(logPath));
    if (!spool) {
        return Error{spool.error()};
    }
    JobLog& log = *spool.value();
    if (auto begun = Exec(log.db_, "BEGIN IMMEDIATE", "cannot write the spool " + log.path_);
        !begun) {
        return begun;
    }
    for (const PassRecord& row : rows) {
        if (auto written = log.Put(row); !written) {
            sqlite3_exec(log.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return written;
        }
    }
    return Exec(log.db_, "COMMIT", "cannot write the spool " + log.path_);
}

int JobLog::WaitWhileBusy(void* self, int attempts) {
    const auto* log = static_cast<const JobLog*>(self);
    // SQLite counts attempts from 0. At 10 ms each, attempt 499 (4990 ms) still sleeps and attempt
    // 500 (5000 ms) gives up; returning 0 makes the blocked call fail as busy. cutShort_ is looked
    // at before each sleep, so setting it ends a wait at the next retry.
    if (log->cutShort_ || attempts * kBusyRetryMs >= kBusyTimeoutMs) {
        return 0;
    }
    sqlite3_sleep(kBusyRetryMs);
    return 1;
}

JobLog::~JobLog() {
    // Accepts a null connection, which is what remains when opening ran out of memory.
    sqlite3_close_v2(db_);
}

Status JobLog::RecordRun(const RunIdentity& run) {
    const std::lock_guard lock(mutex_);
    // Recording the same run_id again replaces the earlier row instead of failing.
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
    return Ok();
}

// The caller must hold mutex_; this does not lock. The SQL must have one marker per column in the
// order of Columns(), plus a last one for the id when id is not 0.
Status JobLog::Write(const std::string& sql, const PassRecord& record, std::int64_t id) {
    const Statement statement(db_, sql);
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    int index = 1;
    for (const auto& column : Columns()) {
        column.bind(statement.get(), index++, record);
    }
    if (id != 0) {
        // After the loop index is one past the columns: with 30 of them the id is parameter 31.
        sqlite3_bind_int64(statement.get(), index, id);
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    return Ok();
}

Result<std::int64_t> JobLog::BeginPass(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    // A plain insert: a second call with the same run, port and start time fails on the unique
    // index instead of updating the row.
    if (auto written = Write(InsertSql(), record, 0); !written) {
        return Error{written.error()};
    }
    // Still under the lock, as another thread's insert on this connection would change the last
    // row id.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

Status JobLog::EndPass(std::int64_t id, const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    // Overwrites all columns of the row. Ok means that the statement ran, not that a row with this
    // id existed.
    return Write(UpdateSql(), record, id);
}

Status JobLog::Forget(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    // Deletes the pass only if the stored state is no newer than the given one: with an unfinished
    // record (0), a row finished meanwhile (1) stays. Deleting nothing is also Ok.
    const Statement statement(
        db_,
        "DELETE FROM passes WHERE run_id = ? AND port = ? AND start_time = ? AND finished <= ?");
    sqlite3_bind_text(statement.get(), 1, record.runId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, record.port.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 3, record.startTime.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement.get(), 4, record.finished ? 1 : 0);
    if (statement.get() == nullptr || sqlite3_step(statement.get()) != SQLITE_DONE) {
        return DatabaseError(db_, "cannot write the spool " + path_);
    }
    return Ok();
}

Status JobLog::Put(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    return Write(InsertSql() + UpsertClause(), record, 0);
}

Result<std::vector<JobRow>> JobLog::List(const std::string& since) {
    const std::lock_guard lock(mutex_);
    // The columns are looked up on each call, so a file that was never upgraded can be listed too.
    const Statement statement(db_, SelectSql(TableColumns(db_)));
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    sqlite3_bind_text(statement.get(), 1, since.c_str(), static_cast<int>(since.size()),
                      SQLITE_TRANSIENT);
    std::vector<JobRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        JobRow row;
        row.id = sqlite3_column_int64(statement.get(), 0);
        int index = 1;
        for (const auto& column : Columns()) {
            column.read(statement.get(), index++, row.record);
        }
        // The file may still say running for a process that ended after the log was opened; the
        // returned row is corrected without writing.
        MarkAbandoned(row.record);
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error such as a busy file. The rows read so far are then dropped,
    // so a partial list is not taken for a whole one.
    if (step != SQLITE_DONE) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    return rows;
}

}  // namespace korbalind::jobs
