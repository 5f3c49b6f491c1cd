#include "serial/port_advice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "serial/port_list.h"
#include "serial/port_names.h"

namespace korbalind::serial {
namespace {

// What the low-latency request gets from an adapter that honours it.
constexpr int kLowestLatencyMs = 1;

// Shares of the lock-step limit (a 1024-byte packet and its ACK at 115200 8E1) that a
// paced download reached through the simulator's adapter (`transfer_bench download
// 524288 115200 MS`, bench/results.md): 98.2 % with a 1 ms latency timer, 86.1 % with
// 16 ms. The time a packet takes grows by the latency, so the inverse share is linear
// in it; these two points fix the line.
constexpr double kShareAtLowest = 0.982;
constexpr int kDefaultTimerMs = 16;
constexpr double kShareAtDefault = 0.861;

// One decimal is kept: 0.9216 gives "92.2 %".
std::string Percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", share * 100.0);
    return text;
}

}  // namespace

// Falls back step by step: manufacturer and product, then the vendor and product ids when both
// names are empty, and for a port without USB facts the driver's name. A missing manufacturer
// leaves no leading space.
std::string DescribeAdapter(const PortInfo& info) {
    if (info.usb) {
        const UsbAdapter& usb = *info.usb;
        std::string text = usb.manufacturer;
        if (!usb.product.empty()) {
            text += (text.empty() ? "" : " ") + usb.product;
        }
        if (text.empty()) {
            text = "USB " + usb.vendorId + ":" + usb.productId;
        }
        if (!usb.serial.empty()) {
            text += ", serial " + usb.serial;
        }
        return text;
    }
    if (info.driver == "pty_slave") {
        return "pseudo-terminal";
    }
    return info.driver.empty() ? std::string() : "driver " + info.driver;
}

std::string HolderText(const std::vector<Holder>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0) {
            // The last entry is joined by "and", the earlier ones by commas: three holders read
            // "a, pid 1, b, pid 2 and c, pid 3".
            text += i + 1 == holders.size() ? " and " : ", ";
        }
        text += holders[i].command + ", pid " + std::to_string(holders[i].pid);
    }
    return text;
}

std::string BusyText(const std::string& device, const std::vector<Holder>& holders) {
    const std::string start = "serial port " + device + " is busy: ";
    if (holders.empty()) {
        // Only root sees other users' open files; ModemManager is the usual suspect.
        return start + "another program holds it (`sudo fuser -v " + device +
               "` names it; ModemManager often grabs new USB adapters)";
    }
    // The one that locked it is the one to close; a program that merely has it open
    // (a simulator keeping its end alive) is not.
    std::vector<Holder> lockers;
    std::copy_if(holders.begin(), holders.end(), std::back_inserter(lockers),
                 [](const Holder& h) { return h.locks; });
    // When no holder has a lock, all of them are named, so the text and its kill command never
    // come out without a pid.
    const auto& named = lockers.empty() ? holders : lockers;
    std::string pids;
    for (const Holder& holder : named) {
        pids.append(" ").append(std::to_string(holder.pid));
    }
    return start + "held by " + HolderText(named) + "; close it (or `kill" + pids +
           "`) and try again";
}

std::string PermissionText(const std::string& device, const AccessFacts& facts) {
    const std::string start = "no permission to open " + device + ": ";
    // Checked first because joining a group that has no access itself would not help; the two
    // texts below both rely on the group being allowed.
    if (!facts.groupMayUse) {
        return start + "not even its group (" + facts.group +
               ") may use it; a udev rule must grant access, e.g. GROUP=\"dialout\", "
               "MODE=\"0660\"";
    }
    // Listed in the group but not in the running session: a session keeps the groups it started
    // with, so another usermod would change nothing and only a new login or newgrp helps.
    if (facts.inGroupList && !facts.inSession) {
        return start + "you joined group " + facts.group +
               " after this session started; log out and in again (or run `newgrp " + facts.group +
               "`)";
    }
    return start + "it belongs to group " + facts.group + "; join it with `sudo usermod -aG " +
           facts.group + " " + facts.user + "`, then log out and in again";
}

