/*
 * Finds the serial devices under /dev for the port list and gives the POSIX side of the port
 * naming rules. SystemPortDevices scans /dev once per name prefix and joins the groups in that
 * order, so a device's place in the result decides which COM.n it becomes.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "serial/port_info.h"
#include "serial/port_list.h"

namespace korbalind::serial {
namespace {

std::vector<std::string> DevicesWithPrefix(const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        // A bare prefix is skipped, as strtol would read its empty rest as 0 and leave end at the
        // terminator.
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) {
            continue;
        }
        char* end = nullptr;
        // The whole rest must be a number: ttyUSB10 gives 10, while ttyS1x stops at the x and is
        // left out.
        const long number = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // A PC reserves ttyS0 to ttyS31 whether or not a UART is behind them.
        if (end != nullptr && *end == '\0' && !IsPhantomUart(name)) {
            found.emplace_back(number, entry.path().string());
        }
    }
    // Pairs compare by number first, so ttyUSB2 comes before ttyUSB10; sorting by path would swap
    // them.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [number, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

std::vector<std::string> SystemPortDevices() {
    std::vector<std::string> devices;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        const auto more = DevicesWithPrefix(prefix);
        devices.insert(devices.end(), more.begin(), more.end());
    }
    return devices;
}

std::vector<PresentPort> PresentSystemPorts() {
    return {};
}

std::optional<std::string> NumberedSystemPort(long) {
    return std::nullopt;
}

std::string PortNameForms() {
    return "COM.01 to COM.10, or a device path";
}

char PortListSeparator() {
    return ':';
}

bool IsDevicePath(const std::string& name) {
    return name.find('/') != std::string::npos;
}

}  // namespace korbalind::serial
