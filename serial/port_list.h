// The platform's part of the port list: the devices behind COM.01 to COM.10 when
// KORBALIND_PORTS is not set, how that variable separates paths, and what a path is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korbalind::serial {

// A port the system reports present without opening it: its own name ("COM14"), its
// device path, and the name Device Manager shows (empty when unknown).
struct PresentPort {
    std::string name;
    std::string device;
    std::string friendlyName;
};

// Windows: every present COM port, in number order. POSIX: none; the devices found fill
// the list itself.
std::vector<PresentPort> PresentSystemPorts();

// The device of the port numbered n beyond the list, where the system numbers its ports
// (Windows: \\.\COMn); nothing elsewhere.
std::optional<std::string> NumberedSystemPort(long number);

// The port names --port takes, as a refusal lists them ("COM.01 to COM.10, or a device
// path").
std::string PortNameForms();

std::vector<std::string> SystemPortDevices();

// ':' on POSIX; ';' on Windows, where a path may hold a drive letter's colon.
char PortListSeparator();

// True when a port name is a device path rather than an item of the list.
bool IsDevicePath(const std::string& name);

}  // namespace korbalind::serial