std::string PortListText(const SystemRoots& roots) {
    // Where the system reports its ports (Windows), the ones present are what helps.
    if (std::getenv("KORBALIND_PORTS") == nullptr) {
        if (const auto present = PresentSystemPorts(); !present.empty()) {
            std::string text = "present serial ports: ";
            for (std::size_t i = 0; i < present.size(); ++i) {
                text +=
                    (i > 0 ? ", " : "") + present[i].name +
                    (present[i].friendlyName.empty() ? "" : " (" + present[i].friendlyName + ")");
            }
            return text;
        }
    }
    const auto devices = PortDevices();
    if (devices.empty()) {
        return "no serial ports were found: plug the adapter in, or give a device path";
    }
    const auto infos = ReadPortInfos(devices, roots);
    std::string text = "the port list has ";
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const std::string adapter = DescribeAdapter(infos[i]);
        text += (i > 0 ? ", " : "") + PortItemName(static_cast<int>(i)) + " " + infos[i].device +
                (adapter.empty() ? "" : " (" + adapter + ")");
    }
    return text;
}

std::string MissingDeviceText(const std::string& device, const SystemRoots& roots) {
    return "no serial port " + device + ": check the name and that the adapter is plugged in; " +
           PortListText(roots);
}

std::string UnknownPortText(const std::string& name, const SystemRoots& roots) {
    return "no device for port " + name + " (" + PortNameForms() + "); " + PortListText(roots);
}

// Works on the inverse share, the relative time per packet, because that is what grows evenly with
// the latency. It runs from 1.0183 at 1 ms to 1.1614 at 16 ms, about 0.0095 per ms; 8 ms gives
// 1.0851, a share of 0.922.
double ExpectedShareOfLimit(int latencyMs) {
    const double slope = (1.0 / kShareAtDefault - 1.0 / kShareAtLowest) /
                         static_cast<double>(kDefaultTimerMs - kLowestLatencyMs);
    return 1.0 / (1.0 / kShareAtLowest + slope * static_cast<double>(latencyMs - kLowestLatencyMs));
}

std::optional<std::string> LatencyCostText(int latencyMs) {
    // At the lowest timer there is nothing to gain, so there is no text; LatencyWarningText relies
    // on this empty result to stay silent too.
    if (latencyMs <= kLowestLatencyMs) {
        return std::nullopt;
    }
    return "transfers reach about " + Percent(ExpectedShareOfLimit(latencyMs)) +
           " of the line's speed";
}

namespace {

std::optional<std::string> LatencyWarningWith(const std::string& device, int latencyMs,
                                              const std::string& remedy) {
    const auto cost = LatencyCostText(latencyMs);
    if (!cost) {
        return std::nullopt;
    }
    return "the USB adapter on " + device + " holds received bytes for up to " +
           std::to_string(latencyMs) +
           " ms (its latency timer) and its driver did not lower it: " + *cost + " instead of " +
           Percent(kShareAtLowest) + "; " + remedy;
}

// Windows keeps the timer in the registry, set where FTDI's driver offers it.
constexpr const char* kDeviceManagerRemedy =
    "in Device Manager, open Ports (COM & LPT), the port's Properties, Port Settings, "
    "Advanced..., and set Latency Timer (msec) to 1; it stays set for this adapter";

}  // namespace

std::optional<std::string> LatencyWarningText(const std::string& device, int latencyMs,
                                              const std::string& timerFile) {
    return LatencyWarningWith(
        device, latencyMs,
        "as root, `echo 1 > " + timerFile + "` lowers it until the adapter is unplugged");
}

std::optional<std::string> LatencyWarning(const std::string& device, const SystemRoots& roots) {
    const auto latency = ReadLatencyTimer(device, roots);
    if (!latency) {
        return std::nullopt;
    }
    // No file to write: the timer lives in the registry (Windows).
    const auto timerFile = LatencyTimerFile(device, roots);
    return timerFile.empty() ? LatencyWarningWith(device, *latency, kDeviceManagerRemedy)
                             : LatencyWarningText(device, *latency, timerFile.string());
}

}  // namespace korbalind::serial
