// The run events as JSON, one object per line, for --json.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "core/pass_record.h"
#include "runner/run_event.h"

namespace korbalind::cli {

nlohmann::ordered_json PassRecordJson(const PassRecord& record);
// One line of JSON text: header texts are 8-bit, so bytes that are not UTF-8 are replaced.
std::string JsonLine(const nlohmann::ordered_json& value);

// Writes every event as a line; several runs may share one writer.
class JsonEventWriter {
  public:
    explicit JsonEventWriter(std::ostream& out) : out_(out) {}
    void OnEvent(const RunEvent& event);
    // An event of the program's own ("event" names it); the time is put first.
    void Write(const nlohmann::ordered_json& event);

  private:
    std::ostream& out_;
    std::mutex mutex_;
};

}  // namespace korbalind::cli
