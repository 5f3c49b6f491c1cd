#include "cli/transfer_command.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/amounts.h"
#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/job_log_session.h"
#include "cli/port_window.h"
#include "cli/run_output.h"
#include "cli/run_summary.h"
#include "cli/terminal.h"
#include "cli/trace_file.h"
#include "core/file.h"
#include "core/fs_path.h"
#include "core/process_facts.h"
#include "core/terminal_text.h"
#include "core/utc_time.h"
#include "dld/header.h"
#include "dld/inspect.h"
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
    return AsInt(ExitCode::Refused);
}

// Why FILE cannot be sent, said here once on stderr: the run would refuse it again
// with a status text of its own.
std::optional<std::string> ImageRefusal(const std::string& file) {
    dld::HeaderState header;
    if (auto loaded = dld::LoadHeader(file, header); !loaded) {
        return loaded.error();
    }
    auto image = ReadWholeFile(file, dld::kMaxDownloadFileBytes);
    if (!image) {
        return image.error();
    }
    auto inspection = dld::InspectDownloadImage(image.value(), file);
    if (!inspection) {
        return inspection.error();
    }
    if (const Status downloadable = dld::CheckDownloadable(inspection.value()); !downloadable) {
        return file + ": " + downloadable.error();
    }
    return std::nullopt;
}

// --verbose: what the run will use, said before anything is sent.
void SayWhatRunsWhere(const TransferOptions& options, const std::vector<StationPort>& ports,
                      const jobs::JobStore* log) {
    for (const auto& port : ports) {
        std::cerr << "korbalind-cli: port " << EscapeForTerminal(port.name) << " is "
                  << EscapeForTerminal(port.device) << '\n';
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(FsPath(options.file), ec);
    const std::string path = ec ? options.file : Utf8Path(absolute.lexically_normal());
    if (options.uploadType == 0) {
        const FileFacts facts = ReadFileFacts(options.file);
        std::cerr << "korbalind-cli: image " << EscapeForTerminal(path) << " ("
                  << ExactBytes(facts.size) << ", SHA-256 " << facts.sha256 << ")\n";
    } else {
        std::cerr << "korbalind-cli: upload into " << EscapeForTerminal(path) << '\n';
    }
    std::cerr << "korbalind-cli: "
              << (log ? "job log " + EscapeForTerminal(log->location())
                      : std::string("no job log (--no-jobs)"))
              << '\n';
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

// The window operations of each port: silent; their information log and error texts
// go to the output thread.
std::unique_ptr<UserInterface> MakePortWindow(RunOutput& output, const std::string& prefix,
                                              serial::Port& port) {
    return std::make_unique<PortWindow>(
        port, [&output, prefix](const std::string& text) { output.Info(prefix, text); },
        [&output, prefix](const std::string& text) { output.Warning(prefix, text); });
}

}  // namespace

int RunTransfer(const TransferOptions& options) {
    // First made, last gone: every file of the run is written and closed before it ends.
    const RunWriting writing;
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
        if (auto refusal = ImageRefusal(options.file)) {
            return Refuse(*refusal);
        }
    }
    const jobs::RunIdentity run{NewRunId(), HostName(), ProcessId(),
                                UtcTimestamp(std::chrono::system_clock::now()), MachineId()};
    auto jobLog = OpenJobLog(options, run);
    if (!jobLog) {
        return Refuse(jobLog.error());
    }
    if (options.verbose) {
        SayWhatRunsWhere(options, ports.value(), jobLog.value().get());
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
                     names, options.quiet);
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
    setup.request.verifyImage = options.verifyImage;
    setup.request.verifyAfterDownload = options.verifyAfterDownload;
    if (options.connectTimeout > 0) {
        setup.request.connectTimeout = std::chrono::seconds(options.connectTimeout);
    }
    setup.request.checkBeforeOpening = true;  // a bad FILE or OUT never touches the port
    setup.request.runId = run.runId;
    setup.request.stopText = StopRequestText();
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
        setup.passGate = [&writer](const std::string& port) -> Status {
            if (!writer->PortFailing(port)) {
                return Ok();
            }
            return Error{"no new pass started: the job log does not take this port's rows (" +
                         writer->lastError() + ")"};
        };
    }
    setup.sinks.push_back(output.Sink());

    const auto started = std::chrono::steady_clock::now();
    const std::vector<RunOutcome> outcomes = RunStation(setup);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    nlohmann::ordered_json logEnd;  // null without a job log
    bool allRecorded = true;
    if (writer) {
        const jobs::LogWriter::Final final = writer->Finish();
        allRecorded = final.allRecorded();
        logEnd = ReportLogEnd(output, *jobLog.value(), final);
    }
    const RunSummary summary = Summarize(names, outcomes, wallSeconds);
    // A station's summary follows its lines on standard output; a single port's goes to
    // stderr, so that the last line of standard output stays the final status text.
    const auto terminal = StdoutTerminalSize();
    const std::size_t width = terminal ? static_cast<std::size_t>(terminal->columns) : 0;
    output.End(outcomes, SummaryJson(summary),
               SummaryText(summary, station ? "summary: " : "korbalind-cli: summary: ", width),
               logEnd);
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
    ExitCode exitCode = allRecorded ? ExitCode::Success : ExitCode::NotRecorded;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ReportPortEnd(prefixOf(i), outcomes[i]);
        exitCode = Worse(exitCode, PortExitCode(outcomes[i], options.passes == 0, StopRequested()));
    }
    return AsInt(exitCode);
}

}  // namespace korbalind::cli
