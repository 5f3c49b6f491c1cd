// Texts that tell the user which port is which and what to do when one cannot be used:
// shared by the port's open failures, the command line and the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/port_info.h"

namespace korbalind::serial {

// "FTDI FT232R USB UART, serial A50285BI", "pseudo-terminal", "driver serial"; empty
// when nothing is known.
std::string DescribeAdapter(const PortInfo& info);

// "minicom, pid 1234 and sleep, pid 99"
std::string HolderText(const std::vector<Holder>& holders);

std::string BusyText(const std::string& device, const std::vector<Holder>& holders);
std::string PermissionText(const std::string& device, const AccessFacts& facts);
// A device path that does not exist, followed by what the port list has.
std::string MissingDeviceText(const std::string& device, const SystemRoots& roots = {});
// A port name (COM.n) that maps to no device, followed by what the port list has.
std::string UnknownPortText(const std::string& name, const SystemRoots& roots = {});
// "the port list has COM.01 /dev/ttyUSB0 (FTDI FT232R USB UART, serial A50285BI), ..."
std::string PortListText(const SystemRoots& roots = {});

// The share of the lock-step limit a transfer reaches when the adapter holds every
// answer for its latency timer (0.855 for 16 ms).
double ExpectedShareOfLimit(int latencyMs);
// "transfers reach about 85.5 % of the line's speed" for a timer above 1 ms.
std::optional<std::string> LatencyCostText(int latencyMs);
// A warning when the adapter's latency timer stays above 1 ms, with what it costs.
std::optional<std::string> LatencyWarningText(const std::string& device, int latencyMs,
                                              const std::string& timerFile);
// Reads the timer and words the warning; nothing for a quick adapter or none published.
std::optional<std::string> LatencyWarning(const std::string& device, const SystemRoots& roots = {});

}  // namespace korbalind::serial
