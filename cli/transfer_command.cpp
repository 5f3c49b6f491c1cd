#include "cli/transfer_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "cli/console.h"
#include "cli/event_json.h"
#include "cli/port_window.h"
#include "cli/run_output.h"
#include "cli/run_summary.h"
#include "core/file.h"
#include "core/fs_path.h"
#include "core/process_facts.h"
#include "core/terminal_text.h"
#include "core/utc_time.h"
#include "dld/header.h"
#include "jobs/job_location.h"
#include "jobs/job_log.h"
#include "jobs/job_store.h"
#include "jobs/log_writer.h"
#include "runner/pass_facts.h"
#include "runner/station.h"
#include "serial/port_advice.h"
#include "serial/port_names.h"
#include "serial/stable_path.h"
#include "serial/system_port.h"

namespace korbalind::cli {
namespace {

int Refuse(const std::string& message) {
    std::cerr << "korbalind-cli: " << EscapeForTerminal(message) << '\n';
    return 2;
}

// A timestamped hex line for every chunk of bytes sent or received. The file is given
// to it only once every check of the run has passed.
class TraceWriter {
  public:
    TraceWriter() : start_(std::chrono::steady_clock::now()) {}

    void Begin(File file) {
        const std::lock_guard lock(mutex_);
        file_ = std::move(file);
        start_ = std::chrono::steady_clock::now();
    }

    void Write(serial::Port::Direction direction, std::span<const std::uint8_t> bytes) {
        std::string line = direction == serial::Port::Direction::Sent ? ">" : "<";
        for (const std::uint8_t b : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(b));
            line += hex;
        }
        Append(line);
    }
    // What the line reported beside the bytes (parity, framing, overrun errors).
    void Note(const std::string& text) { Append("! " + text); }

    // Why the trace stopped short (a full disk); empty while every line was written.
    std::string Failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

  private:
    // One timestamped line; nothing before Begin.
    void Append(const std::string& body) {
        const std::lock_guard lock(mutex_);
        if (!file_.is_open() || !failure_.empty()) {
            return;  // after a failed write nothing more, so that no line is missing inside
        }
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        char stamp[24];
        std::snprintf(stamp, sizeof stamp, "%11.6f ", t);
        const std::string line = stamp + body + '\n';
        const auto* data = reinterpret_cast<const std::uint8_t*>(line.data());
        if (file_.WriteAt(offset_, {data, line.size()})) {
            offset_ += line.size();
        } else {
            failure_ = CannotWrite(file_.path());
        }
    }

    std::mutex mutex_;
    File file_;
    std::uint64_t offset_ = 0;
    std::string failure_;
    std::chrono::steady_clock::time_point start_;
};

// True when both names lead to one file, or would once created.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const std::filesystem::path pathA = FsPath(a);
    const std::filesystem::path pathB = FsPath(b);
    if (std::filesystem::equivalent(pathA, pathB, ec)) {
        return true;
    }
    // Absolute first: a relative name that does not exist yet stays relative otherwise,
    // and "./out.dld" would not meet "out.dld".
    const auto canonicalA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(pathA, ec), ec);
    if (ec) {
        return false;
    }
    const auto canonicalB =
        std::filesystem::weakly_canonical(std::filesystem::absolute(pathB, ec), ec);
    return !ec && canonicalA == canonicalB;
}

// True when both names lie in one folder and differ only in the case of ASCII letters:
// a USB stick (FAT, exFAT) takes them for one file, and its FUSE drivers even give the
// two spellings different inode numbers, so no identity check can see it.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    std::error_code ec;
    const auto pathA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(FsPath(a), ec), ec);
    const auto pathB =
        std::filesystem::weakly_canonical(std::filesystem::absolute(FsPath(b), ec), ec);
    if (ec || pathA.parent_path() != pathB.parent_path()) {
        return false;
    }
    const std::string nameA = Utf8Path(pathA.filename());
    const std::string nameB = Utf8Path(pathB.filename());
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::ranges::equal(nameA, nameB, {}, lower, lower);
}

