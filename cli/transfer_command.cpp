#include "cli/transfer_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "cli/cli_window.h"
#include "cli/console.h"
#include "cli/event_json.h"
#include "cli/job_recorder.h"
#include "cli/port_window.h"
#include "cli/station_display.h"
#include "dld/header.h"
#include "jobs/job_log.h"
#include "runner/station.h"
#include "serial/port_advice.h"
#include "serial/port_names.h"
#include "serial/system_port.h"

namespace korbalind::cli {
namespace {

int Refuse(const std::string& message) {
    std::cerr << "korbalind-cli: " << message << '\n';
    return 2;
}

// A timestamped hex line for every chunk of bytes sent or received.
class TraceWriter {
  public:
    explicit TraceWriter(std::FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}
    ~TraceWriter() { std::fclose(out_); }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void Write(serial::Port::Direction direction, std::span<const std::uint8_t> bytes) {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(out_, "%11.6f %s", t, direction == serial::Port::Direction::Sent ? ">" : "<");
        for (const std::uint8_t b : bytes) {
            std::fprintf(out_, " %02X", static_cast<unsigned>(b));
        }
        std::fputc('\n', out_);
    }
    // What the line reported beside the bytes (parity, framing, overrun errors).
    void Note(const std::string& text) {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(out_, "%11.6f ! %s\n", t, text.c_str());
    }

  private:
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
};

// The ports as the user named them, with their devices; an error for an unknown name
// or a port named twice.
Result<std::vector<StationPort>> ResolvePorts(const std::vector<std::string>& names) {
    std::vector<StationPort> ports;
    std::set<std::string> devices;
    for (const auto& name : names) {
        const auto device = serial::ResolvePort(name);
        if (!device) {
            return Error{serial::UnknownPortText(name)};
        }
        if (!devices.insert(*device).second) {
            return Error{"port " + name + " is named twice; each port serves one receiver"};
        }
        ports.push_back({name, *device});
    }
    return ports;
}

// The job log the options ask for; nothing with --no-jobs, or when the default one
// cannot be kept (then with a warning: the transfer matters more than its record).
Result<std::unique_ptr<jobs::JobLog>> OpenJobLog(const TransferOptions& options) {
    if (options.noJobs || (options.jobs.empty() && !jobs::JobLogAvailable())) {
        return std::unique_ptr<jobs::JobLog>();
    }
    const std::string path = options.jobs.empty() ? jobs::DefaultJobLogPath() : options.jobs;
    if (path.empty()) {
        std::cerr << "korbalind-cli: no job log is kept: neither XDG_DATA_HOME nor HOME is set "
                     "(use --jobs FILE)\n";
        return std::unique_ptr<jobs::JobLog>();
    }
    auto opened = jobs::JobLog::Open(path);
    if (!opened && !options.jobs.empty()) {
        return Error{opened.error() + " (use --no-jobs to run without a job log)"};
    }
    if (!opened) {
        std::cerr << "korbalind-cli: no job log is kept: " << opened.error() << '\n';
        return std::unique_ptr<jobs::JobLog>();
    }
    return std::move(opened.value());
}

void ReportPortEnd(const std::string& prefix, const RunOutcome& outcome) {
    switch (outcome.end) {
        case RunEnd::PortNotOpened:
            std::cerr << "korbalind-cli: " << prefix << outcome.message << '\n';
            break;
        case RunEnd::CheckFailed:
            std::cerr << "korbalind-cli: " << prefix << outcome.message
                      << (outcome.overwriteDeclined ? " (use --force to replace it)" : "") << '\n';
            break;
        case RunEnd::PassesDone:
            break;
        case RunEnd::Stopped:
            std::cerr << "korbalind-cli: " << prefix << "stopped after " << outcome.passesSucceeded
                      << " successful pass(es)\n";
            break;
        case RunEnd::PortLost:
            std::cerr << "korbalind-cli: " << prefix << outcome.message << '\n';
            break;
        case RunEnd::PassFailed:
            // Every failure says why on stderr, for scripts that keep only that; a port
            // that failed before the stop came is told as well.
            if (StopRequested()) {
                std::cerr << "korbalind-cli: " << prefix << "stopped during a transfer\n";
            }
            if (!outcome.portError.empty()) {
                std::cerr << "korbalind-cli: " << prefix << outcome.portError << '\n';
            } else if (outcome.message.empty() && !StopRequested()) {
                std::cerr << "korbalind-cli: " << prefix << "the pass ended with \""
                          << outcome.lastStatus
                          << "\": the receiver refused or stopped answering\n";
            }
            if (!outcome.message.empty()) {
                std::cerr << "korbalind-cli: " << prefix << outcome.message << '\n';
            }
            break;
    }
}

// 0: every pass succeeded; 1: a pass failed or the run was stopped short; 2: refused.
int PortExitCode(const TransferOptions& options, const RunOutcome& outcome) {
    switch (outcome.end) {
        case RunEnd::PortNotOpened:
        case RunEnd::CheckFailed:
            return 2;
        case RunEnd::PassesDone:
            return outcome.passesFailed == 0 ? 0 : 1;
        case RunEnd::Stopped:
            return options.passes == 0 && outcome.passesSucceeded > 0 && outcome.passesFailed == 0
                       ? 0
                       : 1;
        case RunEnd::PortLost:
        case RunEnd::PassFailed:
            return 1;
    }
    return 1;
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
        std::FILE* out = std::fopen(options.trace.c_str(), "w");
        if (out == nullptr) {
            return Refuse("cannot write the trace file " + options.trace);
        }
        trace = std::make_unique<TraceWriter>(out);
    }
    if (download) {
        dld::HeaderState header;
        if (auto loaded = dld::LoadHeader(options.file, header); !loaded) {
            return Refuse(loaded.error());
        }
    }
    auto jobLog = OpenJobLog(options);
    if (!jobLog) {
        return Refuse(jobLog.error());
    }
    InstallStopHandlers();

