#include "serial/port_list.h"
#include "serial/port_names.h"
#include "serial/setup_ports_win32.h"

namespace korbalind::serial {
namespace {

// The highest port number Windows' port database hands out.
constexpr long kHighestComNumber = 4096;

}  // namespace

std::vector<PresentPort> PresentSystemPorts() {
    std::vector<PresentPort> present;
    for (SetupPort& port : ReadSetupPorts()) {
        present.push_back({port.name, "\\\\.\\" + port.name, std::move(port.friendlyName)});
    }
    return present;
}

std::optional<std::string> NumberedSystemPort(long number) {
    if (number < 1 || number > kHighestComNumber) {
        return std::nullopt;
    }
    return "\\\\.\\COM" + std::to_string(number);
}

std::string PortNameForms() {
    return "COM.01 to COM.10, COM1 to COM" + std::to_string(kHighestComNumber) +
           ", or a device path";
}

std::vector<std::string> SystemPortDevices() {
    // Every name is listed, present or not, as the port choice always offers ten; the
    // "\\.\" form is the one that also opens COM10 and above.
    std::vector<std::string> devices;
    for (int number = 1; number <= kPortListSize; ++number) {
        devices.push_back("\\\\.\\COM" + std::to_string(number));
    }
    return devices;
}

char PortListSeparator() {
    return ';';
}

bool IsDevicePath(const std::string& name) {
    return name.find('\\') != std::string::npos || name.find('/') != std::string::npos;
}

}  // namespace korbalind::serial
