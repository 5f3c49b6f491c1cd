/*
 * Reads the passes of an SQLite job log over a read-only connection and hands them to callbacks,
 * one by one or summed up. Opening reads the column names of the passes table, and the queries are
 * then built around those names, so a log without host or machine_id can still be read. ForEach,
 * Survey and ForEachPortDay share one WHERE text and must bind since, until and station to its
 * parameters 1, 2 and 3. Row views borrow the running statement, so the text in their cells lasts
 * only as long as its current row. A log without the table gives an empty result, while a failed
 * read gives an Error with SQLite's message.
 */
#include "jobs/job_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/fs_path.h"
#include "core/hex.h"
#include "jobs/pass_summary.h"
#include "jobs/sqlite_statement.h"

namespace korbalind::jobs {
namespace {

// A reader waits this long for a writer that is rewriting the file (a checkpoint).
constexpr int kBusyTimeoutMs = 5000;

// Both bounds are instants: julianday reads the stored form and any ISO form alike, so a
// row is chosen by the moment it started whatever its text looks like.
constexpr const char* kWhere =
    " WHERE (?1 IS NULL OR julianday(start_time) >= julianday(?1))"
    " AND (?2 IS NULL OR julianday(start_time) < julianday(?2))";

// A log from before rows named their host holds no station's passes.
std::string StationClause(const std::vector<std::string>& columns) {
    // Both forms mention ?3, so callers bind the same three parameters either way. Without a host
    // column, a station of "A" makes "?3 IS NULL" false for every row and nothing is selected,
    // while an unbound station lets all rows through.
    const bool hasHost = std::find(columns.begin(), columns.end(), "host") != columns.end();
    return hasHost ? " AND (?3 IS NULL OR host = ?3)" : " AND ?3 IS NULL";
}

// A file name as an SQLite URI's path: every byte but the unreserved ones and the
// separators percent-encoded, so that '?', '#' or '%' in a name stay part of it.
std::string UriPath(const std::string& path) {
    // "/a b?.db" becomes "file:/a%20b%3F.db", so a query part appended afterwards is the only one
    // SQLite sees.
    std::string uri = "file:";
    for (const char c : path) {
        // isalnum is undefined for negative values, which a plain char holds for bytes above 0x7F
        // where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 ||
            std::string_view("/-._~").find(c) != std::string_view::npos) {
            uri += c;
        } else {
            uri += '%';
            uri += HexDigit(byte >> 4U, HexCase::Upper);
            uri += HexDigit(byte & 0x0FU, HexCase::Upper);
        }
    }
    return uri;
}

// A write-ahead log's readers share an index file beside it (-shm). When no writer has the
// log open and the reader may not create that file (a folder it may only read), SQLite
// refuses to read; with no writer, the database file holds every committed pass, so it
// can then be read as a file nobody changes.
bool NeedsImmutableRead(int code) {
    // Extended codes keep their primary code in the low byte: 1288 (0x508) masks to 8,
    // SQLITE_READONLY.
    const int primary = code & 0xFF;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
}

// sqlite3_errmsg describes the latest call on the connection, so this has to run before another
// call on db and before db is closed.
Error DatabaseError(sqlite3* db, const std::string& what) {
    return Error{what + ": " + sqlite3_errmsg(db)};
}

// An empty bound becomes NULL, which makes its "IS NULL" test in the WHERE text true and so
// switches that condition off. SQLITE_TRANSIENT has SQLite take its own copy of the text.
void BindBound(sqlite3_stmt* statement, int index, const std::string& bound) {
    if (bound.empty()) {
        sqlite3_bind_null(statement, index);
    } else {
        sqlite3_bind_text(statement, index, bound.c_str(), static_cast<int>(bound.size()),
                          SQLITE_TRANSIENT);
    }
}

// Returns a copy that outlives the row; NULL becomes an empty string, and a number is converted to
// text by SQLite.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

// The stored type is asked for before any value is fetched, since fetching can convert the column.
// An SQL NULL falls to the default branch and leaves the cell Null.
Cell JobRowView::At(std::size_t column) const {
    const int index = static_cast<int>(column);
    Cell cell;
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            cell.type = CellType::Integer;
            cell.integer = sqlite3_column_int64(statement_, index);
            break;
        case SQLITE_FLOAT:
            cell.type = CellType::Real;
            cell.real = sqlite3_column_double(statement_, index);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            cell.type = CellType::Text;
            // The pointer is fetched before the length, so the length belongs to the bytes
            // returned. SQLite gives a null pointer for a zero-length blob, which becomes an empty
            // view in a Text cell.
            const auto* bytes = sqlite3_column_blob(statement_, index);
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
            cell.text = bytes != nullptr ? std::string_view(static_cast<const char*>(bytes), length)
                                         : std::string_view();
            break;
        }
        default:
            break;
    }
    return cell;
}

