// The job log's place in the user's data folder, as the XDG base directories name it.
#include <cstdlib>
#include <filesystem>

#include "jobs/job_log.h"

namespace korbalind::jobs {

std::string DefaultJobLogPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data != nullptr && *data != '\0') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local/share";
    } else {
        return {};
    }
    return (base / "korbalind" / "jobs.sqlite").string();
}

std::string_view DefaultJobLogShown() {
    return "$XDG_DATA_HOME/korbalind/jobs.sqlite";
}

std::string_view NoDefaultJobLogReason() {
    return "neither XDG_DATA_HOME nor HOME is set";
}

}  // namespace korbalind::jobs