// The trace file is checked with the other files, before the port is opened: it never
// names the image or the upload file, and an existing file is replaced only with --force.
std::optional<std::string> TraceRefusal(const TransferOptions& options) {
    if (NamesHiddenStream(options.trace)) {
        return "the trace file " + options.trace + kHiddenStreamRefusal;
    }
    if (SameFile(options.trace, options.file)) {
        return "--trace " + options.trace + " names " + options.file +
               " itself; choose another file for the trace";
    }
    if (SameNameIgnoringCase(options.trace, options.file)) {
        return "--trace " + options.trace + " and " + options.file +
               " differ only in case, and a USB stick takes them for one file; choose "
               "another file for the trace";
    }
    switch (FileIdentity::KindAt(options.trace)) {
        case FileIdentity::Kind::Nothing:
            return std::nullopt;
        case FileIdentity::Kind::SymbolicLink:
            return "the trace file " + options.trace + " is a symbolic link; name the file itself";
        case FileIdentity::Kind::Other:
            return "the trace file " + options.trace + " is not a regular file";
        case FileIdentity::Kind::RegularFile:
            break;
    }
    if (!options.force) {
        return "the trace file " + options.trace +
               " exists; it was kept (use --force to replace it)";
    }
    return std::nullopt;
}

// Creates the trace file once the run's checks have passed: never through a symbolic
// link, never into a file that appeared after the check.
std::optional<std::string> BeginTrace(const TransferOptions& options, TraceWriter& trace) {
    if (options.force && FileIdentity::KindAt(options.trace) == FileIdentity::Kind::RegularFile) {
        RemoveFile(options.trace);  // the user agreed to replace it
    }
    auto file = File::CreateNew(options.trace);
    if (!file) {
        return "cannot create the trace file: " + file.error();
    }
    // A folder that ignores case (a USB stick) makes "TRACE.DLD" and "trace.dld" one file:
    // only now that the trace exists can that be seen.
    std::error_code ec;
    if (std::filesystem::equivalent(FsPath(options.trace), FsPath(options.file), ec)) {
        file.value().Close();
        RemoveFile(options.trace);
        return "--trace " + options.trace + " names " + options.file +
               " itself; choose another file for the trace";
    }
    trace.Begin(std::move(file.value()));
    return std::nullopt;
}

// The ports as the user named them, with their devices; an error for an unknown name
// or a device named twice, under one name or two (a symbolic link and its target).
Result<std::vector<StationPort>> ResolvePorts(const std::vector<std::string>& names) {
    std::vector<StationPort> ports;
    for (const auto& name : names) {
        const auto device = serial::ResolvePort(name);
        if (!device) {
            return Error{serial::UnknownPortText(name)};
        }
        for (const auto& earlier : ports) {
            if (earlier.device == *device) {
                return Error{"port " + name + " is named twice; each port serves one receiver"};
            }
            if (serial::SameDevice(earlier.device, *device)) {
                return Error{"ports " + earlier.name + " and " + name +
                             " are one device named twice; each port serves one receiver"};
            }
        }
        ports.push_back({name, *device});
    }
    return ports;
}

constexpr const char* kJobLogAdvice =
    "; free the log or its disk, name another with --jobs FILE, or run without one with "
    "--no-jobs";

constexpr const char* kServerLogAdvice =
    "; check the server's address and that it runs, and ask its administrator about the "
    "login (korbalind-cli jobs --setup sets the log up), name another log with --jobs, or run "
    "without one with --no-jobs";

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
        return Error{written.error() + advice};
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

