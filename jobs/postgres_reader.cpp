/*
 * Streams passes from the server to a caller's callback, either as stored rows or folded into one
 * summary per day, station and port. Both ways build their SQL around the same filter and go
 * through Stream, which holds one row's result at a time and frees it before fetching the next.
 * Opening a reader sets the session's time zone and looks once for the passes table; without the
 * table both listings succeed with nothing to show. Stream reads each query to its end, since the
 * connection takes no new query while results are pending.
 */
#include "jobs/postgres_reader.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "jobs/job_location.h"
#include "jobs/postgres_schema.h"

namespace korbalind::jobs {
namespace {

// The type ids of the server's integer and floating-point columns.
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat8 = 701;

// Rows are compared by their stored form, which every station writes the same way.
constexpr const char* kWhere =
    " WHERE ($1::text IS NULL OR start_time >= $1) AND ($2::text IS NULL OR start_time < $2)"
    " AND ($3::text IS NULL OR host = $3)";

// The database does the counting; days are the reader's local days.
constexpr const char* kPortDaySql =
    "SELECT to_char(start_time::timestamptz, 'YYYY-MM-DD') AS day, host, port,"
    " CASE WHEN finished = 0 THEN 2 WHEN succeeded <> 0 THEN 0 ELSE 1 END AS pass_kind,"
    " CASE WHEN finished <> 0 AND succeeded = 0 THEN result ELSE '' END AS failure,"
    " count(*) AS passes, coalesce(sum(duration_s), 0), coalesce(max(duration_s), 0)"
    " FROM passes";
// Fold and ForEachPortDay rely on this order: the rows of one day, host and port arrive together,
// and within them the failures come most frequent first, ties by their text.
constexpr const char* kPortDayOrder =
    " GROUP BY 1, 2, 3, 4, 5 ORDER BY day, host, port, pass_kind, passes DESC, failure";

// These are the pass_kind values of the CASE in kPortDaySql and must change with it; its third
// value, 2 for unfinished, falls to Fold's default branch.
enum Outcome : int { kSucceeded = 0, kFailed = 1 };

// Shows the single row of a result it does not own. Text cells are views into that result's
// memory, which Stream frees after the callback returns, so nothing taken from At may be kept past
// the callback without copying.
class PgRowView final : public JobRowView {
  public:
    explicit PgRowView(const std::vector<std::string>& names) : JobRowView(names) {}
    void Show(PGresult* result) { result_ = result; }
    [[nodiscard]] Cell At(std::size_t column) const override {
        const int index = static_cast<int>(column);
        Cell cell;
        if (PQgetisnull(result_, 0, index) != 0) {
            return cell;
        }
        const char* value = PQgetvalue(result_, 0, index);
        // Stream asks for results in text format, so a number arrives as digits and is parsed by
        // its column's type: an int8 sent as "42" becomes the integer 42. Types not named here
        // stay text.
        switch (PQftype(result_, index)) {
            case kInt2:
            case kInt4:
            case kInt8:
                cell.type = CellType::Integer;
                cell.integer = std::strtoll(value, nullptr, 10);
                break;
            case kFloat8:
                cell.type = CellType::Real;
                cell.real = std::strtod(value, nullptr);
                break;
            default:
                cell.type = CellType::Text;
                cell.text = std::string_view(
                    value, static_cast<std::size_t>(PQgetlength(result_, 0, index)));
                break;
        }
        return cell;
    }
    // A null value and a name that is not among the columns both give an empty string.
    [[nodiscard]] std::string Text(std::string_view name) const override {
        for (std::size_t i = 0; i < size(); ++i) {
            if (this->name(i) == name) {
                return PQgetisnull(result_, 0, static_cast<int>(i)) != 0
                           ? std::string()
                           : std::string(PQgetvalue(result_, 0, static_cast<int>(i)));
            }
        }
        return {};
    }

