#include "cli/event_json.h"

#include <chrono>

#include "cli/json_text.h"
#include "core/utc_time.h"
#include "runner/pass_facts.h"
#include "runner/run_driver.h"

namespace korbalind::cli {
namespace {

// These names are part of the output that readers of the JSON match on. There is no default label,
// so a compiler that checks enum switches can point out a new RunEnd value without a name; the
// empty string after the switch is for a value outside the enum.
const char* RunEndName(RunEnd end) {
    switch (end) {
        case RunEnd::PortNotOpened:
            return "port_not_opened";
        case RunEnd::CheckFailed:
            return "check_failed";
        case RunEnd::PassFailed:
            return "pass_failed";
        case RunEnd::PortLost:
            return "port_lost";
        case RunEnd::Stopped:
            return "stopped";
        case RunEnd::PassesDone:
            return "passes_done";
        case RunEnd::NotRecorded:
            return "not_recorded";
    }
    return "";
}

nlohmann::ordered_json EventJson(const RunEvent& event) {
    nlohmann::ordered_json out;
    // A default-constructed time means the event carries none, and the current time is used
    // instead.
    out["time"] = UtcTimestamp(event.time == std::chrono::system_clock::time_point{}
                                   ? std::chrono::system_clock::now()
                                   : event.time);
    out["port"] = std::string(event.port);
    switch (event.kind) {
        case RunEventKind::StatusText:
            out["event"] = "status";
            out["text"] = std::string(event.text);
            break;
        case RunEventKind::Progress:
            out["event"] = "progress";
            out["done"] = event.done;
            out["total"] = event.total;
            break;
        case RunEventKind::PassStart:
        case RunEventKind::PassEnd:
            out["event"] = event.kind == RunEventKind::PassStart ? "pass_start" : "pass_end";
            out["pass"] = event.pass;
            // The record is dereferenced unchecked, so both pass events must carry one, just as a
            // RunEnd event must carry an outcome.
            out["job"] = PassRecordJson(*event.record);
            break;
        case RunEventKind::RunEnd:
            out["event"] = "run_end";
            out["end"] = RunEndName(event.outcome->end);
            out["passes_succeeded"] = event.outcome->passesSucceeded;
            out["passes_failed"] = event.outcome->passesFailed;
            out["passes_stopped"] = event.outcome->passesStopped;
            out["message"] = event.outcome->message;
            out["port_error"] = event.outcome->portError;
            break;
    }
    return out;
}

}  // namespace

// Pass start and pass end share this layout, so the same keys appear in both. An empty end time
// becomes null rather than an empty string.
nlohmann::ordered_json PassRecordJson(const PassRecord& r) {
    nlohmann::ordered_json out{{"start_time", r.startTime},
                               {"end_time", r.endTime.empty() ? nlohmann::ordered_json()
                                                              : nlohmann::ordered_json(r.endTime)},
                               {"port", r.port},
                               {"device", r.device},
                               {"stable_path", r.stablePath},
                               {"adapter_serial", r.adapterSerial},
                               {"host", r.host},
                               {"run_id", r.runId},
                               {"pid", r.processId},
                               {"direction", r.direction},
                               {"upload_type", r.uploadType},
                               {"file_path", r.filePath},
                               {"file_size", r.fileSize},
                               {"file_sha256", r.fileSha256},
                               {"manufacture_ident", r.manufactureIdent},
                               {"hardware_module", r.hardwareModule},
                               {"hardware_version", r.hardwareVersion},
                               {"software_module", r.softwareModule},
                               {"software_version", r.softwareVersion},
                               {"result", r.result},
                               {"outcome", std::string(PassOutcomeName(r.outcome))},
                               {"message", r.message},
                               {"finished", r.finished},
                               {"succeeded", r.succeeded},
                               {"bytes_moved", r.bytesMoved},
                               {"duration_s", r.durationSeconds},
                               {"rate_bps", r.bytesPerSecond},
                               {"naks", r.naks},
                               {"resends", r.resends},
                               {"misses", r.misses}};
    PutPath(out, "file_path", r.filePath);
    return out;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
    // one value can never spread over two lines. Valid UTF-8 is left as it is. With the library's
    // default error handler, a byte that is not UTF-8 would throw here and lose the event.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonEventWriter::OnEvent(const RunEvent& event) {
    Write(EventJson(event));
}

void JsonEventWriter::Write(nlohmann::ordered_json event) {
    // Starting the object with time fixes its place, as ordered_json keeps insertion order and
    // update changes an existing key's value where it stands. An event holding "event" and then
    // "time" still comes out with time first.
    nlohmann::ordered_json line{{"time", UtcTimestamp(std::chrono::system_clock::now())}};
    line.update(event);  // an event's own time, where it has one, replaces the writing time
    const std::string text = JsonLine(line);
    // The text is already built, so other runs wait for no more than the write itself. endl
    // flushes, letting a program that reads the stream see each event at once.
    const std::lock_guard lock(mutex_);
    out_ << text << std::endl;
}

}  // namespace korbalind::cli
