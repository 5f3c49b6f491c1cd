// The window's passes in the job log: the log is opened at the first Start and every
// pass of every run after it gets its row.
#pragma once

#include <cstdint>
#include <memory>

#include "core/window_ops.h"
#include "jobs/job_log.h"
#include "runner/run_driver.h"

namespace korbalind::app {

class JobRecording {
  public:
    // Adds the job log's sink to the driver; a log that cannot be opened is said once
    // in the information log and the run goes on without it.
    void Attach(RunDriver& driver, WindowOps& ui);

  private:
    std::unique_ptr<jobs::JobLog> log_;
    bool unavailable_ = false;
    std::int64_t openRow_ = 0;
};

}  // namespace korbalind::app
