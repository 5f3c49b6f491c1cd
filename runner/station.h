// A production station: one run on each of several ports at the same time, each with
// its own thread, port, window operations, header and run driver. Nothing mutable is
// shared between the runs but the event sinks, which guard themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/user_interface.h"
#include "runner/run_driver.h"
#include "runner/run_event.h"
#include "serial/port.h"

namespace korbalind {

struct StationPort {
    std::string name;    // as the user gave it
    std::string device;  // the device to open
};

struct StationSetup {
    std::vector<StationPort> ports;
    RunRequest request;  // everything but the device and the port name
    // Makes the window operations of one port's run; called on that port's thread.
    std::function<std::unique_ptr<UserInterface>(std::size_t index, serial::Port& port)> makeWindow;
    // Makes the port of one run (a serial port; a test may wrap it).
    std::function<std::unique_ptr<serial::Port>(std::size_t index)> makePort;
    std::function<void(std::chrono::milliseconds)> pause;  // between passes
    // The run's stop, watched by every port: one request ends every wait and write.
    const serial::StopSignal* stop = nullptr;
    std::vector<RunEventSink> sinks;
    // Asked before each pass of a port (by its name): an error when the pass must not start.
    std::function<Status(const std::string& port)> passGate;
};

// Runs every port to its end and returns the outcomes in the order of the ports.
std::vector<RunOutcome> RunStation(const StationSetup& setup);

}  // namespace korbalind