// A name's position in names_ doubles as the statement's column index, so the two must be in the
// same order.
Cell JobRowView::Find(std::string_view name) const {
    const auto found = std::find(names_.begin(), names_.end(), name);
    return found == names_.end() ? Cell{} : At(static_cast<std::size_t>(found - names_.begin()));
}

std::string JobRowView::Text(std::string_view name) const {
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found == names_.end()) {
        return {};
    }
    return ColumnText(statement_, static_cast<int>(found - names_.begin()));
}

// Opening a handle reads little or nothing of the file, so ReadColumns serves as the first real
// read and shows whether the ordinary mode works. Only a read-only or cannot-open failure leads to
// the second, immutable attempt; other errors are reported at once.
Result<std::unique_ptr<JobReader>> JobReader::Open(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(FsPath(path), error)) {
        return Error{"no job log at " + path};
    }
    auto reader = OpenAs(path, path, SQLITE_OPEN_READONLY);
    if (reader && !reader.value()->ReadColumns()) {
        if (!NeedsImmutableRead(sqlite3_extended_errcode(reader.value()->db_))) {
            return DatabaseError(reader.value()->db_, "cannot read the job log " + path);
        }
        // SQLITE_OPEN_URI is needed for "?immutable=1" to be taken as a parameter rather than as
        // part of the file name. Assigning the new reader closes the first connection.
        reader =
            OpenAs(UriPath(path) + "?immutable=1", path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (reader && !reader.value()->ReadColumns()) {
            return DatabaseError(reader.value()->db_, "cannot read the job log " + path);
        }
    }
    return reader;
}

Result<std::unique_ptr<JobReader>> JobReader::OpenAs(const std::string& name,
                                                     const std::string& path, int flags) {
    // SQLite says "unable to open database file" or "disk I/O error" for a folder.
    if (std::error_code ignored; std::filesystem::is_directory(FsPath(path), ignored)) {
        return Error{"the job log " + path + " is a folder; name a file with --jobs FILE"};
    }
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // SQLite usually returns a handle even when opening fails, so the reader takes it before the
    // check: the message can still be read from it, and the destructor closes it on either path.
    std::unique_ptr<JobReader> reader(new JobReader(db, path));
    if (opened != SQLITE_OK) {
        return DatabaseError(db, "cannot open the job log " + path);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return reader;
}

JobReader::~JobReader() {
    sqlite3_close_v2(db_);
}

// A missing table yields no rows and still ends in SQLITE_DONE, so this returns true with columns_
// empty, which is what HasPasses reports as no passes.
bool JobReader::ReadColumns() {
    columns_.clear();
    const Statement statement(db_, "SELECT name FROM pragma_table_info('passes')");
    if (statement.get() == nullptr) {
        return false;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        columns_.push_back(ColumnText(statement.get(), 0));
    }
    // An error ends the loop too and may leave a partial list; Open does not hand out such a
    // reader.
    return step == SQLITE_DONE;
}

Status JobReader::ForEach(const JobFilter& filter,
                          const std::function<bool(const JobRowView&)>& onRow) {
    if (!HasPasses()) {
        return Ok();
    }
    // The id settles the order of passes with the same start time.
    const Statement statement(db_, std::string("SELECT * FROM passes") + kWhere +
                                       StationClause(columns_) + " ORDER BY start_time, id");
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    BindBound(statement.get(), 1, filter.since);
    BindBound(statement.get(), 2, filter.until);
    BindBound(statement.get(), 3, filter.station);
    // SELECT * gives the table's columns in its order, the names read at opening.
    const JobRowView row(statement.get(), columns_);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        // Stopping at the callback's request counts as success, and the statement is released on
        // return.
        if (!onRow(row)) {
            return Ok();
        }
    }
    if (step != SQLITE_DONE) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    return Ok();
}

