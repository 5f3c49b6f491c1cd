// Windows publishes no USB identity or holders for a COM name without opening the device;
// what is cheap and honest is whether the name is defined, which kernel device it leads
// to (\Device\Serial0, \Device\VCP0, ...), and from SetupAPI the latency timer an FTDI
// adapter's driver keeps in the registry (Device Parameters\LatencyTimer).
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "core/wide_text.h"
#include "serial/port_info.h"
#include "serial/setup_ports_win32.h"

namespace korbalind::serial {
namespace {

// "\\.\COM3" and "COM3" name the same DOS device.
std::string DosName(const std::string& device) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (device.rfind(kDevicePrefix, 0) == 0) {
        return device.substr(kDevicePrefix.size());
    }
    return device;
}

// The kernel device behind a DOS device name; empty when the name is not defined.
std::string KernelDevice(const std::string& device) {
    std::array<char, 512> target{};
    const DWORD length = ::QueryDosDeviceA(DosName(device).c_str(), target.data(),
                                           static_cast<DWORD>(target.size()));
    return length == 0 ? std::string() : std::string(target.data());
}

}  // namespace

AccessFacts ReadAccessFacts(const std::string& device) {
    AccessFacts facts;
    // Windows has no device groups; whether the port may be opened shows only on opening.
    facts.mayOpen = !KernelDevice(device).empty();
    // The wide environment: a user name outside the ANSI code page stays whole.
    if (const wchar_t* user = ::_wgetenv(L"USERNAME"); user != nullptr) {
        facts.user = Utf8FromWide(user);
    }
    return facts;
}

PortInfo ReadPortInfo(const std::string& device, const SystemRoots&) {
    PortInfo info;
    info.device = device;
    const std::string kernel = KernelDevice(device);
    info.exists = !kernel.empty();
    info.kernelPath = info.exists ? kernel : device;
    info.access = ReadAccessFacts(device);
    info.holdersKnown = false;
    info.latencyTimerMs = ReadLatencyTimer(device, {});
    return info;
}

std::vector<PortInfo> ReadPortInfos(const std::vector<std::string>& devices,
                                    const SystemRoots& roots) {
    std::vector<PortInfo> infos;
    infos.reserve(devices.size());
    for (const std::string& device : devices) {
        infos.push_back(ReadPortInfo(device, roots));
    }
    return infos;
}

// A COM port is opened exclusively, so the only holder to name would be unknown to us.
std::vector<Holder> FindHolders(const std::string&, const SystemRoots&) {
    return {};
}

std::vector<Holder> FindOtherHolders(const std::string&, const SystemRoots&) {
    return {};
}

std::optional<int> ReadLatencyTimer(const std::string& device, const SystemRoots&) {
    const std::string name = ComName(device);
    for (const SetupPort& port : ReadSetupPorts()) {
        if (!name.empty() && port.name == name) {
            return port.latencyTimerMs;
        }
    }
    return std::nullopt;
}

std::filesystem::path LatencyTimerFile(const std::string&, const SystemRoots&) {
    return {};
}

bool HoldsOtherEnd(int, const std::string&, const SystemRoots&) {
    return false;
}

bool IsPhantomUart(const std::string&, const SystemRoots&) {
    return false;
}

}  // namespace korbalind::serial
