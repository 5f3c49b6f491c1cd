// Everything a transfer writes on standard output, written by one output thread: the
// run's events as plain text, as a station's lines or as JSON, the job log's notices and
// the summary at the end. The port threads only hand things over; a terminal nobody
// reads or a pipe that is not emptied holds up this thread alone. A closed standard
// output ends the output, not the run.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/event_json.h"
#include "cli/station_display.h"
#include "cli/text_output.h"
#include "runner/event_queue.h"

namespace korbalind::cli {

class RunOutput {
  public:
    enum class Form { Text, Station, Json };
    // quiet: the status texts alone (no progress, information log or summary).
    RunOutput(Form form, const std::vector<std::string>& ports, bool quiet = false);
    ~RunOutput();
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    [[nodiscard]] RunEventSink Sink() { return thread_.Sink(); }
    // A line of a port's information log.
    void Info(const std::string& prefix, const std::string& text);
    // Something the user must see on stderr (and in JSON as a "warning" event).
    void Warning(const std::string& prefix, const std::string& text);
    // The job log's state changed: said on stderr and, with --json, as a "job_log" event.
    void LogNotice(std::string text);
    // The end: the station's lines and the summary (on stderr, or a JSON event with the
    // job log's last word).
    void End(std::vector<RunOutcome> outcomes, nlohmann::ordered_json summaryJson,
             std::string summaryText, nlohmann::ordered_json jobLog);
    // Lets the thread write everything handed over, then ends it.
    void Finish() { thread_.Finish(); }
    // Standard output was closed while the run went on.
    [[nodiscard]] bool stdoutLost() const { return lost_; }

  private:
    // Runs on the output thread after every write.
    void CheckStdout();
    void SayWhereWritten(const PassRecord& record);

    std::unique_ptr<TextOutput> text_;
    std::unique_ptr<StationDisplay> station_;
    std::unique_ptr<JsonEventWriter> json_;
    bool quiet_;
    std::atomic<bool> lost_{false};
    EventThread thread_;  // last: it starts with everything above in place
};

}  // namespace korbalind::cli
