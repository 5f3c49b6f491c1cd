// What Windows itself reports of its COM ports, without opening any: the ports present
// now (HARDWARE\DEVICEMAP\SERIALCOMM, written by each port's driver), and from SetupAPI
// the name Device Manager shows and an FTDI adapter's latency timer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korbalind::serial {

struct SetupPort {
    std::string name;                   // "COM14"
    std::string friendlyName;           // "USB Serial Port (COM14)"; empty when unknown
    std::optional<int> latencyTimerMs;  // the driver's Device Parameters\LatencyTimer
};

// The present ports in number order (COM2 before COM10).
std::vector<SetupPort> ReadSetupPorts();

// The COM name of a device path or name ("\\.\COM14" and "COM14" give "COM14"); empty
// when it names no COM port.
std::string ComName(const std::string& device);

}  // namespace korbalind::serial