Result<ListingSurvey> JobReader::Survey(const JobFilter& filter) {
    if (!HasPasses()) {
        return ListingSurvey{};
    }
    const auto has = [this](const char* name) {
        return std::find(columns_.begin(), columns_.end(), name) != columns_.end();
    };
    // A constant stands in for a missing column, keeping the SQL valid and the four result
    // positions unchanged.
    const std::string host = has("host") ? "host" : "''";
    const std::string machine = has("machine_id") ? "machine_id" : "''";
    // With host "a" and machine ids "0123456789" and "01234567ff", hosts is 1, stations is 2 and
    // shownStations is 1, because the first 8 digits agree. coalesce turns the NULL that max gives
    // for no rows into 0.
    const Statement statement(db_, "SELECT coalesce(max(id), 0), count(DISTINCT " + host +
                                       "), count(DISTINCT " + host + " || '/' || " + machine +
                                       "), count(DISTINCT " + host + " || '/' || substr(" +
                                       machine + ", 1, " + std::to_string(kShownMachineDigits) +
                                       ")) FROM passes" + kWhere + StationClause(columns_));
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    BindBound(statement.get(), 1, filter.since);
    BindBound(statement.get(), 2, filter.until);
    BindBound(statement.get(), 3, filter.station);
    // An aggregate without GROUP BY yields one row even when no pass matches, so any other outcome
    // is a failure.
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    return ListingSurvey{
        sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1),
        sqlite3_column_int64(statement.get(), 2), sqlite3_column_int64(statement.get(), 3)};
}

// Rows are only added to the fold while reading; onPortDay is first called after the last row, so
// a failed read delivers no partial summary.
Status JobReader::ForEachPortDay(const JobFilter& filter, const SummaryView& view,
                                 const std::function<bool(const PortDaySummary&)>& onPortDay) {
    if (!HasPasses()) {
        return Ok();
    }
    const bool hasHost = std::find(columns_.begin(), columns_.end(), "host") != columns_.end();
    const bool hasMachine =
        std::find(columns_.begin(), columns_.end(), "machine_id") != columns_.end();
    // Values are read back by position, 0 to 10, so this list and the fold.Add call must change
    // together. The last expression is 1 when the three counts add up to 0, and 0 for a sum such
    // as 1 + 0 + 0; a NULL count makes it NULL, which reads as 0.
    const Statement statement(
        db_, std::string("SELECT start_time, ") + (hasHost ? "host" : "''") +
                 ", port, result, finished, succeeded, duration_s, " +
                 (hasMachine ? "machine_id" : "''") +
                 ", file_sha256, software_version, naks + resends + misses = 0 FROM passes" +
                 kWhere + StationClause(columns_));
    if (statement.get() == nullptr) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    BindBound(statement.get(), 1, filter.since);
    BindBound(statement.get(), 2, filter.until);
    BindBound(statement.get(), 3, filter.station);
    SummaryFold fold(view);
    int step = SQLITE_ROW;
    // Gives views into SQLite's memory without copying, valid until the next step, so whatever the
    // fold keeps beyond Add has to be copied there.
    const auto text = [&statement](int column) {
        const auto* bytes = sqlite3_column_text(statement.get(), column);
        return bytes != nullptr
                   ? std::string_view(
                         reinterpret_cast<const char*>(bytes),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column)))
                   : std::string_view();
    };
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        fold.Add({text(0), text(1), text(2), text(3), sqlite3_column_int(statement.get(), 4) != 0,
                  sqlite3_column_int(statement.get(), 5) != 0,
                  sqlite3_column_double(statement.get(), 6), text(7), text(8), text(9),
                  sqlite3_column_int(statement.get(), 10) != 0});
    }
    if (step != SQLITE_DONE) {
        return DatabaseError(db_, "cannot read the job log " + path_);
    }
    (void)fold.Emit(onPortDay);
    return Ok();
}

}  // namespace korbalind::jobs