    std::vector<std::string> names;
    for (const auto& port : ports.value()) {
        names.push_back(port.name);
    }
    StationDisplay display(std::cout, names, StdoutRedrawsLines());
    JsonEventWriter json(std::cout);
    std::optional<JobRecorder> recorder;

    StationSetup setup;
    setup.ports = ports.value();
    setup.request.type = static_cast<UpgradeType>(options.uploadType);
    setup.request.file = options.file;
    setup.request.passes = options.passes;
    setup.request.replaceConfirmed = options.force;
    setup.request.keepGoing = options.keepGoing;
    setup.request.checkBeforeOpening = true;  // a bad FILE or OUT never touches the port
    setup.makePort = [&trace, &setup, station](std::size_t index) {
        auto port = serial::MakeSystemPort();
        const std::string prefix = station ? setup.ports[index].name + ": " : "";
        port->SetWarningListener([prefix](const std::string& text) {
            std::cerr << "korbalind-cli: " + prefix + "warning: " + text + '\n';
        });
        if (trace) {
            port->SetTraceSink(
                [&trace](auto direction, auto bytes) { trace->Write(direction, bytes); });
            port->SetTraceNoteSink([&trace](const std::string& text) { trace->Note(text); });
        }
        return port;
    };
    setup.makeWindow = [&](std::size_t, serial::Port& port) -> std::unique_ptr<WindowOps> {
        if (station || options.json) {
            return std::make_unique<PortWindow>(port);
        }
        return std::make_unique<CliWindow>(port);  // the plain text of a single port
    };
    setup.stop = &ProcessStop();
    setup.pause = [](std::chrono::milliseconds pause) { (void)ProcessStop().WaitFor(pause); };
    if (jobLog.value()) {
        recorder.emplace(*jobLog.value());
        setup.sinks.emplace_back([&recorder](const RunEvent& e) { recorder->OnEvent(e); });
    }
    if (options.json) {
        setup.sinks.emplace_back([&json](const RunEvent& e) { json.OnEvent(e); });
    } else if (station) {
        setup.sinks.emplace_back([&display](const RunEvent& e) { display.OnEvent(e); });
    }

    const std::vector<RunOutcome> outcomes = RunStation(setup);

    if (station && !options.json) {
        display.Summary(outcomes);
    }
    int exitCode = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ReportPortEnd(station ? setup.ports[i].name + ": " : "", outcomes[i]);
        const int code = PortExitCode(options, outcomes[i]);
        if (code == 1 || (code == 2 && exitCode == 0)) {
            exitCode = code;
        }
    }
    return exitCode;
}

}  // namespace korbalind::cli
