#include "cli/jobs_command.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "cli/console.h"
#include "cli/csv_cell.h"
#include "cli/event_json.h"
#include "cli/json_text.h"
#include "cli/summary_output.h"
#include "core/fs_path.h"
#include "core/terminal_text.h"
#include "jobs/job_location.h"
#include "jobs/job_log.h"
#include "jobs/job_reader.h"
#include "jobs/server_log.h"
#include "jobs/time_bound.h"

namespace korbalind::cli {
namespace {

using Json = nlohmann::ordered_json;
using jobs::Cell;
using jobs::CellType;
using jobs::JobRowView;
using jobs::PortDaySummary;

// Decimal kilobytes: a stored rate of 11520 is shown as 11.5 kB/s.
constexpr double kBytesPerKilobyte = 1e3;

// A listing the user stopped, as a shell counts an end by Ctrl-C.
constexpr int kExitStopped = 130;

// The message may carry a path or text the user typed, so it is escaped as a whole. The result is
// the exit code RunJobs returns.
int Refuse(const std::string& message) {
    std::cerr << "korbalind-cli: " << EscapeForTerminal(message) << '\n';
    return 2;
}

// Columns the log keeps as 0 or 1 and the listings show as true or false.
bool IsFlag(const std::string& column) {
    static const std::set<std::string> kFlags{"finished", "succeeded"};
    return kFlags.count(column) > 0;
}

// For Integer and Real cells only. A real goes through the JSON writer, which gives a short text
// that reads back as the same double: 0.1 stays 0.1, where std::to_string would give 0.100000.
std::string Number(const Cell& cell) {
    return cell.type == CellType::Integer ? std::to_string(cell.integer) : Json(cell.real).dump();
}

// A Null cell becomes JSON null, which keeps it apart from an empty text.
Json CellJson(const std::string& column, const Cell& cell) {
    switch (cell.type) {
        case CellType::Integer:
            return IsFlag(column) ? Json(cell.integer != 0) : Json(cell.integer);
        case CellType::Real:
            return cell.real;
        case CellType::Text:
            return std::string(cell.text);
        case CellType::Null:
            break;
    }
    return nullptr;
}

// Follows CellJson's choices, except that a Null cell becomes an empty CSV cell and so looks like
// an empty text.
std::string CellCsv(const std::string& column, const Cell& cell) {
    switch (cell.type) {
        case CellType::Integer:
            if (IsFlag(column)) {
                return cell.integer != 0 ? "true" : "false";
            }
            return Number(cell);
        case CellType::Real:
            return Number(cell);
        case CellType::Text:
            return CsvText(cell.text);
        case CellType::Null:
            break;
    }
    return {};
}

std::string Outcome(const JobRowView& row) {
    const std::string recorded = row.Text("outcome");
    if (recorded.empty()) {  // a log of the first layout, read as it is
        if (row.Find("finished").integer == 0) {
            return "unfinished";
        }
        return row.Find("succeeded").integer != 0 ? "succeeded" : "failed";
    }
    // A running row whose run is gone from this computer was abandoned.
    PassRecord pass;
    pass.outcome = PassOutcomeFromName(recorded);
    pass.host = row.Text("host");
    pass.machineId = row.Text("machine_id");
    pass.processId = row.Find("pid").integer;
    jobs::MarkAbandoned(pass);
    if (pass.outcome == PassOutcome::Running && pass.host.empty()) {
        return "unfinished";  // written by a run that did not say where it ran
    }
    return std::string(PassOutcomeName(pass.outcome));
}

// A numeric column can deliver an Integer cell, whose value is not in the real field, so the type
// decides which field is read.
double Real(const Cell& cell) {
    return cell.type == CellType::Integer ? static_cast<double>(cell.integer) : cell.real;
}

// Counts bytes and never cuts: a text longer than width pushes the rest of its line to the right.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// Everything that came from a file name, a device or a receiver is escaped: a name with
// a line break or an escape sequence must not forge lines or reach the terminal.
std::string TextLine(const JobRowView& row, const jobs::ListingSurvey& survey) {
    const int idWidth = std::max(5, static_cast<int>(std::to_string(survey.largestId).size()));
    char id[32];
    std::snprintf(id, sizeof id, "%*lld", idWidth, static_cast<long long>(row.Find("id").integer));
    // A log of several stations says whose each pass is; a host name two computers share
    // is told apart by the machine id.
    std::string station;
    if (survey.stations > 1) {
        station = row.Text("host");
        if (survey.stations > survey.hosts) {
            const std::string machine = row.Text("machine_id");
            station.append("#").append(survey.shownStations < survey.stations
                                           ? machine
                                           : machine.substr(0, jobs::kShownMachineDigits));
        }
        station = Padded(EscapeForTerminal(station), 16) + " ";
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%9.1f kB/s %7.1f s",
                  Real(row.Find("rate_bps")) / kBytesPerKilobyte, Real(row.Find("duration_s")));
    return std::string(id) + "  " + EscapeForTerminal(row.Text("start_time")) + "  " + station +
           Padded(EscapeForTerminal(row.Text("port")), 14) + " " +
           Padded(EscapeForTerminal(row.Text("direction")), 8) + " " + Padded(Outcome(row), 10) +
           " " + numbers + "  " + EscapeForTerminal(row.Text("file_path")) + "  " +
           EscapeForTerminal(row.Text("result"));
}

void PrintCsvHeader(const std::vector<std::string>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::cout << (i == 0 ? "" : ",") << CsvText(columns[i]);
    }
    std::cout << '\n';
}

bool PrintRow(const JobRowView& row, JobsFormat format, const jobs::ListingSurvey& survey) {
    switch (format) {
        case JobsFormat::Json: {
            Json object = Json::object();
            for (std::size_t i = 0; i < row.size(); ++i) {
                const Cell& cell = row.At(i);
                if (row.name(i) == "file_path" && cell.type == CellType::Text) {
                    // As in a run's pass record: a name that is not UTF-8 keeps its bytes.
                    PutPath(object, row.name(i), cell.text);
                } else if (row.name(i) == "outcome" && cell.type == CellType::Text) {
                    object[row.name(i)] = Outcome(row);  // as the text listing says it
                } else {
                    object[row.name(i)] = CellJson(row.name(i), cell);
                }
            }
            std::cout << JsonLine(object) << '\n';
            break;
        }
        case JobsFormat::Csv:
            for (std::size_t i = 0; i < row.size(); ++i) {
                const bool outcome = row.name(i) == "outcome" && row.At(i).type == CellType::Text;
                std::cout << (i == 0 ? "" : ",")
                          << (outcome ? CsvText(Outcome(row)) : CellCsv(row.name(i), row.At(i)));
            }
            std::cout << '\n';
            break;
        case JobsFormat::Text:
            std::cout << TextLine(row, survey) << '\n';
            break;
    }
    return static_cast<bool>(std::cout);
}

// The span's bounds in the log's form; a bare date in --until takes in that whole day.
Result<jobs::JobFilter> Span(const JobsOptions& options) {
    jobs::JobFilter filter;
    // Leaves stored empty for an open bound. A parse error gets the option's name in front, so the
    // user can tell which of the two bounds was refused.
    const auto bound = [](const char* option, const std::string& text, jobs::DateEdge edge,
                          std::string& stored) -> Status {
        if (text.empty()) {
            return Ok();
        }
        auto instant = jobs::ParseInstant(text, edge);
        if (!instant) {
            return Error{std::string(option) + ": " + instant.error()};
        }
        stored = jobs::StoredTime(instant.value());
        return Ok();
    };
    if (auto since = bound("--since", options.since, jobs::DateEdge::DayStart, filter.since);
        !since) {
        return Error{since.error()};
    }
    if (auto until = bound("--until", options.until, jobs::DateEdge::NextDay, filter.until);
        !until) {
        return Error{until.error()};
    }
    return filter;
}

}  // namespace

