// The job log's place in the user's data folder, as the XDG base directories name it.
#include "core/user_folders.h"
#include "jobs/job_log.h"

namespace korbalind::jobs {

std::string DefaultJobLogPath() {
    const auto folder = UserDataFolder();
    return folder ? folder.value() + "/korbalind/jobs.sqlite" : std::string();
}

std::string_view DefaultJobLogShown() {
    return "$XDG_DATA_HOME/korbalind/jobs.sqlite";
}

std::string_view NoDefaultJobLogReason() {
    return "neither XDG_DATA_HOME nor HOME is set";
}

}  // namespace korbalind::jobs
