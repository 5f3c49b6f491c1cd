#include "core/utc_time.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace korbalind {
namespace {

std::tm UtcCalendar(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &seconds);
#else
    ::gmtime_r(&seconds, &utc);
#endif
    return utc;
}

std::string Formatted(std::chrono::system_clock::time_point when, const char* format) {
    const std::tm utc = UtcCalendar(when);
    std::array<char, 40> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), format, &utc);
    return {text.data(), length};
}

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    // to_time_t rounds toward the epoch's side; floor keeps the milliseconds in 0..999.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds);
    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis.count()));
    return Formatted(seconds, "%Y-%m-%dT%H:%M:%S") + fraction.data();
}

std::string UtcCompactStamp(std::chrono::system_clock::time_point when) {
    return Formatted(when, "%Y%m%dT%H%M%SZ");
}

}  // namespace korbalind
