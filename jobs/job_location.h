// Which job log a run or a reader means: a file path, or a connection string of a
// PostgreSQL server shared by several stations.
#pragma once

#include <string>
#include <string_view>

namespace korbalind::jobs {

// The variable that names the job log when no --jobs is given.
inline constexpr const char* kJobLogVariable = "KORBALIND_JOBS";

// postgresql:// or postgres://
bool IsServerLocation(std::string_view location);

// asked when given, else $KORBALIND_JOBS, else the per-user file (empty when there is
// no home to put it in).
std::string JobLogLocation(const std::string& asked);

// The connection string with any password in it replaced, for messages and file names.
std::string ShownLocation(const std::string& location);

// The spool of a server log: a file of this user's, one per server and database.
std::string ServerSpoolPath(const std::string& location);

}  // namespace korbalind::jobs
