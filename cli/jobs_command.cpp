#include "cli/jobs_command.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>

#include "cli/event_json.h"
#include "jobs/job_log.h"

namespace korbalind::cli {
namespace {

int Refuse(const std::string& message) {
    std::cerr << "korbalind-cli: " << message << '\n';
    return 2;
}

std::string Outcome(const PassRecord& r) {
    if (!r.finished) {
        return "unfinished";
    }
    return r.succeeded ? "succeeded" : "failed";
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

void PrintCsv(const std::vector<jobs::JobRow>& rows) {
    std::cout << "id";
    const nlohmann::ordered_json columns = PassRecordJson(PassRecord{});
    for (const auto& [key, value] : columns.items()) {
        std::cout << ',' << key;
    }
    std::cout << '\n';
    for (const auto& row : rows) {
        const nlohmann::ordered_json fields = PassRecordJson(row.record);
        std::cout << row.id;
        for (const auto& [key, value] : fields.items()) {
            std::cout << ','
                      << CsvField(value.is_string() ? value.get<std::string>()
                                  : value.is_null() ? std::string()
                                                    : JsonLine(value));
        }
        std::cout << '\n';
    }
}

void PrintText(const std::vector<jobs::JobRow>& rows) {
    for (const auto& row : rows) {
        const PassRecord& r = row.record;
        char line[512];
        std::snprintf(line, sizeof line, "%5lld  %s  %-14s %-8s %-10s %9.1f kB/s %7.1f s  %s  %s",
                      static_cast<long long>(row.id), r.startTime.c_str(), r.port.c_str(),
                      r.direction.c_str(), Outcome(r).c_str(), r.bytesPerSecond / 1e3,
                      r.durationSeconds, r.filePath.c_str(), r.result.c_str());
        std::cout << line << '\n';
    }
}

}  // namespace

int RunJobs(const std::string& file, const std::string& since, JobsFormat format) {
    // A date, or a date and time of day in the log's own form (UTC).
    static const std::regex kDate(R"(\d{4}-\d{2}-\d{2}([T ]\d{2}(:\d{2}(:\d{2}(\.\d+)?)?)?Z?)?)");
    if (!since.empty() && !std::regex_match(since, kDate)) {
        return Refuse("--since takes a UTC date such as 2026-05-04 or 2026-05-04T13:00, not " +
                      since);
    }
    if (!jobs::JobLogAvailable()) {
        return Refuse(
            "this build of korbalind-cli keeps no job log (it needs SQLite, which the "
            "Windows build leaves out)");
    }
    const std::string path = file.empty() ? jobs::DefaultJobLogPath() : file;
    if (path.empty()) {
        return Refuse("no job log: neither XDG_DATA_HOME nor HOME is set (use --jobs FILE)");
    }
    std::vector<jobs::JobRow> rows;
    if (std::filesystem::exists(path)) {
        auto log = jobs::JobLog::Open(path);
        if (!log) {
            return Refuse(log.error());
        }
        std::string from = since;
        if (from.size() > 10 && from[10] == ' ') {
            from[10] = 'T';
        }
        auto listed = log.value()->List(from);
        if (!listed) {
            return Refuse(listed.error());
        }
        rows = std::move(listed.value());
    } else {
        std::cerr << "korbalind-cli: no pass has been recorded in " << path << " yet\n";
    }
    switch (format) {
        case JobsFormat::Json:
            for (const auto& row : rows) {
                nlohmann::ordered_json object = PassRecordJson(row.record);
                object["id"] = row.id;
                std::cout << JsonLine(object) << '\n';
            }
            break;
        case JobsFormat::Csv:
            PrintCsv(rows);
            break;
        case JobsFormat::Text:
            PrintText(rows);
            break;
    }
    return 0;
}

}  // namespace korbalind::cli
