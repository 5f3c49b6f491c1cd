// What the kernel publishes about a serial device: its driver, the USB adapter behind
// it, the adapter's latency timer, whether we may open it and which processes hold it.
// Pure readers of sysfs and /proc; nothing here opens the device. The roots are
// parameters so that tests can point them at fixture trees.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korbalind::serial {

struct SystemRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
};

// The USB device behind an adapter, as it describes itself. Strings the adapter does
// not report stay empty (many CH340 adapters have no serial number).
struct UsbAdapter {
    std::string vendorId;  // four hex digits, as the kernel writes them
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// A process with the device open.
struct Holder {
    int pid = 0;
    std::string command;  // the program's name as the kernel keeps it (/proc/PID/comm)
    bool locks = false;   // it holds a lock on the device, as a serial program does
};

// Who may open the device node, and why not.
struct AccessFacts {
    bool mayOpen = false;
    std::string group;         // the group owning the device node
    bool groupMayUse = false;  // that group may read and write it
    bool inGroupList = false;  // the user is listed as a member of that group
    bool inSession = false;    // this login session carries that group already
    std::string user;
};

struct PortInfo {
    std::string device;      // as given (may be a symbolic link)
    std::string kernelPath;  // where it leads, e.g. /dev/pts/3
    bool exists = false;
    std::string driver;  // empty when the kernel names none
    std::optional<UsbAdapter> usb;
    std::optional<int> latencyTimerMs;  // only where the driver publishes it
    AccessFacts access;
    std::vector<Holder> holders;
    bool holdersKnown = true;  // false where the system names no holders without opening
};

// Everything known about each device; /proc is scanned once for all of them.
std::vector<PortInfo> ReadPortInfos(const std::vector<std::string>& devices,
                                    const SystemRoots& roots = {});
PortInfo ReadPortInfo(const std::string& device, const SystemRoots& roots = {});

// The processes that have the device open, by pid. Processes of other users are
// visible only to root.
std::vector<Holder> FindHolders(const std::string& device, const SystemRoots& roots = {});

// The holders to name when this process is refused the device: the attempt's own
// descriptor (and any lock it took before it was refused) is not a reason to name us.
std::vector<Holder> FindOtherHolders(const std::string& device, const SystemRoots& roots = {});

// True when the process holds the other end of the line: the master side of the
// pseudo-terminal the device is, as a simulated receiver does. Such a holder is the
// receiver, not a program that competes for its bytes. False for any other device.
bool HoldsOtherEnd(int pid, const std::string& device, const SystemRoots& roots = {});

AccessFacts ReadAccessFacts(const std::string& device);

// The adapter's latency timer where its driver publishes one (FTDI).
std::optional<int> ReadLatencyTimer(const std::string& device, const SystemRoots& roots = {});
// The file that holds it, for advice on lowering it.
std::filesystem::path LatencyTimerFile(const std::string& device, const SystemRoots& roots = {});

// A built-in UART name the kernel reserves without hardware behind it (type 0).
bool IsPhantomUart(const std::string& kernelName, const SystemRoots& roots = {});

}  // namespace korbalind::serial
