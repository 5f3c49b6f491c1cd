// Which job log a run or a reader means: a file path, or a connection string of a
// PostgreSQL server shared by several stations.
#pragma once

#include <string>
#include <string_view>

namespace korbalind::jobs {

// The variable that names the job log when no --jobs is given.
inline constexpr const char* kJobLogVariable = "KORBALIND_JOBS";

// postgresql:// or postgres://, or libpq's keyword form (host=... dbname=...)
bool IsServerLocation(std::string_view location);

// asked when given, else $KORBALIND_JOBS, else the per-user file (empty when there is
// no home to put it in).
std::string JobLogLocation(const std::string& asked);

// The connection string with any password in it replaced, for messages and file names.
std::string ShownLocation(const std::string& location);

// What names the database a connection string reaches: its host(s), port, database and
// user as the client resolves them, whatever the password or other settings.
std::string ServerIdentity(const std::string& location);

// The spool of a server log: a file of this user's, one per server, database and user,
// so that a new password or another setting finds the rows an earlier run kept.
std::string ServerSpoolPath(const std::string& location);

}  // namespace korbalind::jobs
