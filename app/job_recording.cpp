#include "app/job_recording.h"

#include <cstdio>

#include "core/process_facts.h"
#include "core/utc_time.h"
#include "jobs/job_location.h"
#include "jobs/job_log.h"
#include "runner/pass_facts.h"

namespace korbalind::app {

JobRecording::~JobRecording() {
    if (writer_) {
        // What the log still would not take goes to the spool for the next start.
        (void)writer_->Finish();
    }
}

void JobRecording::Say(UserInterface& ui, const std::string& text) {
    ui.SetStatus(text);
    ui.AppendInfo(text);
}

void JobRecording::SayNotices(UserInterface& ui) {
    std::vector<std::string> notices;
    {
        const std::lock_guard lock(noticesMutex_);
        notices.swap(notices_);
    }
    for (const auto& text : notices) {
        Say(ui, "Job log: " + text);
    }
}

void JobRecording::Attach(RunDriver& driver, RunRequest& request, UserInterface& ui) {
    const jobs::RunIdentity run{NewRunId(), HostName(), ProcessId(),
                                UtcTimestamp(std::chrono::system_clock::now()), MachineId()};
    request.runId = run.runId;
    if (!log_) {
        const std::string location = jobs::JobLogLocation("");
        auto opened = location.empty() ? Result<std::unique_ptr<jobs::JobStore>>(
                                             Error{std::string(jobs::NoDefaultJobLogReason())})
                                       : jobs::OpenJobStore(location);
        if (!opened) {
            Say(ui, "No job log is kept: " + opened.error());
            return;
        }
        log_ = std::move(opened.value());
        writer_ = std::make_unique<jobs::LogWriter>(*log_, [this](const std::string& text) {
            const std::lock_guard lock(noticesMutex_);
            notices_.push_back(text);
        });
    }
    if (auto written = log_->RecordRun(run); !written) {
        Say(ui, "Job log: " + written.error() + "; passes of this run may not be recorded");
    }
    jobs::LogWriter* writer = writer_.get();
    driver.AddEventSink([this, writer, &ui](const RunEvent& event) {
        // The window's run is on the window's thread: so is this.
        SayNotices(ui);
        if (event.kind == RunEventKind::PassStart || event.kind == RunEventKind::PassEnd) {
            writer->Write(*event.record);
        }
    });
    driver.SetPassGate([writer]() -> Status {
        // The window has one port; any row that waits is that port's.
        if (!writer->Failing()) {
            return Ok();
        }
        return Error{"Job log: no new pass started: " + writer->lastError()};
    });
}

void JobRecording::AfterRun(UserInterface& ui) {
    SayNotices(ui);
    if (writer_ && writer_->Failing()) {
        Say(ui, "Job log: " + std::to_string(writer_->WaitingRows()) +
                    " pass(es) are not in the job log yet (" + writer_->lastError() +
                    "); they are tried again and kept in " + log_->spoolPath() +
                    " when the program ends");
    }
    if (writer_ && writer_->SpooledRows() > 0) {
        Say(ui, "Job log: " + std::to_string(writer_->SpooledRows()) +
                    " pass(es) wait in the spool " + log_->spoolPath() + " until " +
                    log_->location() + " answers again");
    }
}

void JobRecording::Close(UserInterface& ui, bool boxed) {
    if (!writer_) {
        return;
    }
    const jobs::LogWriter::Final final = writer_->Finish();
    writer_.reset();
    if (final.allRecorded()) {
        return;
    }
    std::string text = "Job log: ";
    text.append(final.error).append(".");
    if (!final.spooled.empty()) {
        text.append(" ")
            .append(std::to_string(final.spooled.size()))
            .append(" pass(es) wait in ")
            .append(log_->spoolPath())
            .append(" and are taken in at the next start.");
    }
    if (!final.lost.empty()) {
        text.append(" ")
            .append(std::to_string(final.lost.size()))
            .append(" pass(es) are in neither the log nor its spool:");
        for (const auto& record : final.lost) {
            text.append("\n").append(record.startTime).append(" ").append(record.port);
            text.append(" ").append(record.result);
        }
    }
    ui.AppendInfo(text);
    if (boxed) {
        ui.ShowError(text);
    } else {
        std::fprintf(stderr, "Korbalind: %s\n", text.c_str());
    }
}

}  // namespace korbalind::app
