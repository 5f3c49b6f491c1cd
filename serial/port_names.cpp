/*
 * Turns port names into devices, and devices into the items of the window's list. PortItems and
 * ResolvePort both index the result of PortDevices, so an item's number and the name a command
 * takes follow the same order. Each call reads the environment and the system afresh, so a number
 * can move to another device when adapters come and go.
 */
#include "serial/port_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "serial/port_list.h"

namespace korbalind::serial {

namespace {

bool ListFromVariable() {
    return std::getenv("KORBALIND_PORTS") != nullptr;
}

}  // namespace

std::string PortItemName(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "COM.%02d", index + 1);
    return text;
}

std::vector<std::string> PortDevices() {
    std::vector<std::string> devices;
    if (const char* list = std::getenv("KORBALIND_PORTS"); list != nullptr) {
        std::stringstream in(list);
        std::string path;
        // An empty path between two separators is kept and holds its number: on Linux "/a::/b"
        // makes /b COM.03.
        while (std::getline(in, path, PortListSeparator())) {
            devices.push_back(path);
        }
    } else {
        devices = SystemPortDevices();
    }
    if (devices.size() > kPortListSize) {
        devices.resize(kPortListSize);
    }
    return devices;
}

std::vector<PortItem> PortItems() {
    const auto devices = PortDevices();
    // With the variable set, the system's ports stay out, so the list shows only the paths it
    // gives.
    const auto present = ListFromVariable() ? std::vector<PresentPort>{} : PresentSystemPorts();
    std::vector<PortItem> items;
    for (int i = 0; i < kPortListSize; ++i) {
        const auto index = static_cast<std::size_t>(i);
        items.push_back({PortItemName(i), index < devices.size() ? devices[index] : "", {}});
    }
    for (const PresentPort& port : present) {
        // The match is on the device path: a present COM3 names the item COM.03, while COM14
        // matches none of the ten and is appended.
        const auto listed = std::find_if(items.begin(), items.end(), [&port](const PortItem& item) {
            return item.device == port.device;
        });
        if (listed != items.end()) {
            listed->friendlyName = port.friendlyName;
        } else {
            items.push_back({port.name, port.device, port.friendlyName});
        }
    }
    return items;
}

std::optional<std::string> ResolvePort(const std::string& name) {
    if (IsDevicePath(name)) {
        return name;
    }
    // Windows spells its port names in any case ("Com3"); the number is digits alone,
    // as strtol would also take "COM 3" and "COM+3".
    std::string_view digits = name;
    if (digits.size() >= 3 && std::toupper(static_cast<unsigned char>(digits[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(digits[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(digits[2])) == 'M') {
        digits.remove_prefix(3);
        if (!digits.empty() && digits.front() == '.') {
            digits.remove_prefix(1);
        }
    }
    // The length limit comes before strtol, so the conversion cannot overflow.
    constexpr std::size_t kMostDigits = 9;  // well inside a long, far beyond any port
    if (digits.empty() || digits.size() > kMostDigits ||
        !std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    const long number = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (number < 1) {
        return std::nullopt;
    }
    if (number > kPortListSize) {
        // 14 becomes \\.\COM14 on Windows and nothing on POSIX; a list from the variable has no
        // numbers beyond it.
        return ListFromVariable() ? std::nullopt : NumberedSystemPort(number);
    }
    const auto devices = PortDevices();
    // "COM.03", "com3" and "3" all arrive here as 3 and pick index 2; an empty entry there counts
    // as no device.
    const auto index = static_cast<std::size_t>(number - 1);
    if (index >= devices.size() || devices[index].empty()) {
        return std::nullopt;
    }
    return devices[index];
}

}  // namespace korbalind::serial
