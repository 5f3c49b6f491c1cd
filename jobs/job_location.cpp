/*
 * Sorts a job log location into server or file, picks the one to use and derives where a server's
 * spool lives. The spool name hashes ServerIdentity rather than the string itself, so two strings
 * that resolve to the same identity share one spool.
 */
#include "jobs/job_location.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/hex.h"
#include "core/password_mask.h"
#include "jobs/job_log.h"

namespace korbalind::jobs {

bool IsServerLocation(std::string_view location) {
    if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
        return true;
    }
    // libpq's keyword form: "host=... dbname=...", a file name never looks like that.
    static const std::regex kKeywordForm(
        R"(^\s*(host|hostaddr|port|dbname|user|password|passfile|service|sslmode|)"
        R"(application_name|connect_timeout|options|target_session_attrs)\s*=)");
    // The pattern is anchored at the start, so a file name that merely contains "host=" further on
    // stays a file.
    return std::regex_search(location.begin(), location.end(), kKeywordForm);
}

std::string JobLogLocation(const std::string& asked) {
    if (!asked.empty()) {
        return asked;
    }
    if (const char* named = std::getenv(kJobLogVariable); named != nullptr && *named != '\0') {
        return named;
    }
    return DefaultJobLogPath();
}

std::string ShownLocation(const std::string& location) {
    return MaskLocationPassword(location);
}

std::string ServerSpoolPath(const std::string& location) {
    // FNV-1a: a name that stays the same from one build to the next.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : ServerIdentity(location)) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::string name = "server-";
    // Takes the hash four bits at a time from the top, which gives 16 digits with leading zeros
    // kept.
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += HexDigit(static_cast<unsigned>(hash >> static_cast<unsigned>(shift)) & 0xFU);
    }
    // Without a per-user log path the spool goes to the system's temporary folder.
    const std::filesystem::path logFile = DefaultJobLogPath();
    const std::filesystem::path folder =
        logFile.empty() ? std::filesystem::temp_directory_path() : logFile.parent_path();
    return (folder / (name + ".spool")).string();
}

}  // namespace korbalind::jobs
