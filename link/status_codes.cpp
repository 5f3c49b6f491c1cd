/*
 * Translates between status codes, their status-line texts and their four-byte frames through one
 * constant table, in which a code's numeric value is its row. Text and outgoing frame are looked
 * up directly by that row. A received frame is instead searched for, row by row, with Matches
 * judging its result byte.
 */
#include "link/status_codes.h"

#include "link/units.h"

namespace korbalind::link {
namespace {

// Says which received result bytes select a row, independently of whether the row can be sent.
// Codes 21 and 22 have command 9 for sending but Never here, so a received command 9 yields no
// code.
enum class Taken : std::uint8_t { Never, AnyResult, ResultZero, ResultNonZero };

struct CodeEntry {
    std::string_view text;
    std::uint8_t command;  // 0: no frame
    std::uint8_t result;
    Taken taken;
};

// Indexed by code; row 0 is unused.
constexpr std::array<CodeEntry, 25> kCodes{{
    {"", 0, 0, Taken::Never},
    {"Connectting...", 1, 0, Taken::AnyResult},
    {"Connect failed!", 0, 0, Taken::Never},
    {"Connect Success!", 0, 0, Taken::Never},
    {"", 2, 0, Taken::AnyResult},
    {"Verify...", 0, 0, Taken::Never},
    {"Client receiver is different mode, not allow to upgrade SW.", 3, 0, Taken::ResultZero},
    {"Ident check failed!", 4, 0, Taken::ResultZero},
    {"Ident check Success!", 4, 1, Taken::ResultNonZero},
    {"Transfer...", 5, 0, Taken::AnyResult},
    {"Transfer failed!", 0, 0, Taken::Never},
    {"Transfer Success!", 0, 0, Taken::Never},
    {"Erase flash...", 0, 0, Taken::Never},
    {"Erase flash failed!", 6, 0, Taken::ResultZero},
    {"Erase flash Success!", 6, 1, Taken::ResultNonZero},
    {"Program flash...", 0, 0, Taken::Never},
    {"Program flash failed!", 7, 0, Taken::ResultZero},
    {"Program flash Success!", 7, 1, Taken::ResultNonZero},
    {"Program flash...", 0, 0, Taken::Never},
    {"Program flash failed!", 0, 0, Taken::Never},
    {"Program flash Success!", 0, 0, Taken::Never},
    {"Update failed!", 9, 0, Taken::Never},
    {"Update Success!", 9, 1, Taken::Never},
    {"", 10, 0, Taken::AnyResult},
    {"", 11, 0, Taken::AnyResult},
}};

bool Matches(Taken taken, std::uint8_t result) {
    switch (taken) {
        case Taken::AnyResult:
            return true;
        case Taken::ResultZero:
            return result == 0;
        case Taken::ResultNonZero:
            return result != 0;
        case Taken::Never:
            break;
    }
    return false;
}

}  // namespace

std::string_view StatusText(StatusCode code) {
    const auto index = static_cast<std::size_t>(code);
    // A value beyond the table, such as 25, gives an empty view instead of reading past the last
    // row.
    return index < kCodes.size() ? kCodes[index].text : std::string_view{};
}

std::optional<StatusFrame> FrameOf(StatusCode code) {
    const auto index = static_cast<std::size_t>(code);
    if (index >= kCodes.size() || kCodes[index].command == 0) {
        return std::nullopt;
    }
    return StatusFrame{kStx, kCodes[index].command, kCodes[index].result, kEtx};
}

std::optional<StatusCode> FrameToStatusCode(const StatusFrame& frame) {
    // The first matching row wins, and only bytes 1 and 2 are compared. For command 4 with result
    // 5, row 7 wants zero and is passed over, then row 8 accepts any nonzero result, giving
    // IdentSuccess.
    for (std::size_t index = 1; index < kCodes.size(); ++index) {
        const auto& entry = kCodes[index];
        if (entry.command == frame[1] && Matches(entry.taken, frame[2])) {
            return static_cast<StatusCode>(index);
        }
    }
    return std::nullopt;
}

}  // namespace korbalind::link
