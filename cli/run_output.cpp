/*
 * Shows a run's events, notices and summary in one of three forms: running text, a station display
 * or JSON events. The constructor creates the writer for the chosen form and leaves the other two
 * null, and the code branches on which one is set. The public methods do not print; they post
 * closures to thread_, which keeps the writers and lost_ in one place and the output in order.
 * Once standard output has failed, lost_ stays set and nothing more is written there, while
 * warnings and job log notices still go to standard error.
 */
#include "cli/run_output.h"

#include <iostream>

#include "cli/console.h"
#include "core/terminal_text.h"

namespace korbalind::cli {

// The closure given to thread_ uses the three writers. Members are initialised in the order of
// their declaration, so thread_ has to be declared after them.
RunOutput::RunOutput(Form form, const std::vector<std::string>& ports)
    : text_(form == Form::Text ? std::make_unique<TextOutput>(std::cout, StdoutRedrawsLines())
                               : nullptr),
      station_(form == Form::Station
                   ? std::make_unique<StationDisplay>(std::cout, ports, StdoutRedrawsLines())
                   : nullptr),
      json_(form == Form::Json ? std::make_unique<JsonEventWriter>(std::cout) : nullptr),
      thread_([this](const RunEvent& event) {
          if (lost_) {
              return;
          }
          if (text_) {
              text_->OnEvent(event);
          } else if (station_) {
              station_->OnEvent(event);
          } else {
              json_->OnEvent(event);
          }
          CheckStdout();
      }) {
    thread_.SetDropNotice([this](std::uint64_t count) {
        if (lost_) {
            return;
        }
        const std::string line = std::to_string(count) +
                                 " status and information lines were not shown: the output "
                                 "was not read as fast as they came";
        // The station form has no branch here or in Info: its display has no place for loose
        // lines, so they are left out.
        if (text_) {
            text_->Info(line);
        } else if (json_) {
            json_->Write({{"event", "info"}, {"text", line}});
        }
        CheckStdout();
    });
}

RunOutput::~RunOutput() {
    // The queued closures hold a pointer to this object, so the thread is finished here, while the
    // writers still exist.
    thread_.Finish();
}

void RunOutput::CheckStdout() {
    if (!std::cout) {
        // EPIPE (SIGPIPE is ignored) or another failed write: nothing more goes there.
        lost_ = true;
    }
}

void RunOutput::Info(const std::string& prefix, const std::string& text) {
    // Prefix and text are joined before posting, so the closure owns its line and the caller's
    // strings may go away at once.
    thread_.PostLine([this, line = prefix + text] {
        if (lost_) {
            return;
        }
        if (text_) {
            text_->Info(line);
        } else if (json_) {
            json_->Write({{"event", "info"}, {"text", line}});
        }
        CheckStdout();
    });
}

void RunOutput::Warning(const std::string& prefix, const std::string& text) {
    thread_.Post([this, line = prefix + text] {
        // An unfinished progress line is ended first, or the warning would be appended to it on a
        // terminal.
        if (text_) {
            text_->EndProgressLine();
        }
        std::cerr << "korbalind-cli: " << EscapeForTerminal(line) << std::endl;
        // JSON readers get the warning as an event as well, with the line unescaped, since
        // escaping is for the terminal only. Only this part depends on lost_.
        if (json_ && !lost_) {
            json_->Write({{"event", "warning"}, {"text", line}});
            CheckStdout();
        }
    });
}

void RunOutput::LogNotice(std::string text) {
    thread_.Post([this, text = std::move(text)] {
        if (text_) {
            text_->EndProgressLine();
        }
        std::cerr << "korbalind-cli: job log: " << EscapeForTerminal(text) << std::endl;
        if (json_ && !lost_) {
            json_->Write({{"event", "job_log"}, {"message", text}});
            CheckStdout();
        }
    });
}

void RunOutput::End(std::vector<RunOutcome> outcomes, nlohmann::ordered_json summaryJson,
                    std::string summaryText, nlohmann::ordered_json jobLog) {
    // The closure is mutable so that the job log can be moved out of it; in a const closure the
    // move would silently be a copy.
    thread_.Post([this, outcomes = std::move(outcomes), summaryJson = std::move(summaryJson),
                  summaryText = std::move(summaryText), jobLog = std::move(jobLog)]() mutable {
        if (lost_) {
            return;
        }
        if (text_) {
            text_->EndProgressLine();
        }
        if (station_) {
            station_->Summary(outcomes);
        }
        if (json_) {
            nlohmann::ordered_json event{{"event", "summary"}};
            // Merges the summary's keys into the event. The job log is set afterwards, so it
            // replaces a key of that name in the summary.
            event.update(summaryJson);
            event["job_log"] = std::move(jobLog);
            json_->Write(std::move(event));
        } else if (station_) {
            std::cout << summaryText << std::flush;
        } else {
            // Beside the other end-of-run lines: the last line of a single port's
            // standard output stays the run's final status text, which scripts read.
            // The status texts go first, so that one log of both reads in order.
            std::cout << std::flush;
            std::cerr << summaryText << std::flush;
        }
        CheckStdout();
    });
}

}  // namespace korbalind::cli
