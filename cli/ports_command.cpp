/*
 * Lists the serial ports with their adapter, driver, access and holders, as blocks of text or as
 * one JSON object. RunPorts builds a list of devices and a list of names side by side, reads the
 * details of all devices in one call and hands details and names to PortsText or PortsJson. Those
 * two only build their result and match a port with its name by index, so both lists must keep the
 * same order. Bytes a terminal or a JSON reader could not take are dealt with last, in RunPorts,
 * when the result is printed.
 */
#include "cli/ports_command.h"

#include <iostream>
#include <sstream>

#include "cli/json_text.h"
#include "core/terminal_text.h"
#include "serial/port_advice.h"
#include "serial/port_names.h"

namespace korbalind::cli {
namespace {

using serial::PortInfo;

// Why the port cannot be opened, or empty when it can.
std::string AccessProblem(const PortInfo& info) {
    // Existence is tested first, so that a missing device is reported as missing and not as a
    // matter of permissions.
    if (!info.exists) {
        return "the device does not exist";
    }
    return info.access.mayOpen ? std::string() : serial::PermissionText(info.device, info.access);
}

// Shows both paths only where they differ, as with a link: /dev/modem that leads to /dev/ttyUSB0
// gives "/dev/modem -> /dev/ttyUSB0".
std::string DeviceText(const PortInfo& info) {
    return info.kernelPath == info.device ? info.device : info.device + " -> " + info.kernelPath;
}

std::string HoldersText(const PortInfo& info) {
    // An empty holder list means "no process" only when the system could tell. This test has to
    // come first, or a port whose holders are unknown would be shown as free.
    if (!info.holdersKnown) {
        return "not known on this system";
    }
    return info.holders.empty() ? "no process" : serial::HolderText(info.holders);
}

// A list of names that is too short, or the empty default, is no error: an index past its end gets
// the port list's own name for that index.
std::string NameOf(std::size_t index, const std::vector<std::string>& names) {
    return index < names.size() ? names[index] : serial::PortItemName(static_cast<int>(index));
}

}  // namespace

std::string PortsText(const std::vector<PortInfo>& infos, const std::vector<std::string>& names) {
    if (infos.empty()) {
        return "no serial ports were found: plug the adapter in, or list devices in "
               "KORBALIND_PORTS\n";
    }
    std::ostringstream out;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const PortInfo& info = infos[i];
        out << NameOf(i, names) << "  " << DeviceText(info) << '\n';
        if (info.usb) {
            out << "  adapter: " << serial::DescribeAdapter(info) << '\n';
            out << "  USB ID: " << info.usb->vendorId << ':' << info.usb->productId << '\n';
        }
        out << "  driver: " << (info.driver.empty() ? "unknown" : info.driver) << '\n';
        if (info.latencyTimerMs) {
            out << "  latency timer: " << *info.latencyTimerMs << " ms";
            // The cost is optional too: without one the line ends after the milliseconds, with no
            // empty parentheses.
            if (const auto cost = serial::LatencyCostText(*info.latencyTimerMs)) {
                out << " (" << *cost << ")";
            }
            out << '\n';
        }
        const std::string problem = AccessProblem(info);
        out << "  open: " << (problem.empty() ? "allowed" : problem) << '\n';
        out << "  held by: " << HoldersText(info) << '\n';
    }
    return out.str();
}

// Each port has the same keys whatever is known of it, with null for a missing adapter or latency
// timer, so a reader need not test whether a key exists. The ordered type keeps the keys in the
// order they are set here.
nlohmann::ordered_json PortsJson(const std::vector<PortInfo>& infos,
                                 const std::vector<std::string>& names) {
    auto ports = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const PortInfo& info = infos[i];
        nlohmann::ordered_json port;
        port["port"] = NameOf(i, names);
        // Device names are file names: one that is not UTF-8 keeps its bytes beside it.
        PutPath(port, "device", info.device);
        PutPath(port, "kernel_path", info.kernelPath);
        port["exists"] = info.exists;
        port["driver"] = info.driver;
        port["usb"] = nullptr;
        if (info.usb) {
            port["usb"] = {{"vendor_id", info.usb->vendorId},
                           {"product_id", info.usb->productId},
                           {"manufacturer", info.usb->manufacturer},
                           {"product", info.usb->product},
                           {"serial", info.usb->serial}};
        }
        port["latency_timer_ms"] = nullptr;
        if (info.latencyTimerMs) {
            port["latency_timer_ms"] = *info.latencyTimerMs;
        }
        // Both fields come from the one text, so they cannot contradict each other: open_problem
        // is empty exactly when may_open is true.
        const std::string problem = AccessProblem(info);
        port["may_open"] = problem.empty();
        port["open_problem"] = problem;
        auto holders = nlohmann::ordered_json::array();
        for (const auto& holder : info.holders) {
            holders.push_back(
                {{"pid", holder.pid}, {"command", holder.command}, {"locks", holder.locks}});
        }
        // null: the system does not say who holds the port.
        port["holders"] = info.holdersKnown ? std::move(holders) : nlohmann::ordered_json();
        ports.push_back(std::move(port));
    }
    // The inner braces form a key and its value, so the result is an object with the single key
    // "ports", which holds an empty array when there are no ports.
    return {{"ports", std::move(ports)}};
}

int RunPorts(bool json) {
    auto devices = serial::PortDevices();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        names.push_back(serial::PortItemName(static_cast<int>(i)));
    }
    const auto items = serial::PortItems();
    // Adds the ports that follow the fixed part of the list, under their own names. If that part
    // had 10 entries and there were 12 items, indexes 10 and 11 would be added; with 10 or fewer
    // the loop would not run. Device and name are appended together to keep the lists in step.
    for (std::size_t i = serial::kPortListSize; i < items.size(); ++i) {
        devices.push_back(items[i].device);
        names.push_back(items[i].name);
    }
    const auto infos = serial::ReadPortInfos(devices);
    if (json) {
        // Adapter texts come from the device: bytes that are not UTF-8 must not stop the
        // listing.
        std::cout
            << PortsJson(infos, names).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << '\n';
    } else {
        // The same texts can hold anything a USB device cares to report.
        std::istringstream text(PortsText(infos, names));
        // The text is split first and escaped line by line, so that the line breaks of the layout
        // are not themselves handed to EscapeForTerminal.
        for (std::string line; std::getline(text, line);) {
            std::cout << EscapeForTerminal(line) << '\n';
        }
    }
    return 0;
}

}  // namespace korbalind::cli
