/*
 * Turns a port name chosen by the user into a device path. PortDevices builds the ordered list,
 * from KORBALIND_PORTS or else from /dev, and ResolvePort uses the number in a name as a position
 * in it. The list is rebuilt on each lookup by number, so such a name can lead elsewhere after
 * devices change.
 */
#include "serial/port_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "serial/port_info.h"

namespace korbalind::serial {
namespace {

std::vector<std::string> DevicesWithPrefix(const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) {
            continue;
        }
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // A PC reserves ttyS0 to ttyS31 whether or not a UART is behind them.
        if (end != nullptr && *end == '\0' && !IsPhantomUart(name)) {
            found.emplace_back(number, entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [number, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

std::string PortItemName(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "COM.%02d", index + 1);
    return text;
}

std::vector<std::string> PortDevices() {
    std::vector<std::string> devices;
    // A variable that is set but empty gives an empty list, not the search of /dev.
    if (const char* list = std::getenv("KORBALIND_PORTS"); list != nullptr) {
        std::stringstream in(list);
        std::string path;
        while (std::getline(in, path, ':')) {
            // Empty items are kept to hold their place: in "/dev/ttyUSB0::/dev/ttyACM0" the third
            // item stays COM.03, and COM.02 resolves to nothing.
            devices.push_back(path);
        }
    } else {
        for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
            const auto more = DevicesWithPrefix(prefix);
            devices.insert(devices.end(), more.begin(), more.end());
        }
    }
    if (devices.size() > kPortListSize) {
        devices.resize(kPortListSize);
    }
    return devices;
}

std::optional<std::string> ResolvePort(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::string digits = name;
    // "COM." must be tried before "COM", or the dot would stay and the number be refused.
    // "COM.03", "COM3" and "3" all lead to index 2.
    for (const char* prefix : {"COM.", "COM", "com.", "com"}) {
        if (digits.rfind(prefix, 0) == 0) {
            digits = digits.substr(std::char_traits<char>::length(prefix));
            break;
        }
    }
    char* end = nullptr;
    const long number = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || end == nullptr || *end != '\0' || number < 1 || number > kPortListSize) {
        return std::nullopt;
    }
    const auto devices = PortDevices();
    const auto index = static_cast<std::size_t>(number - 1);
    if (index >= devices.size() || devices[index].empty()) {
        return std::nullopt;
    }
    return devices[index];
}

}  // namespace korbalind::serial
