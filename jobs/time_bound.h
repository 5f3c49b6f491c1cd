// The bounds of a listing of the job log, as a user types them, turned into the log's
// own form of an instant so that rows are chosen by the moment they started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace korbalind::jobs {

// What a bare date stands for: its first moment (the start of a span) or the first
// moment of the next day (the end of a span, so that the whole day is included).
enum class DateEdge { DayStart, NextDay };

// Reads "2026-02-01" or "2026-02-01T10:15" (seconds and a fraction optional; a space
// may stand for the T), in local time unless followed by "Z" or an offset such as
// "+01:00" or "-0530". Gives milliseconds since 1970-01-01T00:00:00Z, or an error that
// says what is wrong with the text (a month with no such day, a time of day past 23:59).
Result<std::int64_t> ParseInstant(std::string_view text, DateEdge edge);

// The local date and time of day of an instant, as this computer's zone has them.
struct LocalClock {
    std::string day;      // "2026-02-01"
    int minuteOfDay = 0;  // 0 to 1439
};
LocalClock LocalClockOf(std::int64_t unixMs);

// The log's form of an instant: UTC with milliseconds, "2026-02-01T09:15:00.000Z".
std::string StoredTime(std::int64_t unixMs);

}  // namespace korbalind::jobs
