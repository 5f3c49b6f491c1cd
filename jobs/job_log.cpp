#include "jobs/job_log.h"

#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace korbalind::jobs {
namespace {

// How long a writer waits for another process that holds the database.
constexpr int kBusyTimeoutMs = 5000;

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
)";

// The record's fields in the table's column order after id and start_time.
struct Column {
    const char* name;
    std::function<void(sqlite3_stmt*, int, const PassRecord&)> bind;
    std::function<void(sqlite3_stmt*, int, PassRecord&)> read;
};

template <class Field>
Column TextColumn(const char* name, Field field) {
    return {name,
            [field](sqlite3_stmt* s, int i, const PassRecord& r) {
                const std::string& text = r.*field;
                if (field == &PassRecord::endTime && text.empty()) {
                    sqlite3_bind_null(s, i);
                } else {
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
    return {name,
            [field](sqlite3_stmt* s, int i, const PassRecord& r) {
                sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(r.*field));
            },
            [field](sqlite3_stmt* s, int i, PassRecord& r) {
                using T = std::remove_reference_t<decltype(r.*field)>;
                r.*field = static_cast<T>(sqlite3_column_int64(s, i));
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
    };
    return kColumns;
}

std::string InsertSql() {
    std::string names;
    std::string marks;
    for (const auto& column : Columns()) {
        names += std::string(names.empty() ? "" : ",") + column.name;
        marks += marks.empty() ? "?" : ",?";
    }
    return "INSERT INTO passes (" + names + ") VALUES (" + marks + ")";
}

std::string UpdateSql() {
    std::string sets;
    for (const auto& column : Columns()) {
        sets += std::string(sets.empty() ? "" : ",") + column.name + "=?";
    }
    return "UPDATE passes SET " + sets + " WHERE id=?";
}

std::string SelectSql() {
    std::string names = "id";
    for (const auto& column : Columns()) {
        names += std::string(",") + column.name;
    }
    return "SELECT " + names + " FROM passes WHERE start_time >= ? ORDER BY start_time, id";
}

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

Error DatabaseError(sqlite3* db, const std::string& what) {
    return Error{what + ": " + sqlite3_errmsg(db)};
}

}  // namespace

bool JobLogAvailable() {
    return true;
}

std::string DefaultJobLogPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data != nullptr && *data != '\0') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local/share";
    } else {
        return {};
    }
    return (base / "korbalind" / "jobs.sqlite").string();
}

Result<std::unique_ptr<JobLog>> JobLog::Open(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
    }
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    std::unique_ptr<JobLog> log(new JobLog(db, path));
    if (opened != SQLITE_OK) {
        return DatabaseError(db, "cannot open the job log " + path);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Write-ahead logging lets a reader list the jobs while stations write.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return DatabaseError(db, "cannot prepare the job log " + path);
    }
    return log;
}

JobLog::~JobLog() {
    sqlite3_close_v2(db_);
}

Status JobLog::Write(const std::string& sql, const PassRecord& record, std::int64_t id) {
    const Statement statement(db_, sql);
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "job log");
    }
    int index = 1;
    for (const auto& column : Columns()) {
        column.bind(statement.get(), index++, record);
    }
    if (id != 0) {
        sqlite3_bind_int64(statement.get(), index, id);
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return DatabaseError(db_, "cannot write to the job log " + path_);
    }
    return Ok();
}

Result<std::int64_t> JobLog::BeginPass(const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    if (auto written = Write(InsertSql(), record, 0); !written) {
        return Error{written.error()};
    }
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

Status JobLog::EndPass(std::int64_t id, const PassRecord& record) {
    const std::lock_guard lock(mutex_);
    return Write(UpdateSql(), record, id);
}

Result<std::vector<JobRow>> JobLog::List(const std::string& since) {
    const std::lock_guard lock(mutex_);
    const Statement statement(db_, SelectSql());
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "job log");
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
        rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    return rows;
}

}  // namespace korbalind::jobs
