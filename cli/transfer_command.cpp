#include "cli/transfer_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/cli_window.h"
#include "dld/header.h"
#include "runner/run_driver.h"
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

  private:
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

int RunTransfer(const TransferOptions& options) {
    // The run driver checks the file choice before a byte is sent; a refusal ends in exit 2.
    const bool download = options.uploadType == 0;
    const auto device = serial::ResolvePort(options.port);
    if (!device) {
        return Refuse(serial::UnknownPortText(options.port));
    }
    std::unique_ptr<TraceWriter> trace;
    if (!options.trace.empty()) {
        std::FILE* out = std::fopen(options.trace.c_str(), "w");
        if (out == nullptr) {
            return Refuse("cannot write the trace file " + options.trace);
        }
        trace = std::make_unique<TraceWriter>(out);
    }

    const auto systemPort = serial::MakeSystemPort();
    serial::Port& port = *systemPort;
    if (trace) {
        port.SetTraceSink([&trace](auto direction, auto bytes) { trace->Write(direction, bytes); });
    }
    port.SetWarningListener(
        [](const std::string& text) { std::cerr << "korbalind-cli: warning: " << text << '\n'; });
    CliWindow window(port);
    dld::HeaderState header;
    if (download) {
        if (auto loaded = dld::LoadHeader(options.file, header); !loaded) {
            return Refuse(loaded.error());
        }
    }
    InstallStopHandlers();
    RunDriver driver(port, window, header);
    driver.SetPause([](std::chrono::milliseconds pause) {
        const auto until = std::chrono::steady_clock::now() + pause;
        while (!StopRequested() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    RunRequest request;
    request.device = *device;
    request.type = static_cast<UpgradeType>(options.uploadType);
    request.file = options.file;
    request.passes = options.passes;
    request.replaceConfirmed = options.force;
    request.checkBeforeOpening = true;  // a bad FILE or OUT never touches the port
    const RunOutcome outcome = driver.Start(request);
    window.EndProgressLine();

    switch (outcome.end) {
        case RunEnd::PortNotOpened:
            return Refuse(outcome.message);
        case RunEnd::CheckFailed:
            return Refuse(outcome.message +
                          (outcome.overwriteDeclined ? " (use --force to replace it)" : ""));
        case RunEnd::PassesDone:
            return 0;
        case RunEnd::Stopped:
            std::cerr << "korbalind-cli: stopped after " << outcome.passesSucceeded
                      << " successful pass(es)\n";
            return options.passes == 0 && outcome.passesSucceeded > 0 ? 0 : 1;
        case RunEnd::PortLost:
        case RunEnd::PassFailed:
            break;
    }
    // Every failure says why on stderr, for scripts that keep only that.
    if (window.stoppedBySignal()) {
        std::cerr << "korbalind-cli: stopped during a transfer\n";
    } else if (!port.LastError().empty()) {
        std::cerr << "korbalind-cli: " << port.LastError() << '\n';
    } else if (!outcome.message.empty()) {
        std::cerr << "korbalind-cli: " << outcome.message << '\n';
    } else {
        std::cerr << "korbalind-cli: the pass ended with \"" << window.lastStatus()
                  << "\": the receiver refused or stopped answering\n";
    }
    if (!port.LastError().empty() && !outcome.message.empty()) {
        std::cerr << "korbalind-cli: " << outcome.message << '\n';
    }
    return 1;
}

}  // namespace korbalind::cli
