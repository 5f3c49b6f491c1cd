// Points in time as UTC text, for records, run ids and event lines.
#pragma once

#include <chrono>
#include <string>

namespace korbalind {

// With milliseconds, "2026-05-04T13:02:11.250Z": sorts as text in time order.
[[nodiscard]] std::string UtcTimestamp(std::chrono::system_clock::time_point when);
// To the second without separators, "20260504T130211Z": fit for a name.
[[nodiscard]] std::string UtcCompactStamp(std::chrono::system_clock::time_point when);

}  // namespace korbalind
