#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "core/process_facts.h"

namespace korbalind {

std::string HostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
}

std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string id;
        if (std::getline(file, id) && !id.empty()) {
            return id;
        }
    }
    return {};
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

bool ProcessRunning(std::int64_t pid) {
    // kill() takes zero and negative ids as process groups, not as one process.
    if (pid <= 0) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace korbalind