// The file's log; null when there is no file yet.
Result<std::unique_ptr<jobs::JobSource>> OpenFileLog(const std::string& path) {
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // examined is treated like one with no file.
    std::error_code missing;
    if (!std::filesystem::exists(FsPath(path), missing)) {
        return std::unique_ptr<jobs::JobSource>();
    }
    // Rows a run could not write wait in the spool beside the log: they are taken in
    // first, where this user may write the log; a reader that may not lists what is there.
    if (std::filesystem::exists(FsPath(jobs::SpoolPath(path)), missing)) {
        // A failed import is only a warning: the passes already in the log can still be listed.
        if (auto imported = jobs::JobLog::ImportSpool(path); !imported) {
            std::cerr << "korbalind-cli: the spool " << EscapeForTerminal(jobs::SpoolPath(path))
                      << " was not taken in (" << EscapeForTerminal(imported.error())
                      << "); its passes are not listed\n";
        }
    }
    // Opened after the import, so the rows just taken in are there to be read.
    auto reader = jobs::JobReader::Open(path);
    if (!reader) {
        return Error{reader.error()};
    }
    return std::unique_ptr<jobs::JobSource>(std::move(reader.value()));
}

// The server's log, after this station's spool for it was sent where there is one.
Result<std::unique_ptr<jobs::JobSource>> OpenServerLog(const std::string& location) {
    std::error_code missing;
    if (std::filesystem::exists(FsPath(jobs::ServerSpoolPath(location)), missing)) {
        auto store = jobs::OpenJobStore(location);
        const std::string failure = store ? store.value()->spoolError() : store.error();
        if (!failure.empty()) {
            std::cerr << "korbalind-cli: the spool "
                      << EscapeForTerminal(jobs::ServerSpoolPath(location)) << " was not sent ("
                      << EscapeForTerminal(failure) << "); its passes are not listed\n";
        }
    }
    return jobs::OpenServerReader(location, ProcessStop().WaitHandle());
}

