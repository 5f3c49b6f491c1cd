// Feeds the job log from the run events: a row when a pass starts, completed when it
// ends. A log that cannot be written is reported once and the transfer goes on.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "jobs/job_log.h"
#include "runner/run_event.h"

namespace korbalind::cli {

class JobRecorder {
  public:
    explicit JobRecorder(jobs::JobLog& log) : log_(log) {}
    void OnEvent(const RunEvent& event);

  private:
    void Warn(const std::string& message);

    jobs::JobLog& log_;
    std::mutex mutex_;
    std::map<std::string, std::int64_t, std::less<>> openRows_;  // by port
    bool warned_ = false;
};

}  // namespace korbalind::cli
