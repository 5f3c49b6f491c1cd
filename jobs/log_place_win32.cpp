// The job log's place on Windows: the user's local application data, which stays on this
// computer (a roaming profile would carry a database that several computers write).
#include "core/user_folders.h"
#include "jobs/job_log.h"

namespace korbalind::jobs {

std::string DefaultJobLogPath() {
    const auto folder = UserDataFolder();
    return folder ? folder.value() + "\\Korbalind\\jobs.sqlite" : std::string();
}

std::string_view DefaultJobLogShown() {
    return "%LOCALAPPDATA%\\Korbalind\\jobs.sqlite";
}

std::string_view NoDefaultJobLogReason() {
    return "Windows names no local application data folder for this user";
}

}  // namespace korbalind::jobs
