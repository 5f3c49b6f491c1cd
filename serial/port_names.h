// The window lists ports as "COM.01" to "COM.10". COM.n stands for the n-th device of
// the port list, which is:
//   1. the paths in the environment variable KORBALIND_PORTS, when set (the tests and
//      the demo point COM.01 at a simulated receiver this way), separated by ':' on
//      Linux and by ';' on Windows;
//   2. otherwise, on Linux, the serial devices found: /dev/ttyUSB*, then /dev/ttyACM*,
//      then /dev/ttyS*, each group in numeric order, leaving out ttyS names without a
//      UART behind them; on Windows \\.\COM1 to \\.\COM10.
// Every command that takes a port also accepts a device path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korbalind::serial {

inline constexpr int kPortListSize = 10;

// "COM.01" .. "COM.10", the items of the window's port list.
std::string PortItemName(int index);

// The devices behind the port list, up to kPortListSize of them.
std::vector<std::string> PortDevices();

// One item of the window's port list: its name, the device behind it (empty when the
// list has none there) and the name Device Manager shows for it (empty when unknown).
struct PortItem {
    std::string name;
    std::string device;
    std::string friendlyName;
};

// The window's list: COM.01 to COM.10 for the devices of PortDevices(), then, on
// Windows without KORBALIND_PORTS, each present port beyond them under its own name
// ("COM14"): USB adapters commonly get numbers above 10.
std::vector<PortItem> PortItems();

// The device for a port name: a path is taken as it is; "COM.n", "COMn" or "n" pick
// the n-th device of the list, and on Windows a number beyond the list names that COM
// port itself (COM14 is \\.\COM14). Nothing when the name maps to no device.
std::optional<std::string> ResolvePort(const std::string& name);

}  // namespace korbalind::serial
