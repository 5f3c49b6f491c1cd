/*
 * Gathers what Linux shows about a serial device from sysfs, /proc, the device node's metadata and
 * the user and group databases. Device names are resolved to their real path before the lookups in
 * sysfs and /proc, because folders, descriptor links and pseudo-terminal numbers are matched
 * against that path. ReadPortInfos collects the facts device by device, then makes a single pass
 * over /proc to find the holders of them all; ReadPortInfo and FindHolders share that scan. A fact
 * that cannot be read comes out empty, false or as a bare number instead of as an error.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "serial/port_info.h"

namespace korbalind::serial {
namespace {

namespace fs = std::filesystem;

// The first line of a small kernel file, without trailing white space. A missing or unreadable
// file gives an empty string, which callers treat as "not published".
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    return text;
}

// Follows symbolic links, so that a udev alias leads to its /dev/ttyUSB0. A path that does not
// resolve, such as an unplugged adapter's, comes back as given.
fs::path KernelPath(const std::string& device) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(device, ec);
    return ec ? fs::path(device) : resolved;
}

// Strictly below: the root itself does not count, which is what ends the upward walks. It compares
// whole path components, so /sys/devices2 is not under /sys/devices.
bool IsUnder(const fs::path& path, const fs::path& root) {
    const auto [rootEnd, pathEnd] =
        std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end() && pathEnd != path.end();
}

// The device folder behind a tty in sysfs: for /dev/ttyUSB0 the USB serial port, for
// /dev/ttyACM0 the USB interface, for /dev/ttyS0 the UART. Ptys have none.
std::optional<fs::path> DeviceFolder(const fs::path& kernelPath, const SystemRoots& roots) {
    if (kernelPath.parent_path() != "/dev") {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path folder =
        fs::canonical(roots.sys / "class/tty" / kernelPath.filename() / "device", ec);
    if (ec) {
        return std::nullopt;
    }
    return folder;
}

// The last component of a link's target: a driver link ending in drivers/ch341-uart gives
// "ch341-uart". Empty when there is no such link.
std::string LinkName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The first folder upwards that a real driver claims. Newer kernels put a generic
// port layer (the serial-base bus) between a UART's tty and its driver.
std::string DriverInSysfs(fs::path folder, const SystemRoots& roots) {
    std::error_code ec;
    // The folder passed in is already canonical, so the top must be too, or the component
    // comparison would fail under a root reached through a link. If it cannot be resolved, ec
    // keeps the loop from running.
    const fs::path top = fs::canonical(roots.sys / "devices", ec);
    for (; !ec && IsUnder(folder, top); folder = folder.parent_path()) {
        if (LinkName(folder / "subsystem") == "serial-base") {
            continue;
        }
        if (std::string driver = LinkName(folder / "driver"); !driver.empty()) {
            return driver;
        }
    }
    return {};
}

// The tty driver that owns the device number (ptys, consoles): /proc/tty/drivers lists
// name, node prefix, major and minor range.
std::string DriverInProc(const fs::path& kernelPath, const SystemRoots& roots) {
    // st_rdev is the device the node stands for, and it has a meaning only for device nodes, hence
    // the character device check.
    struct stat st {};
    if (::stat(kernelPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return {};
    }
    const unsigned major = ::major(st.st_rdev);
    const unsigned minor = ::minor(st.st_rdev);
    std::ifstream in(roots.proc / "tty/drivers");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, prefix, minors;
        unsigned lineMajor = 0;
        if (!(fields >> name >> prefix >> lineMajor >> minors) || lineMajor != major) {
            continue;
        }
        // The minors are a range or a single number: "64-95" accepts 64 to 95, while "0" leaves
        // last equal to first and accepts just 0.
        unsigned first = 0, last = 0;
        const char dash = '-';
        std::istringstream range(minors);
        range >> first;
        last = first;
        if (range.peek() == dash) {
            range.ignore();
            range >> last;
        }
        if (minor >= first && minor <= last) {
            return name;
        }
    }
    return {};
}

// Climbs from the tty's folder to the nearest one with an idVendor file. Interface folders on the
// way have none, and stopping at the first match names the adapter and not the hub it is plugged
// into.
std::optional<UsbAdapter> UsbAbove(fs::path folder, const SystemRoots& roots) {
    std::error_code ec;
    const fs::path top = fs::canonical(roots.sys / "devices", ec);
    for (; !ec && IsUnder(folder, top); folder = folder.parent_path()) {
        std::error_code missing;
        if (fs::exists(folder / "idVendor", missing)) {
            return UsbAdapter{ReadAttribute(folder / "idVendor"),
                              ReadAttribute(folder / "idProduct"),
                              ReadAttribute(folder / "manufacturer"),
                              ReadAttribute(folder / "product"), ReadAttribute(folder / "serial")};
        }
    }
    return std::nullopt;
}

// A whole decimal number and nothing else.
std::optional<int> Number(const std::string& text) {
    // from_chars skips no white space and reports overflow, so "12 ", "12a" and a number too large
    // for int are all refused, as is "-1". This is also what tells process folders in /proc from
    // entries such as "self".
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The entries of a folder; a folder that vanishes meanwhile (an exiting process) just
// ends the list.
std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    return entries;
}

std::optional<int> LatencyIn(const fs::path& folder) {
    return Number(ReadAttribute(folder / "latency_timer"));
}

struct FileLock {
    int pid = 0;
    unsigned major = 0;  // of the file system the locked file lives on
    unsigned minor = 0;
    unsigned long inode = 0;
};

// The locks the kernel holds (/proc/locks: "1: FLOCK ADVISORY WRITE pid major:minor:inode
// 0 EOF", the device numbers in hex); waiters ("->") are left out.
std::vector<FileLock> ReadLocks(const SystemRoots& roots) {
    std::vector<FileLock> locks;
    std::ifstream in(roots.proc / "locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, kind, mode, access, where;
        FileLock lock;
        if (!(fields >> index >> kind >> mode >> access >> lock.pid >> where)) {
            continue;  // a waiter's line has "->" where the pid would be
        }
        // The device numbers are hex but the inode is decimal: "00:1f:1234" becomes major 0, minor
        // 31, inode 1234.
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &lock.major, &lock.minor, &lock.inode) == 3) {
            locks.push_back(lock);
        }
    }
    return locks;
}

// The pids that hold a lock on this file. A lock names its file by file system and inode, so the
// comparison uses st_dev, where the node lives, and not st_rdev, the device it stands for.
std::vector<int> LockOwners(const fs::path& kernelPath, const std::vector<FileLock>& locks) {
    std::vector<int> owners;
    struct stat st {};
    if (::stat(kernelPath.c_str(), &st) != 0) {
        return owners;
    }
    for (const FileLock& lock : locks) {
        if (lock.major == ::major(st.st_dev) && lock.minor == ::minor(st.st_dev) &&
            lock.inode == st.st_ino) {
            owners.push_back(lock.pid);
        }
    }
    return owners;
}

std::string Comm(const fs::path& processFolder) {
    return ReadAttribute(processFolder / "comm");
}

// Every holder of each wanted path, in one pass over /proc.
std::vector<std::vector<Holder>> ScanHolders(const std::vector<fs::path>& wanted,
                                             const SystemRoots& roots) {
    // found, lockOwners and holds all run parallel to wanted, so index i means the same path in
    // each of them.
    std::vector<std::vector<Holder>> found(wanted.size());
    const auto fileLocks = ReadLocks(roots);
    std::vector<std::vector<int>> lockOwners;
    lockOwners.reserve(wanted.size());
    for (const auto& path : wanted) {
        lockOwners.push_back(LockOwners(path, fileLocks));
    }
    for (const fs::path& process : Entries(roots.proc)) {
        const auto pid = Number(process.filename().string());
        if (!pid) {
            continue;
        }
        std::vector<bool> holds(wanted.size(), false);
        // Another user's fd folder cannot be listed without privileges; Entries then returns
        // nothing and the process is passed over.
        for (const fs::path& fd : Entries(process / "fd")) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd, linkError);
            for (std::size_t i = 0; !linkError && i < wanted.size(); ++i) {
                // The link's text is compared as it stands, so the wanted paths must already be
                // resolved. Gathering into holds first lists a process once, however many
                // descriptors it has on the device.
                holds[i] = holds[i] || target == wanted[i];
            }
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (holds[i]) {
                const auto& owners = lockOwners[i];
                const bool locks = std::find(owners.begin(), owners.end(), *pid) != owners.end();
                found[i].push_back(Holder{*pid, Comm(process), locks});
            }
        }
    }
    // Directory order is unspecified; sorting by pid gives callers a stable list.
    for (auto& holders : found) {
        std::sort(holders.begin(), holders.end(),
                  [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    }
    return found;
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A lookup that finds no entry also returns 0 and shows it by a null result, so both are
    // checked. The name points into buffer and is copied into the returned string before buffer
    // goes away.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        return result->pw_name;
    }
    return std::to_string(uid);
}

bool SessionHasGroup(gid_t gid) {
    // POSIX leaves open whether getgroups includes the effective group, so that one is compared
    // separately.
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    // A failed count of -1 makes this call fail as well, and got > 0 then keeps the search from
    // running.
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Asks the user database instead of the running process. Someone added to the group after logging
// in is found here but not by SessionHasGroup; that difference tells "log in again" from "join the
// group".
bool ListedInGroup(const std::string& user, gid_t gid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the groups do not fit, the call returns -1 and sets count to the number needed. A user
    // in 70 groups fails with room for 64 and succeeds on the second call with 70.
    if (::getgrouplist(user.c_str(), result->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.c_str(), result->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* result = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        return result->gr_name;
    }
    return std::to_string(gid);
}

// Everything about one device except its holders, which ReadPortInfos adds from its shared scan.
PortInfo ReadWithoutHolders(const std::string& device, const SystemRoots& roots) {
    PortInfo info;
    info.device = device;
    const fs::path kernelPath = KernelPath(device);
    info.kernelPath = kernelPath.string();
    std::error_code ec;
    info.exists = fs::exists(kernelPath, ec);
    if (const auto folder = DeviceFolder(kernelPath, roots)) {
        info.driver = DriverInSysfs(*folder, roots);
        info.usb = UsbAbove(*folder, roots);
        info.latencyTimerMs = LatencyIn(*folder);
    }
    // Ptys have no device folder in sysfs, and a folder may have no driver link; the device number
    // still finds the tty driver in /proc.
    if (info.driver.empty()) {
        info.driver = DriverInProc(kernelPath, roots);
    }
    if (info.exists) {
        info.access = ReadAccessFacts(info.kernelPath);
    }
    return info;
}

}  // namespace

std::vector<PortInfo> ReadPortInfos(const std::vector<std::string>& devices,
                                    const SystemRoots& roots) {
    std::vector<PortInfo> infos;
    std::vector<fs::path> paths;
    for (const auto& device : devices) {
        infos.push_back(ReadWithoutHolders(device, roots));
        paths.emplace_back(infos.back().kernelPath);
    }
    auto holders = ScanHolders(paths, roots);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        infos[i].holders = std::move(holders[i]);
    }
    return infos;
}

PortInfo ReadPortInfo(const std::string& device, const SystemRoots& roots) {
    // One device in gives exactly one entry out, so front() is valid even when the device does not
    // exist.
    return ReadPortInfos({device}, roots).front();
}

std::vector<Holder> FindHolders(const std::string& device, const SystemRoots& roots) {
    return ScanHolders({KernelPath(device)}, roots).front();
}

std::vector<Holder> FindOtherHolders(const std::string& device, const SystemRoots& roots) {
    auto holders = FindHolders(device, roots);
    const int self = ::getpid();
    std::erase_if(holders, [self](const Holder& h) { return h.pid == self; });
    return holders;
}

bool HoldsOtherEnd(int pid, const std::string& device, const SystemRoots& roots) {
    const fs::path kernelPath = KernelPath(device);
    if (kernelPath.parent_path() != "/dev/pts") {
        return false;
    }
    // For /dev/pts/3 this is 3, to be matched against the "tty-index:" line of a master
    // descriptor. The descriptor's link alone cannot tell, as masters share the same ptmx path.
    const auto index = Number(kernelPath.filename().string());
    const fs::path process = roots.proc / std::to_string(pid);
    for (const fs::path& fd : Entries(process / "fd")) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(fd, linkError);
        if (linkError || (target != "/dev/ptmx" && target != "/dev/pts/ptmx")) {
            continue;
        }
        // The kernel names the pseudo-terminal a master descriptor belongs to.
        std::ifstream info(process / "fdinfo" / fd.filename());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("tty-index:", 0) == 0) {
                std::string value = line.substr(line.find(':') + 1);
                std::erase_if(
                    value, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
                // Number refuses white space, hence the stripping above. The test of index matters
                // because two empty optionals compare equal, which would turn an unreadable value
                // into a match.
                if (index && Number(value) == index) {
                    return true;
                }
            }
        }
    }
    return false;
}

AccessFacts ReadAccessFacts(const std::string& device) {
    AccessFacts facts;
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        return facts;
    }
    // access() checks with the real user and group ids, which fits the getuid() used for the
    // user's name below. Both reading and writing must be allowed.
    facts.mayOpen = ::access(device.c_str(), R_OK | W_OK) == 0;
    facts.group = GroupName(st.st_gid);
    // Both bits are needed: mode 0660 passes, 0640 does not.
    facts.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    facts.user = UserName(::getuid());
    facts.inSession = SessionHasGroup(st.st_gid);
    // Needs facts.user, so it must come after the user name is filled in.
    facts.inGroupList = ListedInGroup(facts.user, st.st_gid);
    return facts;
}

std::optional<int> ReadLatencyTimer(const std::string& device, const SystemRoots& roots) {
    const auto folder = DeviceFolder(KernelPath(device), roots);
    return folder ? LatencyIn(*folder) : std::nullopt;
}

std::filesystem::path LatencyTimerFile(const std::string& device, const SystemRoots& roots) {
    // Only builds the path; the file need not exist. A link to /dev/ttyUSB0 gives
    // /sys/class/tty/ttyUSB0/device/latency_timer.
    return roots.sys / "class/tty" / KernelPath(device).filename() / "device/latency_timer";
}

bool IsPhantomUart(const std::string& kernelName, const SystemRoots& roots) {
    // A missing type file reads as empty, so a device that has none is not taken for a phantom.
    return ReadAttribute(roots.sys / "class/tty" / kernelName / "type") == "0";
}

}  // namespace korbalind::serial