void ReportPortEnd(const std::string& prefix, const RunOutcome& outcome) {
    switch (outcome.end) {
        case RunEnd::PortNotOpened:
            std::cerr << "korbalind-cli: " << prefix << EscapeForTerminal(outcome.message) << '\n';
            break;
        case RunEnd::CheckFailed:
            std::cerr << "korbalind-cli: " << prefix << EscapeForTerminal(outcome.message)
                      << (outcome.overwriteDeclined ? " (use --force to replace it)" : "") << '\n';
            break;
        case RunEnd::PassesDone:
            break;
        case RunEnd::Stopped:
            std::cerr << "korbalind-cli: " << prefix
                      << (outcome.passesStopped > 0 ? "stopped during a transfer, " : "stopped ")
                      << "after " << outcome.passesSucceeded << " successful pass(es)\n";
            break;
        case RunEnd::PortLost:
        case RunEnd::NotRecorded:
            std::cerr << "korbalind-cli: " << prefix << EscapeForTerminal(outcome.message) << '\n';
            break;
        case RunEnd::PassFailed:
            // Every failure says why on stderr, for scripts that keep only that; a port
            // that failed before the stop came is told as well.
            if (StopRequested()) {
                std::cerr << "korbalind-cli: " << prefix << "stopped during a transfer\n";
            }
            if (!outcome.portError.empty()) {
                std::cerr << "korbalind-cli: " << prefix << EscapeForTerminal(outcome.portError)
                          << '\n';
            } else if (outcome.message.empty() && !StopRequested()) {
                std::cerr << "korbalind-cli: " << prefix << "the pass ended with \""
                          << EscapeForTerminal(outcome.lastStatus)
                          << "\": the receiver refused or stopped answering\n";
            }
            if (!outcome.message.empty()) {
                std::cerr << "korbalind-cli: " << prefix << EscapeForTerminal(outcome.message)
                          << '\n';
            }
            break;
    }
}

// 0: every pass succeeded; 1: a pass failed or the run was stopped short; 2: refused;
// 3: the job log failed.
int PortExitCode(const TransferOptions& options, const RunOutcome& outcome) {
    switch (outcome.end) {
        case RunEnd::PortNotOpened:
        case RunEnd::CheckFailed:
            return 2;
        case RunEnd::NotRecorded:
            return kExitNotRecorded;
        case RunEnd::PassesDone:
            return outcome.passesFailed == 0 ? 0 : 1;
        case RunEnd::Stopped:
            return options.passes == 0 && outcome.passesSucceeded > 0 &&
                           outcome.passesFailed == 0 && outcome.passesStopped == 0
                       ? 0
                       : 1;
        case RunEnd::PortLost:
        case RunEnd::PassFailed:
            return 1;
    }
    return 1;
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

// The window operations of each port: silent; their information log and error texts
// go to the output thread.
std::unique_ptr<WindowOps> MakePortWindow(RunOutput& output, const std::string& prefix,
                                          serial::Port& port) {
    return std::make_unique<PortWindow>(
        port, [&output, prefix](std::string text) { output.Info(prefix, text); },
        [&output, prefix](std::string text) { output.Warning(prefix, text); });
}

}  // namespace

