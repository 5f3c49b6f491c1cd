#include "cli/job_log_session.h"

#include <iostream>
#include <string>

#include "cli/event_json.h"
#include "core/terminal_text.h"
#include "jobs/job_location.h"
#include "jobs/job_log.h"

namespace korbalind::cli {
namespace {

constexpr const char* kJobLogAdvice =
    "; free the log or its disk, name another with --jobs FILE, or run without one with "
    "--no-jobs";

}  // namespace

constexpr const char* kServerLogAdvice =
    "; check the server's address and that it runs, and ask its administrator about the "
    "login (korbalind-cli jobs --setup sets the log up), name another log with --jobs, or run "
    "without one with --no-jobs";

// A server that refused this station's name said what to do; the log is there.
constexpr const char* kRefusedRunAdvice = "; or run without the line's job log with --no-jobs";

// The job log the options ask for, proven writable before anything is sent: nothing
// with --no-jobs, an error otherwise.
Result<std::unique_ptr<jobs::JobStore>> OpenJobLog(const TransferOptions& options,
                                                   const jobs::RunIdentity& run) {
    if (options.noJobs) {
        return std::unique_ptr<jobs::JobStore>();
    }
    const std::string location = jobs::JobLogLocation(options.jobs);
    if (location.empty()) {
        return Error{"no job log can be kept: " + std::string(jobs::NoDefaultJobLogReason()) +
                     kJobLogAdvice};
    }
    // A server's refusal is the server's business, not this computer's disk.
    const char* advice = jobs::IsServerLocation(location) ? kServerLogAdvice : kJobLogAdvice;
    auto opened = jobs::OpenJobStore(location);
    if (!opened) {
        return Error{opened.error() + advice};
    }
    if (auto written = opened.value()->RecordRun(run); !written) {
        return Error{written.error() + (opened.value()->RunRefused() ? kRefusedRunAdvice : advice)};
    }
    if (const std::string notice = opened.value()->notice(); !notice.empty()) {
        std::cerr << "korbalind-cli: job log: " << EscapeForTerminal(notice) << '\n';
    }
    if (!opened.value()->spoolError().empty()) {
        std::cerr << "korbalind-cli: job log: " << EscapeForTerminal(opened.value()->spoolError())
                  << (opened.value()->spoolUnreadable()
                          ? "\n"
                          : "; the spool is kept and taken in by a later run\n");
    }
    if (const std::size_t imported = opened.value()->imported(); imported > 0) {
        std::cerr << "korbalind-cli: job log: " << imported << " row(s) taken in from the spool "
                  << opened.value()->spoolPath() << '\n';
    }
    return std::move(opened.value());
}

// What the job log's end says: on stderr and as a job_log event, and as the summary's
// job_log member.
nlohmann::ordered_json ReportLogEnd(RunOutput& output, const jobs::JobStore& log,
                                    const jobs::LogWriter::Final& final) {
    const std::string path = log.location();
    nlohmann::ordered_json json{{"path", path},
                                {"all_recorded", final.allRecorded()},
                                {"spooled", final.spooled.size()},
                                {"lost", final.lost.size()}};
    if (final.allRecorded()) {
        return json;
    }
    json["spool"] = log.spoolPath();
    json["message"] = final.error;
    std::string said = final.error;
    if (!final.spooled.empty()) {
        said += "; " + std::to_string(final.spooled.size()) + " pass(es) are not in the job log " +
                path + " yet: they wait in " + log.spoolPath() +
                ", which the next download, upload or jobs command takes in first";
    }
    if (!final.lost.empty()) {
        said += "; " + std::to_string(final.lost.size()) +
                " pass(es) are in neither: their records follow on stderr";
    }
    output.LogNotice(said);
    for (const auto& record : final.lost) {
        // The last place left for the record: whoever runs this keeps stderr.
        output.LogNotice("not recorded: " + JsonLine(PassRecordJson(record)));
    }
    return json;
}

}  // namespace korbalind::cli
