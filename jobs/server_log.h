// The job log on a database server, where this build has a client for one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "jobs/job_reader.h"
#include "jobs/job_store.h"

namespace korbalind::jobs {

// The roles the setup makes; each station logs in as a role of its own in kStationRole,
// each supervisor as one in kSupervisorRole.
inline constexpr const char* kOwnerRole = "korbalind_owner";
inline constexpr const char* kStationRole = "korbalind_station";
inline constexpr const char* kSupervisorRole = "korbalind_supervisor";

Result<std::unique_ptr<JobStore>> OpenServerStore(const std::string& location);
// A stop (stop readable; -1: none) ends its waits, connecting included.
Result<std::unique_ptr<JobSource>> OpenServerReader(const std::string& location,
                                                    std::intptr_t stop = -1);
// The line administrator's setup of the server's job log (roles, tables, functions):
// what to check after an upgrade (the hosts that more than one login wrote before each
// host was bound to one, a line each), or empty.
Result<std::string> SetUpServerLog(const std::string& location);

}  // namespace korbalind::jobs
