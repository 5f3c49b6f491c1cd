#include "jobs/postgres_reader.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "jobs/job_location.h"
#include "jobs/log_writer.h"
#include "jobs/pass_columns.h"
#include "jobs/pass_summary.h"
#include "jobs/postgres_schema.h"
#include "jobs/server_log.h"

namespace korbalind::jobs {
namespace {

// A server that sends nothing for this long while rows are due is left: it is stopped, or
// waits for something that does not come. A server that sends rows, however slowly, is not.
constexpr std::chrono::seconds kSilence{30};
// What a healthy server needs to end a statement it was asked to cancel.
constexpr std::chrono::milliseconds kStoppedGrace{2000};

// The type ids of the server's integer and floating-point columns.
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat8 = 701;

// Both bounds are instants, whatever form a row's start time was written in.
constexpr const char* kWhere =
    " WHERE ($1::timestamptz IS NULL OR p.start_time::timestamptz >= $1::timestamptz)"
    " AND ($2::timestamptz IS NULL OR p.start_time::timestamptz < $2::timestamptz)"
    " AND ($3::text IS NULL OR p.host = $3)";

// A run that has not said it lives for this long is gone (killed, or its computer lost
// power): its passes still running read as abandoned.
constexpr auto kUnseenFor = 5 * LogWriter::kSeenEvery;

// The pass's columns as a reader lists them: the outcome of a pass whose run is gone reads
// as abandoned.
std::string SelectList() {
    std::string list = "p.id";
    for (const auto& column : PassColumns()) {
        if (column.name == "outcome") {
            list +=
                ", CASE WHEN p.outcome = 'running' AND coalesce(r.last_seen, "
                "p.start_time::timestamptz) < now() - interval '" +
                std::to_string(kUnseenFor.count()) +
                " seconds' THEN 'abandoned' ELSE p.outcome END AS outcome";
        } else {
            list.append(", p.").append(column.name);
        }
    }
    return list + " FROM passes p LEFT JOIN runs r ON r.run_id = p.run_id";
}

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

}  // namespace

PostgresReader::PostgresReader(const std::string& location, int stopDescriptor)
    : server_(location, PgConnection::Use::Reader, stopDescriptor),
      shown_(ShownLocation(location)),
      stopDescriptor_(stopDescriptor) {}

Result<std::unique_ptr<PostgresReader>> PostgresReader::Open(const std::string& location,
                                                             int stopDescriptor) {
    std::unique_ptr<PostgresReader> reader(new PostgresReader(location, stopDescriptor));
    if (!reader->server_.Connected()) {
        return Error{"cannot connect to the job log " + reader->shown_ + ": " +
                     reader->server_.Message()};
    }
    const PgResult found = reader->server_.Query(
        "SELECT to_regclass('passes') IS NOT NULL, to_regclass('passes') IS NULL OR "
        "(has_table_privilege('passes', 'SELECT') AND has_table_privilege('runs', 'SELECT')), "
        "session_user");
    if (!found) {
        return Error{"cannot read the job log " + reader->shown_ + ": " +
                     reader->server_.Message()};
    }
    reader->hasPasses_ = std::string(PQgetvalue(found.get(), 0, 0)) == "t";
    if (std::string(PQgetvalue(found.get(), 0, 1)) != "t") {
        const std::string login = PQgetvalue(found.get(), 0, 2);
        return Error{"the login " + login + " may not read the job log " + reader->shown_ +
                     " (a station only writes its passes): read it as a supervisor, a login "
                     "the line's administrator makes a member of " +
                     kSupervisorRole + " (GRANT " + kSupervisorRole + " TO " + login + ")"};
    }
    std::istringstream names(PgColumnNames());
    for (std::string name; std::getline(names, name, ',');) {
        reader->columns_.push_back(name);
    }
    return reader;
}

Status PostgresReader::Stream(const std::string& sql, const JobFilter& filter,
                              const std::function<bool(PGresult*)>& onRow) {
    const std::array<const char*, 3> params{
        filter.since.empty() ? nullptr : filter.since.c_str(),
        filter.until.empty() ? nullptr : filter.until.c_str(),
        filter.station.empty() ? nullptr : filter.station.c_str()};
    PGconn* conn = server_.get();
    if (PQsendQueryParams(conn, sql.c_str(), 3, nullptr, params.data(), nullptr, nullptr, 0) == 0 ||
        PQsetSingleRowMode(conn) == 0) {
        return Error{"cannot read the job log " + shown_ + ": " + server_.Message()};
    }
    std::string failure;
    bool wanted = true;
    bool stopped = false;
    // Every result is taken, also after the reader stopped, so that the connection ends clean.
    for (;;) {
        const Waited waited = WaitForRows(conn, stopped);
        if (waited == Waited::Silent && stopped) {
            return Error{stopRequested_ ? "the listing was stopped before its end"
                                        : "the server did not end the listing when asked"};
        }
        if (waited == Waited::Silent) {
            return Error{"cannot read the job log " + shown_ + ": the server sent nothing for " +
                         std::to_string(kSilence.count()) +
                         " s (it is stopped, overloaded or waits for a lock someone holds); "
                         "the listing is incomplete: try again, or ask the server's "
                         "administrator"};
        }
        if (waited == Waited::Stopped && !stopped) {
            stopped = true;
            wanted = false;
            Cancel(conn);
        }
        if (PQisBusy(conn) != 0) {
            continue;
        }
        PgResult result{PQgetResult(conn)};
        if (!result) {
            break;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_SINGLE_TUPLE) {
            wanted = wanted && onRow(result.get());
            if (!wanted && !stopped) {
                stopped = true;
                Cancel(conn);
            }
        } else if (status != PGRES_TUPLES_OK && wanted && failure.empty()) {
            failure = PQresultErrorMessage(result.get());
        }
    }
    if (stopped && stopRequested_) {
        return Error{"the listing was stopped before its end"};
    }
    if (!failure.empty()) {
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' ')) {
            failure.pop_back();
        }
        return Error{"cannot read the job log " + shown_ + ": " + server_.Masked(failure) +
                     "; ask the server's administrator"};
    }
    return Ok();
}