int SetUp(const std::string& location) {
    if (!jobs::IsServerLocation(location)) {
        return Refuse("--setup takes a server's connection string (postgresql://...), not " +
                      location);
    }
    const auto set = jobs::SetUpServerLog(location);
    if (!set) {
        return Refuse(set.error());
    }
    std::cout << "job log " << jobs::ShownLocation(location) << " is set up: tables owned by "
              << jobs::kOwnerRole << "; stations log in as roles of their own in "
              << jobs::kStationRole << " (CREATE ROLE station_01 LOGIN PASSWORD '...' IN ROLE "
              << jobs::kStationRole << "), supervisors in " << jobs::kSupervisorRole << "\n";
    if (!set.value().empty()) {
        // Each row's start is the station's own word: a login that wrote under another's
        // host before the bindings may have been bound to it.
        std::cerr << "korbalind-cli: job log: each host and machine id is now bound to the "
                     "login of its earliest run or pass; these were written by more than one "
                     "login, check that each is bound to the login that writes it now (SELECT "
                     "* FROM stations), and move it if not (UPDATE stations SET station_role = "
                     "'...' WHERE host = '...' AND machine_id = '...'):\n";
        std::istringstream lines(set.value());
        for (std::string line; std::getline(lines, line);) {
            std::cerr << "  " << EscapeForTerminal(line) << '\n';
        }
    }
    return 0;
}

namespace {

// A Ctrl-C, whichever statement of the listing it stopped.
int Stopped() {
    std::cout.flush();
    std::cerr << "korbalind-cli: the listing was stopped before its end\n";
    return kExitStopped;
}

}  // namespace

int RunJobs(const JobsOptions& options) {
    if (!options.setup.empty()) {
        return SetUp(options.setup);
    }
    auto span = Span(options);
    if (!span) {
        return Refuse(span.error());
    }
    span.value().station = options.station;
    // A mistyped --by or --shift is refused whether or not the log holds passes yet.
    auto view = ParseSummaryView(options.by, options.shifts);
    if (!view) {
        return Refuse(view.error());
    }
    // Ctrl-C ends the listing cleanly: a server is told to stop sending. A reader that
    // stops early (jobs | head) ends the listing with 1, not the process.
    InstallStopHandlers();
    const std::string path = jobs::JobLogLocation(options.file);
    if (path.empty()) {
        return Refuse("no job log: " + std::string(jobs::NoDefaultJobLogReason()) +
                      " (use --jobs FILE)");
    }
    auto reader = jobs::IsServerLocation(path) ? OpenServerLog(path) : OpenFileLog(path);
    if (!reader) {
        return StopRequested() ? Stopped() : Refuse(reader.error());
    }
    if (!reader.value()) {
        std::cerr << "korbalind-cli: no pass has been recorded in " << EscapeForTerminal(path)
                  << " yet\n";
        return 0;
    }
    jobs::JobSource& log = *reader.value();
    log.WatchStop(ProcessStop().WaitHandle());
    if (!log.HasPasses()) {
        std::cerr << "korbalind-cli: no pass has been recorded in "
                  << (jobs::IsServerLocation(path) ? jobs::ShownLocation(path) : path) << " yet\n";
        return 0;
    }
    Status read = Ok();
    if (options.summary) {
        auto survey = log.Survey(span.value());
        if (!survey) {
            return StopRequested() ? Stopped() : Refuse(survey.error());
        }
        // A shared log, or a file more than one station wrote, names the station.
        const SummaryLayout layout{options.format, log.PerStation() || survey.value().hosts > 1,
                                   view.value()};
        PrintSummaryHeading(layout);
        read = log.ForEachPortDay(span.value(), layout.view, [&layout](const PortDaySummary& s) {
            return !StopRequested() && PrintSummary(s, layout);
        });
    } else {
        if (options.format == JobsFormat::Csv) {
            PrintCsvHeader(log.columns());
            std::cout.flush();  // a reader sees the listing begin before the rows come
        }
        jobs::ListingSurvey survey;
        if (options.format == JobsFormat::Text) {
            auto surveyed = log.Survey(span.value());
            if (!surveyed) {
                return StopRequested() ? Stopped() : Refuse(surveyed.error());
            }
            survey = surveyed.value();
        }
        read = log.ForEach(span.value(), [&options, &survey](const JobRowView& row) {
            return !StopRequested() && PrintRow(row, options.format, survey);
        });
    }
    if (StopRequested()) {
        return Stopped();
    }
    if (!read) {
        std::cout.flush();
        return Refuse(read.error());
    }
    if (!std::cout.flush()) {
        std::cerr << "korbalind-cli: the listing could not be written out completely "
                     "(standard output was closed or is full)\n";
        return 1;
    }
    return 0;
}

}  // namespace korbalind::cli
