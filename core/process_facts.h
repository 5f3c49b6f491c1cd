// Facts about this process and its computer that a record of its work names.
#pragma once

#include <cstdint>
#include <string>

namespace korbalind {

std::string HostName();
// This computer's own id, the same for every program on it and kept across restarts
// (/etc/machine-id; Windows' MachineGuid); empty where it has none.
std::string MachineId();
std::int64_t ProcessId();
// True while a process with that id runs on this computer (or may: a process of another
// user that we may not signal counts as running).
bool ProcessRunning(std::int64_t pid);
// A text unique to this run of the program, e.g. "20260504T130211Z-4f3a9c1e".
std::string NewRunId();

}  // namespace korbalind