PostgresReader::Waited PostgresReader::WaitForRows(PGconn* conn, bool stopped) {
    auto silentUntil = std::chrono::steady_clock::now() + (stopped ? kStoppedGrace : kSilence);
    while (PQisBusy(conn) != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            silentUntil - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Waited::Silent;
        }
        std::array<pollfd, 2> fds{pollfd{PQsocket(conn), POLLIN, 0},
                                  pollfd{stopDescriptor_, POLLIN, 0}};
        const nfds_t count = stopDescriptor_ >= 0 && !stopped ? 2 : 1;
        (void)::poll(fds.data(), count, static_cast<int>(left.count()));
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            stopRequested_ = true;
            return Waited::Stopped;
        }
        if (fds[0].revents != 0) {
            if (PQconsumeInput(conn) == 0) {
                return Waited::Ready;  // the connection's end: PQgetResult says why
            }
            // Rows come: the server is alive, however long the whole listing takes.
            silentUntil = std::chrono::steady_clock::now() + (stopped ? kStoppedGrace : kSilence);
        }
    }
    return Waited::Ready;
}

Result<ListingSurvey> PostgresReader::Survey(const JobFilter& filter) {
    if (!hasPasses_) {
        return ListingSurvey{};
    }
    ListingSurvey survey;
    // Grouped by station first: the distinct counts then take a row per station, not one
    // per pass.
    auto read = Stream(
        "SELECT coalesce(max(g.top), 0), count(DISTINCT g.host), count(*), count(DISTINCT "
        "g.host || '/' || substr(g.machine_id, 1, " +
            std::to_string(kShownMachineDigits) +
            ")) FROM (SELECT p.host, p.machine_id, max(p.id) AS top FROM passes p" + kWhere +
            " GROUP BY p.host, p.machine_id) AS g",
        filter, [&survey](PGresult* row) {
            survey.largestId = std::strtoll(PQgetvalue(row, 0, 0), nullptr, 10);
            survey.hosts = std::strtoll(PQgetvalue(row, 0, 1), nullptr, 10);
            survey.stations = std::strtoll(PQgetvalue(row, 0, 2), nullptr, 10);
            survey.shownStations = std::strtoll(PQgetvalue(row, 0, 3), nullptr, 10);
            return true;
        });
    if (!read) {
        return Error{read.error()};
    }
    return survey;
}

Status PostgresReader::ForEach(const JobFilter& filter,
                               const std::function<bool(const JobRowView&)>& onRow) {
    if (!hasPasses_) {
        return Ok();
    }
    PgRowView view(columns_);
    return Stream("SELECT " + SelectList() + kWhere + " ORDER BY p.start_time, p.id", filter,
                  [&](PGresult* row) {
                      view.Show(row);
                      return onRow(view);
                  });
}

Status PostgresReader::ForEachPortDay(const JobFilter& filter, const SummaryView& view,
                                      const std::function<bool(const PortDaySummary&)>& onPortDay) {
    if (!hasPasses_) {
        return Ok();
    }
    SummaryFold fold(view);
    const auto text = [](PGresult* row, int column) {
        return std::string_view(PQgetvalue(row, 0, column),
                                static_cast<std::size_t>(PQgetlength(row, 0, column)));
    };
    auto streamed = Stream(
        std::string("SELECT ") + kSummaryColumns + " FROM passes p" + kWhere, filter,
        [&](PGresult* row) {
            fold.Add({text(row, 0), text(row, 1), text(row, 2), text(row, 3), text(row, 4) != "0",
                      text(row, 5) != "0", std::strtod(PQgetvalue(row, 0, 6), nullptr),
                      text(row, 7), text(row, 8), text(row, 9), text(row, 10) == "t"});
            return true;
        });
    if (!streamed) {
        return streamed;
    }
    (void)fold.Emit(onPortDay);
    return Ok();
}

}  // namespace korbalind::jobs
