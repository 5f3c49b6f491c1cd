#include "serial/port_list.h"
#include "serial/port_names.h"

namespace korbalind::serial {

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
