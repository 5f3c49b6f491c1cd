#include "jobs/time_bound.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/utc_time.h"

namespace korbalind::jobs {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;

constexpr int kLastHour = 23;
constexpr int kLastMinute = 59;
constexpr int kLastSecond = 59;
constexpr int kFractionDigits = 3;  // the log keeps milliseconds

constexpr const char* kForms =
    "a date or a date and time such as 2026-02-01, 2026-02-01T10:15 (local time), "
    "2026-02-01T10:15:30Z or 2026-02-01T10:15+01:00";

// A reading position that never passes the end of the text. A read that fails leaves the position
// where it was, so another form can be tried there.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}
    [[nodiscard]] bool Done() const { return at_ == text_.size(); }
    [[nodiscard]] bool Next(char c) const { return !Done() && text_[at_] == c; }
    bool Take(char c) {
        if (!Next(c)) {
            return false;
        }
        ++at_;
        return true;
    }
    // Exactly count decimal digits.
    std::optional<int> Number(std::size_t count) {
        // Checked before any indexing; the subtraction cannot wrap because at_ is at most the
        // size.
        if (text_.size() - at_ < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        at_ += count;
        return value;
    }
    // One or more digits, read as milliseconds: ".5" is 500, ".1234" is 123.
    std::optional<int> Fraction() {
        int value = 0;
        std::size_t digits = 0;
        while (!Done() && text_[at_] >= '0' && text_[at_] <= '9') {
            // Digits past the third are consumed but not added, so a long fraction neither
            // overflows the int nor is left over as trailing text. Nothing is rounded: ".9999" is
            // 999.
            if (digits < kFractionDigits) {
                value = value * 10 + (text_[at_] - '0');
            }
            ++digits;
            ++at_;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        // Scales a short fraction up to milliseconds: ".05" reads as 5 with two digits, and one
        // more factor of ten gives 50.
        for (std::size_t i = digits; i < kFractionDigits; ++i) {
            value *= 10;
        }
        return value;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// What the text said, not yet checked for range: two digits can still be month 13 or hour 99. A
// part that was left out keeps its default, so "10:15" means 10:15:00.000.
struct Fields {
    int year = 0;
    int month = 0;
    int day = 0;
    bool dateOnly = true;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool zoned = false;  // false: local time
    int offsetSign = 1;  // +1 east of UTC
    int offsetHours = 0;
    int offsetMinutes = 0;
};

Error Malformed(std::string_view text) {
    return Error{"expected " + std::string(kForms) + ", not \"" + std::string(text) + "\""};
}

bool ReadDate(Cursor& in, Fields& f) {
    const auto year = in.Number(4);
    if (!year || !in.Take('-')) {
        return false;
    }
    const auto month = in.Number(2);
    if (!month || !in.Take('-')) {
        return false;
    }
    const auto day = in.Number(2);
    if (!day) {
        return false;
    }
    f.year = *year;
    f.month = *month;
    f.day = *day;
    return true;
}

bool ReadTimeOfDay(Cursor& in, Fields& f) {
    const auto hour = in.Number(2);
    if (!hour || !in.Take(':')) {
        return false;
    }
    const auto minute = in.Number(2);
    if (!minute) {
        return false;
    }
    // From here on the DateEdge has no effect: a bound with a time of day is that very moment.
    f.dateOnly = false;
    f.hour = *hour;
    f.minute = *minute;
    if (in.Take(':')) {
        const auto second = in.Number(2);
        if (!second) {
            return false;
        }
        f.second = *second;
        if (in.Take('.') || in.Take(',')) {
            const auto fraction = in.Fraction();
            if (!fraction) {
                return false;
            }
            f.millisecond = *fraction;
        }
    }
    return true;
}

// "Z", "+01:00", "+0100", "-05"; nothing at all means local time.
bool ReadZone(Cursor& in, Fields& f) {
    if (in.Take('Z') || in.Take('z')) {
        f.zoned = true;
        return true;
    }
    // The sign is looked at before Take moves past it.
    f.offsetSign = in.Next('-') ? -1 : 1;
    if (!in.Take('+') && !in.Take('-')) {
        // Without a sign only the end of the text is accepted, which leaves zoned false; anything
        // else makes the text malformed.
        return in.Done();
    }
    const auto hours = in.Number(2);
    if (!hours) {
        return false;
    }
    f.zoned = true;
    f.offsetHours = *hours;
    if (!in.Done()) {
        // The colon is optional, but once something follows the hours, two digits of minutes must
        // come: "+01:" is refused.
        in.Take(':');
        const auto minutes = in.Number(2);
        if (!minutes) {
            return false;
        }
        f.offsetMinutes = *minutes;
    }
    return true;
}

std::string TwoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Names the first part that is out of range, the date before the offset and the time of day. A
// four-digit year is always valid for chrono, so a bad date is down to its month or day:
// 2026-13-01 gets the month message, 2026-02-30 "that month has no day 30".
std::optional<Error> RangeError(std::string_view text, const Fields& f,
                                const std::chrono::year_month_day& date) {
    if (!date.ok()) {
        return Error{"no such date: \"" + std::string(text) + "\" (" +
                     (f.month < 1 || f.month > 12 ? "a month runs from 01 to 12"
                                                  : "that month has no day " + TwoDigits(f.day)) +
                     ")"};
    }
    if (f.offsetHours > kLastHour || f.offsetMinutes > kLastMinute) {
        return Error{"no such offset from UTC in \"" + std::string(text) +
                     "\" (hours 00 to 23, minutes 00 to 59)"};
    }
    if (f.hour > kLastHour || f.minute > kLastMinute || f.second > kLastSecond) {
        return Error{"no such time of day: \"" + std::string(text) +
                     "\" (00:00 to 23:59, seconds 00 to 59)"};
    }
    return std::nullopt;
}

Result<std::int64_t> LocalInstant(const Fields& f, DateEdge edge) {
    std::tm local{};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    // mktime carries an overflowing day into the next month: 2026-01-31 with NextDay is January
    // 32, thus February 1. Adding 24 hours instead would miss local midnight on days when the
    // clocks change.
    local.tm_mday = f.day + (f.dateOnly && edge == DateEdge::NextDay ? 1 : 0);
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    local.tm_isdst = -1;  // the zone's rules decide whether summer time applies
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return Error{"cannot place this date in the local time zone"};
    }
    return static_cast<std::int64_t>(seconds) * 1000 + f.millisecond;
}

// The date must have passed RangeError, since sys_days gives no dependable day for an invalid
// month.
std::int64_t ZonedInstant(const Fields& f, const std::chrono::year_month_day& date, DateEdge edge) {
    auto day = std::chrono::sys_days(date);
    if (f.dateOnly && edge == DateEdge::NextDay) {
        day += days(1);
    }
    // An offset east of UTC is subtracted and one west is added: 10:15+01:00 is 09:15 UTC, and
    // 10:15-05:30 is 15:45. The sum may be negative or exceed a day, as 00:30+01:00 falls on the
    // day before, and adding it to the day settles that.
    const auto time =
        std::chrono::hours(f.hour) + std::chrono::minutes(f.minute) +
        std::chrono::seconds(f.second) + milliseconds(f.millisecond) -
        f.offsetSign * (std::chrono::hours(f.offsetHours) + std::chrono::minutes(f.offsetMinutes));
    return std::chrono::duration_cast<milliseconds>(day.time_since_epoch() + time).count();
}

}  // namespace

Result<std::int64_t> ParseInstant(std::string_view text, DateEdge edge) {
    Cursor in(text);
    Fields f;
    if (!ReadDate(in, f)) {
        return Malformed(text);
    }
    // A missing separator is no error: the bare date goes on to ReadZone, so "2026-02-01Z" is read
    // as a day in UTC.
    if ((in.Take('T') || in.Take('t') || in.Take(' ')) && !ReadTimeOfDay(in, f)) {
        return Malformed(text);
    }
    if (!ReadZone(in, f) || !in.Done()) {
        return Malformed(text);
    }
    const std::chrono::year_month_day date{std::chrono::year(f.year),
                                           std::chrono::month(static_cast<unsigned>(f.month)),
                                           std::chrono::day(static_cast<unsigned>(f.day))};
    // Must come before either conversion, because mktime would quietly turn February 30 into a day
    // in March.
    if (auto error = RangeError(text, f, date)) {
        return *error;
    }
    if (!f.zoned) {
        return LocalInstant(f, edge);
    }
    return ZonedInstant(f, date, edge);
}

std::string StoredTime(std::int64_t unixMs) {
    // The pass record's own form of a UTC instant.
    return UtcTimestamp(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(milliseconds(unixMs))));
}

LocalClock LocalClockOf(std::int64_t unixMs) {
    const auto seconds =
        static_cast<std::time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
    std::tm local{};
#ifdef _WIN32
    const bool known = ::localtime_s(&local, &seconds) == 0;
#else
    const bool known = ::localtime_r(&seconds, &local) != nullptr;
#endif
    if (!known) {
        return {};
    }
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return {text, local.tm_hour * 60 + local.tm_min};
}

}  // namespace korbalind::jobs