  private:
    PGresult* result_ = nullptr;
};

// The name of this computer's time zone ("Europe/Berlin"), so that the server counts days
// as the reader's; empty when it cannot be told.
std::string LocalZone() {
    // TZ wins over the system's setting, and a leading colon, which POSIX allows, is cut off:
    // ":Europe/Berlin" gives "Europe/Berlin". Otherwise a link to
    // "/usr/share/zoneinfo/Europe/Berlin" gives what follows "zoneinfo/".
    if (const char* zone = std::getenv("TZ"); zone != nullptr && *zone != '\0') {
        return *zone == ':' ? zone + 1 : zone;
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error);
    const std::string text = target.string();
    const std::string marker = "zoneinfo/";
    const auto at = text.find(marker);
    return error || at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

// Asks the server to stop sending the rows nobody reads any more.
void Cancel(PGconn* conn) {
    // The outcome is ignored because Stream reads on to the end either way; a cancel that fails
    // only means more rows to discard.
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel != nullptr) {
        std::array<char, 256> error{};
        (void)PQcancel(cancel, error.data(), static_cast<int>(error.size()));
        PQfreeCancel(cancel);
    }
}

std::string Column(PGresult* row, int column) {
    return PQgetisnull(row, 0, column) != 0 ? std::string() : PQgetvalue(row, 0, column);
}

// Adds one group of kPortDaySql to its day. Succeeded passes have an empty failure and so form a
// single group, which is why mean and longest are assigned, not accumulated. A group of 8
// succeeded passes with 96 seconds in all, then one of 2 failed passes, gives 10 passes, a mean of
// 12 seconds and one failure entry counting 2. The division is sound because count(*) of a group
// is at least 1.
void Fold(PGresult* row, PortDaySummary& day) {
    const std::int64_t passes = std::strtoll(PQgetvalue(row, 0, 5), nullptr, 10);
    day.passes += passes;
    switch (std::atoi(PQgetvalue(row, 0, 3))) {
        case kSucceeded:
            day.succeeded += passes;
            day.meanSeconds =
                std::strtod(PQgetvalue(row, 0, 6), nullptr) / static_cast<double>(passes);
            day.longestSeconds = std::strtod(PQgetvalue(row, 0, 7), nullptr);
            break;
        case kFailed:
            day.failed += passes;
            day.failures.push_back({Column(row, 4), passes});
            break;
        default:
            day.unfinished += passes;
            break;
    }
}

}  // namespace

PostgresReader::PostgresReader(const std::string& location)
    : server_(location), shown_(ShownLocation(location)) {}

Result<std::unique_ptr<PostgresReader>> PostgresReader::Open(const std::string& location) {
    std::unique_ptr<PostgresReader> reader(new PostgresReader(location));
    if (!reader->server_.Connected()) {
        return Error{"cannot connect to the job log " + reader->shown_ + ": " +
                     reader->server_.Message()};
    }
    // The setting lasts for the session (false means not just this transaction) and decides on
    // which day kPortDaySql puts a pass. If the server does not know the zone, its own stays in
    // force.
    if (const std::string zone = LocalZone(); !zone.empty()) {
        (void)reader->server_.Run("SELECT set_config('TimeZone', $1, false)", {zone});
    }
    // to_regclass gives null for a table that does not exist, so a missing table is an answer here
    // and not an error.
    const PgResult found = reader->server_.Query("SELECT to_regclass('passes') IS NOT NULL");
    if (!found) {
        return Error{"cannot read the job log " + reader->shown_ + ": " +
                     reader->server_.Message()};
    }
    reader->hasPasses_ = std::string(PQgetvalue(found.get(), 0, 0)) == "t";
    // The names keep the order of the SELECT in ForEach, so an index into columns_ is also the
    // column's index in the result.
    std::istringstream names(PgColumnNames());
    for (std::string name; std::getline(names, name, ',');) {
        reader->columns_.push_back(name);
    }
    return reader;
}

Status PostgresReader::Stream(const std::string& sql, const JobFilter& filter,
                              const std::function<bool(PGresult*)>& onRow) {
    // An empty filter field is sent as NULL, which switches its condition in kWhere off. The order
    // must match $1 to $3 there; since is inclusive, until exclusive.
    const std::array<const char*, 3> params{
        filter.since.empty() ? nullptr : filter.since.c_str(),
        filter.until.empty() ? nullptr : filter.until.c_str(),
        filter.station.empty() ? nullptr : filter.station.c_str()};
    PGconn* conn = server_.get();
    // Single-row mode can only be chosen right after sending, before the first PQgetResult;
    // without it libpq would collect the whole answer in memory.
    if (PQsendQueryParams(conn, sql.c_str(), 3, nullptr, params.data(), nullptr, nullptr, 0) == 0 ||
        PQsetSingleRowMode(conn) == 0) {
        return Error{"cannot read the job log " + shown_ + ": " + server_.Message()};
    }
    std::string failure;
    bool wanted = true;
    // Every result is taken, also after the reader stopped, so that the connection ends clean.
    while (PgResult result{PQgetResult(conn)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_SINGLE_TUPLE) {
            // Once onRow has returned false it is not called again, and the error that the
            // cancelled query then reports is not taken as a failure.
            wanted = wanted && onRow(result.get());
            if (!wanted) {
                Cancel(conn);
            }
        } else if (status != PGRES_TUPLES_OK && wanted && failure.empty()) {
            failure = PQresultErrorMessage(result.get());
        }
    }
    if (!failure.empty()) {
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' ')) {
            failure.pop_back();
        }
        // The caller may already have been given rows when this error comes, so what it saw can be
        // incomplete.
        return Error{"cannot read the job log " + shown_ + ": " + server_.Masked(failure)};
    }
    return Ok();
}

Status PostgresReader::ForEach(const JobFilter& filter,
                               const std::function<bool(const JobRowView&)>& onRow) {
    if (!hasPasses_) {
        return Ok();
    }
    PgRowView view(columns_);
    return Stream(
        "SELECT " + PgColumnNames() + " FROM passes" + kWhere + " ORDER BY start_time, id", filter,
        [&](PGresult* row) {
            view.Show(row);
            return onRow(view);
        });
}

Status PostgresReader::ForEachPortDay(const JobFilter& filter,
                                      const std::function<bool(const PortDaySummary&)>& onPortDay) {
    if (!hasPasses_) {
        return Ok();
    }
    PortDaySummary current;
    bool wanted = true;
    auto streamed =
        Stream(std::string(kPortDaySql) + kWhere + kPortDayOrder, filter, [&](PGresult* row) {
            std::string day = Column(row, 0);
            std::string station = Column(row, 1);
            std::string port = Column(row, 2);
            // A summary is handed on when the first row of another day, station or port arrives;
            // passes is 0 only while no group has been folded in yet.
            if (current.passes > 0 &&
                (day != current.day || station != current.station || port != current.port)) {
                wanted = onPortDay(current);
                current = PortDaySummary{};
                if (!wanted) {
                    return false;
                }
            }
            current.day = std::move(day);
            current.station = std::move(station);
            current.port = std::move(port);
            Fold(row, current);
            return true;
        });
    if (!streamed) {
        return streamed;
    }
    // The last summary has no following row to push it out. It is skipped when the caller has
    // stopped, and a failed stream returns before this, so a half-counted day is not shown.
    if (wanted && current.passes > 0) {
        onPortDay(current);
    }
    return Ok();
}

}  // namespace korbalind::jobs