int RunTransfer(const TransferOptions& options) {
    // The run driver checks the file choice before a byte is sent; a refusal ends in exit 2.
    const bool download = options.uploadType == 0;
    auto ports = ResolvePorts(options.ports);
    if (!ports) {
        return Refuse(ports.error());
    }
    const bool station = ports.value().size() > 1;
    if (station && !options.trace.empty()) {
        return Refuse("--trace records one port; name a single --port with it");
    }
    std::unique_ptr<TraceWriter> trace;
    if (!options.trace.empty()) {
        if (auto refusal = TraceRefusal(options)) {
            return Refuse(*refusal);
        }
        trace = std::make_unique<TraceWriter>();
    }
    if (download) {
        dld::HeaderState header;
        if (auto loaded = dld::LoadHeader(options.file, header); !loaded) {
            return Refuse(loaded.error());
        }
    }
    const jobs::RunIdentity run{NewRunId(), HostName(), ProcessId(),
                                UtcTimestamp(std::chrono::system_clock::now()), MachineId()};
    auto jobLog = OpenJobLog(options, run);
    if (!jobLog) {
        return Refuse(jobLog.error());
    }
    InstallStopHandlers();
    if (jobLog.value()) {
        // A stop request cuts a wait for a server that stalls: the rows go to the spool.
        jobLog.value()->WatchStop(ProcessStop().WaitHandle());
    }

    std::vector<std::string> names;
    for (const auto& port : ports.value()) {
        names.push_back(port.name);
    }
    RunOutput output(options.json ? RunOutput::Form::Json
                     : station    ? RunOutput::Form::Station
                                  : RunOutput::Form::Text,
                     names);
    std::optional<jobs::LogWriter> writer;
    if (jobLog.value()) {
        writer.emplace(*jobLog.value(),
                       [&output](const std::string& text) { output.LogNotice(text); });
    }

    StationSetup setup;
    setup.ports = ports.value();
    setup.request.type = static_cast<UpgradeType>(options.uploadType);
    setup.request.file = options.file;
    setup.request.passes = options.passes;
    setup.request.replaceConfirmed = options.force;
    setup.request.keepGoing = options.keepGoing;
    setup.request.checkBeforeOpening = true;  // a bad FILE or OUT never touches the port
    setup.request.runId = run.runId;
    setup.request.stopText = "stopped by a stop request (Ctrl-C, SIGTERM or SIGHUP)";
    if (trace) {
        setup.request.afterChecks = [&options, &trace] { return BeginTrace(options, *trace); };
    }
    const auto prefixOf = [&setup, station](std::size_t index) {
        return station ? EscapeForTerminal(setup.ports[index].name) + ": " : std::string();
    };
    setup.makePort = [&trace, &output, &prefixOf](std::size_t index) {
        auto port = serial::MakeSystemPort();
        port->SetWarningListener([&output, prefix = prefixOf(index)](const std::string& text) {
            output.Warning(prefix, "warning: " + text);
        });
        if (trace) {
            port->SetTraceSink(
                [&trace](auto direction, auto bytes) { trace->Write(direction, bytes); });
            port->SetTraceNoteSink([&trace](const std::string& text) { trace->Note(text); });
        }
        return port;
    };
    setup.makeWindow = [&output, &prefixOf](std::size_t index, serial::Port& port) {
        return MakePortWindow(output, prefixOf(index), port);
    };
    setup.stop = &ProcessStop();
    setup.pause = [](std::chrono::milliseconds pause) { (void)ProcessStop().WaitFor(pause); };
    if (writer) {
        // The port threads only hand the rows over; the writer's thread waits on the disk.
        setup.sinks.emplace_back([&writer](const RunEvent& e) {
            if (e.kind == RunEventKind::PassStart || e.kind == RunEventKind::PassEnd) {
                writer->Write(*e.record);
            }
        });
        setup.passGate = [&writer](const std::string& port) -> std::optional<std::string> {
            if (!writer->PortFailing(port)) {
                return std::nullopt;
            }
            return "no new pass started: the job log does not take this port's rows (" +
                   writer->lastError() + ")";
        };
    }
    setup.sinks.push_back(output.Sink());

    const std::vector<RunOutcome> outcomes = RunStation(setup);

    nlohmann::ordered_json logEnd;  // null without a job log
    bool allRecorded = true;
    if (writer) {
        const jobs::LogWriter::Final final = writer->Finish();
        allRecorded = final.allRecorded();
        logEnd = ReportLogEnd(output, *jobLog.value(), final);
    }
    const RunSummary summary = Summarize(names, outcomes);
    output.End(outcomes, SummaryJson(summary), SummaryText(summary), logEnd);
    output.Finish();
    if (output.stdoutLost()) {
        std::cerr << "korbalind-cli: standard output was closed during the run; the output "
                     "ended there, the transfers went on to their end\n";
    }
    if (trace) {
        // The transfer stands on its own; the trace that was asked for must not pass for
        // a whole one.
        if (const std::string failure = trace->Failure(); !failure.empty()) {
            std::cerr << "korbalind-cli: warning: the trace " << EscapeForTerminal(options.trace)
                      << " is incomplete: " << EscapeForTerminal(failure) << '\n';
        }
    }
    int exitCode = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ReportPortEnd(prefixOf(i), outcomes[i]);
        const int code = PortExitCode(options, outcomes[i]);
        if (code == kExitNotRecorded || (code == 1 && exitCode != kExitNotRecorded) ||
            (code == 2 && exitCode == 0)) {
            exitCode = code;
        }
    }
    return allRecorded ? exitCode : kExitNotRecorded;
}

}  // namespace korbalind::cli
