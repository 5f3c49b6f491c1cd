#include "app/job_recording.h"

namespace korbalind::app {

void JobRecording::Attach(RunDriver& driver, WindowOps& ui) {
    if (!log_ && !unavailable_) {
        const std::string path = jobs::DefaultJobLogPath();
        auto opened = path.empty() ? Result<std::unique_ptr<jobs::JobLog>>(Error{"no data folder"})
                                   : jobs::JobLog::Open(path);
        if (opened) {
            log_ = std::move(opened.value());
        } else {
            unavailable_ = true;
            ui.AppendInfo("No job log is kept: " + opened.error());
        }
    }
    if (!log_) {
        return;
    }
    driver.AddEventSink([this](const RunEvent& event) {
        if (event.kind == RunEventKind::PassStart) {
            const auto row = log_->BeginPass(*event.record);
            openRow_ = row ? row.value() : 0;
        } else if (event.kind == RunEventKind::PassEnd && openRow_ != 0) {
            (void)log_->EndPass(openRow_, *event.record);
            openRow_ = 0;
        }
    });
}

}  // namespace korbalind::app
