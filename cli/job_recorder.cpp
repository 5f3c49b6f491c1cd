/*
 * Turns pass events into job log rows: a start event files the new row's id under its port, and
 * the end event takes that id out again to complete the row. The mutex guards the id map and the
 * warning flag, and is not held during the log calls.
 */
#include "cli/job_recorder.h"

#include <iostream>

namespace korbalind::cli {

void JobRecorder::OnEvent(const RunEvent& event) {
    if (event.kind == RunEventKind::PassStart) {
        auto row = log_.BeginPass(*event.record);
        const std::lock_guard lock(mutex_);
        if (row) {
            openRows_[std::string(event.port)] = row.value();
        } else {
            Warn(row.error());
        }
    } else if (event.kind == RunEventKind::PassEnd) {
        std::int64_t id = 0;
        {
            const std::lock_guard lock(mutex_);
            const auto found = openRows_.find(event.port);
            if (found == openRows_.end()) {
                // No row was opened for this port.
                return;
            }
            id = found->second;
            openRows_.erase(found);
        }
        if (auto written = log_.EndPass(id, *event.record); !written) {
            const std::lock_guard lock(mutex_);
            Warn(written.error());
        }
    }
}

// Call with mutex_ held.
void JobRecorder::Warn(const std::string& message) {
    if (!warned_) {
        warned_ = true;
        std::cerr << "korbalind-cli: job log: " << message << '\n';
    }
}

}  // namespace korbalind::cli
