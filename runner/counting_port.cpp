#include "runner/counting_port.h"

#include <algorithm>

#include "link/status_codes.h"
#include "link/units.h"

namespace korbalind {

Status CountingPort::WritePort(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 1 && bytes[0] == link::kNak) {
        ++counts_.naks;
    } else if (bytes.size() > 1) {
        // The link sends every unit once unless it was refused or went unanswered.
        if (std::ranges::equal(bytes, lastWrite_)) {
            ++counts_.resends;
        }
        lastWrite_.assign(bytes.begin(), bytes.end());
    }
    return inner_.WritePort(bytes);
}

void CountingPort::ConsumeInput(std::size_t count) {
    // The link takes a unit by consuming exactly its bytes from the front of the input.
    const auto waiting = inner_.PeekInput();
    const auto unit = waiting.first(std::min(count, waiting.size()));
    if (unit.size() == 1 && unit[0] == link::kNak) {
        ++counts_.naks;
    } else if (unit.size() == 4 && unit[0] == link::kStx) {
        const link::StatusFrame frame{unit[0], unit[1], unit[2], unit[3]};
        const auto code = link::FrameToStatusCode(frame);
        if (code == link::StatusCode::EraseFailed || code == link::StatusCode::ProgramFailed) {
            ++counts_.misses;
        }
    }
    inner_.ConsumeInput(count);
}

LinkCounts CountingPort::TakeCounts() {
    const LinkCounts counts = counts_;
    counts_ = {};
    lastWrite_.clear();
    return counts;
}

}  // namespace korbalind
