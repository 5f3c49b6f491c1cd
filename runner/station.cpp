#include "runner/station.h"

#include <thread>

#include "core/file.h"
#include "dld/header.h"
#include "dld/inspect.h"
#include "runner/keep_awake.h"
#include "serial/system_port.h"

namespace korbalind {
namespace {

RunOutcome RunOnePort(const StationSetup& setup, const RunRequest& shared, std::size_t index) {
    const StationPort& where = setup.ports[index];
    std::unique_ptr<serial::Port> port =
        setup.makePort ? setup.makePort(index) : serial::MakeSystemPort();
    if (setup.stop != nullptr) {
        port->SetStopSignal(setup.stop);
    }
    const std::unique_ptr<UserInterface> window = setup.makeWindow(index, *port);
    dld::HeaderState header;
    RunRequest request = shared;
    request.device = where.device;
    request.portName = where.name;
    if (request.type == UpgradeType::Download) {
        // A header that cannot be read leaves the header empty; the driver's file check
        // then refuses the file with its own message.
        (void)dld::LoadHeader(request.file, header);
    }
    RunDriver driver(*port, *window, header);
    if (setup.pause) {
        driver.SetPause(setup.pause);
    }
    for (const auto& sink : setup.sinks) {
        driver.AddEventSink(sink);
    }
    if (setup.passGate) {
        driver.SetPassGate([&setup, &where] { return setup.passGate(where.name); });
    }
    RunOutcome outcome = driver.Start(request);
    port->ClosePort();
    return outcome;
}

}  // namespace

std::vector<RunOutcome> RunStation(const StationSetup& setup) {
    // Held for the whole run, waits for the next receiver included: an unattended
    // station is at work while it waits.
    const KeepAwake awake("writing firmware into receivers over a serial line");
    // The image is read once for every port: all of them send from the same bytes. One
    // that cannot be read is left to each port's driver to refuse with its own message.
    RunRequest shared = setup.request;
    if (shared.type == UpgradeType::Download && shared.image.empty() && !shared.file.empty()) {
        if (auto image = ReadWholeFile(shared.file, dld::kMaxDownloadFileBytes)) {
            shared.image = std::move(image.value());
        }
    }
    std::vector<RunOutcome> outcomes(setup.ports.size());
    std::vector<std::jthread> runs;
    runs.reserve(setup.ports.size());
    for (std::size_t i = 0; i < setup.ports.size(); ++i) {
        runs.emplace_back(
            [&setup, &shared, &outcomes, i] { outcomes[i] = RunOnePort(setup, shared, i); });
    }
    runs.clear();  // joins every run
    return outcomes;
}

}  // namespace korbalind
