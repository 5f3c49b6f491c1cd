/*
 * Lists the COM ports present on Windows by joining two sources. ReadSetupPorts takes the names
 * from the SERIALCOMM registry key, sorts them and drops repeats, then has AddSetupFacts look up
 * the friendly name and latency timer of the ports already listed. The registry key alone decides
 * which ports appear, as the second step adds none. ComName brings the names of both sources to
 * one upper-case form, without which they would not match. A source that cannot be opened
 * contributes nothing, and no error is reported.
 */
#include "serial/setup_ports_win32.h"

#include <windows.h>
// SetupAPI's header needs windows.h before it.
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "core/wide_text.h"

namespace korbalind::serial {
namespace {

// Device Manager's class "Ports (COM & LPT)" (GUID_DEVCLASS_PORTS of devguid.h).
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Registry names are at most 16383 characters; COM names and Device Manager's names are
// short, so a longer value is cut rather than read in a loop.
constexpr DWORD kValueChars = 256;

// Takes only names that ComName has accepted, as it skips the three letters unchecked.
long ComNumber(const std::string& name) {
    return std::strtol(name.c_str() + 3, nullptr, 10);
}

// Each value of SERIALCOMM maps a kernel device (\Device\VCP0) to its COM name.
std::vector<SetupPort> DeviceMapPorts() {
    std::vector<SetupPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        std::array<wchar_t, kValueChars> valueName{};
        std::array<wchar_t, kValueChars> data{};
        // Both sizes are set anew for each value, because the call overwrites them with the
        // lengths it found.
        DWORD nameChars = kValueChars;
        // The last character is held back and stays zero, as a registry string may be stored
        // without its terminator: of 256 characters, 255 (510 bytes) are offered.
        DWORD dataBytes = static_cast<DWORD>(data.size() - 1) * sizeof(wchar_t);
        DWORD type = 0;
        const LONG got = ::RegEnumValueW(key, index, valueName.data(), &nameChars, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        if (got == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (got != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        std::string name = Utf8FromWide(data.data());
        if (!ComName(name).empty()) {
            ports.push_back({ComName(name), {}, std::nullopt});
        }
    }
    ::RegCloseKey(key);
    return ports;
}

// Empty when the value is missing, is no REG_SZ or does not fit the buffer; ComName then gives an
// empty name, which AddSetupFacts skips.
std::wstring StringValue(HKEY key, const wchar_t* name) {
    std::array<wchar_t, kValueChars> data{};
    DWORD bytes = static_cast<DWORD>(data.size() - 1) * sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                           &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return data.data();
}

// Nothing when the value is missing or of another type, which keeps "no timer known" apart from a
// stored 0.
std::optional<int> DwordValue(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Device Manager's names and the latency timers of the present devices of the Ports
// class; the device's own key (Device Parameters) holds its PortName and, for FTDI's
// driver, LatencyTimer. Reading them needs no administrator rights.
void AddSetupFacts(std::vector<SetupPort>& ports) {
    // DIGCF_PRESENT leaves out devices that were installed once but are now unplugged.
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    // SetupAPI tells the structure's version by this size, and the enumeration fails unless it is
    // set first.
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, so a test for null would miss it.
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        const std::string name = ComName(Utf8FromWide(StringValue(key, L"PortName")));
        const std::optional<int> latency = DwordValue(key, L"LatencyTimer");
        ::RegCloseKey(key);
        const auto port = std::find_if(ports.begin(), ports.end(),
                                       [&name](const SetupPort& p) { return p.name == name; });
        // The class also holds printer ports: their LPT names come back empty from ComName and end
        // here.
        if (name.empty() || port == ports.end()) {
            continue;
        }
        std::array<wchar_t, kValueChars> friendly{};
        if (::SetupDiGetDeviceRegistryPropertyW(
                set, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly.data()),
                static_cast<DWORD>(friendly.size() - 1) * sizeof(wchar_t), nullptr)) {
            port->friendlyName = Utf8FromWide(friendly.data());
        }
        // Set even when the friendly name could not be read, since the two facts are independent.
        port->latencyTimerMs = latency;
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::string ComName(const std::string& device) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    std::string name =
        device.rfind(kDevicePrefix, 0) == 0 ? device.substr(kDevicePrefix.size()) : device;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // At least one digit must follow COM, and the first may not be 0, so each port has one
    // spelling: "com14" gives COM14, while "COM", "COM03", "COM.01" and "COM1x" give nothing.
    if (name.size() < 4 || name.rfind("COM", 0) != 0 ||
        !std::all_of(name.begin() + 3, name.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        name[3] == '0') {
        return {};
    }
    return name;
}

std::vector<SetupPort> ReadSetupPorts() {
    std::vector<SetupPort> ports = DeviceMapPorts();
    std::sort(ports.begin(), ports.end(), [](const SetupPort& a, const SetupPort& b) {
        return ComNumber(a.name) < ComNumber(b.name);
    });
    // unique drops only neighbouring repeats, so the sort must come first. The facts are added
    // last, so they land on the one entry kept for each name.
    ports.erase(
        std::unique(ports.begin(), ports.end(),
                    [](const SetupPort& a, const SetupPort& b) { return a.name == b.name; }),
        ports.end());
    AddSetupFacts(ports);
    return ports;
}

}  // namespace korbalind::serial
