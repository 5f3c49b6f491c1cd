#include "app/job_recording.h"

#include <QMetaObject>
#include <QPointer>

#include "core/process_facts.h"
#include "runner/pass_facts.h"

namespace korbalind::app {

JobRecording::~JobRecording() {
    if (writer_) {
        // What the log still would not take goes to the spool for the next start.
        (void)writer_->Finish();
    }
}

void JobRecording::Say(WindowOps& ui, const std::string& text) {
    ui.SetStatus(text);
    ui.AppendInfo(text);
}

void JobRecording::Attach(RunDriver& driver, RunRequest& request, WindowOps& ui, QObject* context) {
    const jobs::RunIdentity run{NewRunId(), HostName(), ProcessId(),
                                UtcTimestamp(std::chrono::system_clock::now())};
    request.runId = run.runId;
    if (!log_) {
        const std::string path = jobs::DefaultJobLogPath();
        auto opened = path.empty() ? Result<std::unique_ptr<jobs::JobLog>>(
                                         Error{"neither XDG_DATA_HOME nor HOME is set"})
                                   : jobs::JobLog::Open(path);
        if (!opened) {
            Say(ui, "No job log is kept: " + opened.error());
            return;
        }
        log_ = std::move(opened.value());
        QPointer<QObject> guard(context);
        writer_ = std::make_unique<jobs::LogWriter>(*log_, [guard, &ui](const std::string& text) {
            // On the writer's thread: the window hears of it in its own turn.
            QMetaObject::invokeMethod(
                guard.data(),
                [&ui, text] {
                    ui.SetStatus("Job log: " + text);
                    ui.AppendInfo("Job log: " + text);
                },
                Qt::QueuedConnection);
        });
    }
    if (auto written = log_->RecordRun(run); !written) {
        Say(ui, "Job log: " + written.error() + "; passes of this run may not be recorded");
    }
    jobs::LogWriter* writer = writer_.get();
    driver.AddEventSink([writer](const RunEvent& event) {
        if (event.kind == RunEventKind::PassStart || event.kind == RunEventKind::PassEnd) {
            writer->Write(*event.record);
        }
    });
    driver.SetPassGate([writer]() -> std::optional<std::string> {
        // The window has one port; any row that waits is that port's.
        if (!writer->Failing()) {
            return std::nullopt;
        }
        return "Job log: no new pass started: " + writer->lastError();
    });
}

void JobRecording::AfterRun(WindowOps& ui) {
    if (writer_ && writer_->Failing()) {
        Say(ui, "Job log: " + std::to_string(writer_->WaitingRows()) +
                    " pass(es) are not in the job log yet (" + writer_->lastError() +
                    "); they are tried again and kept in " + jobs::SpoolPath(log_->path()) +
                    " when the program ends");
    }
}

}  // namespace korbalind::app
