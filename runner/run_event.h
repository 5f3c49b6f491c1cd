// The one event type of a run: status texts, progress, pass start and end, run end.
// The window, the command line's text and JSON output and the job log all consume it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/pass_record.h"

namespace korbalind {

struct RunOutcome;

enum class RunEventKind { StatusText, Progress, PassStart, PassEnd, RunEnd };

struct RunEvent {
    RunEventKind kind = RunEventKind::StatusText;
    std::string_view port;   // the port's name as the user gave it
    std::string_view text;   // StatusText: the new status text
    std::uint64_t done = 0;  // Progress: payload bytes moved of total
    std::uint64_t total = 0;
    std::uint32_t pass = 0;               // PassStart, PassEnd: 1 for the run's first pass
    const PassRecord* record = nullptr;   // PassStart, PassEnd
    const RunOutcome* outcome = nullptr;  // RunEnd
    // When it happened; unset until a queue takes it, which stamps it: a consumer that
    // runs later still tells the time of the event.
    std::chrono::system_clock::time_point time{};

    static RunEvent Text(std::string_view text) {
        RunEvent e;
        e.kind = RunEventKind::StatusText;
        e.text = text;
        return e;
    }
    static RunEvent Progress(std::uint64_t done, std::uint64_t total) {
        RunEvent e;
        e.kind = RunEventKind::Progress;
        e.done = done;
        e.total = total;
        return e;
    }
    static RunEvent Pass(RunEventKind kind, std::uint32_t pass, const PassRecord& record) {
        RunEvent e;
        e.kind = kind;
        e.pass = pass;
        e.record = &record;
        return e;
    }
    static RunEvent End(const RunOutcome& outcome) {
        RunEvent e;
        e.kind = RunEventKind::RunEnd;
        e.outcome = &outcome;
        return e;
    }
};

// Called on the run's own thread; a sink shared by several runs guards itself.
using RunEventSink = std::function<void(const RunEvent&)>;

}  // namespace korbalind
