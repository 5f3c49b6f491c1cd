#include "link/link.h"

#include <array>

#include "link/units.h"

namespace korbalind::link {

PollResult PollUnit(Link& link, std::span<std::uint8_t> unit, std::chrono::microseconds slot) {
    link.ui.PumpEvents();
    if (!link.port.PortOpen()) {
        return PollResult::Closed;
    }
    if (link.port.ReadPort(unit) == static_cast<int>(unit.size())) {
        return PollResult::Taken;
    }
    link.port.WaitInput(unit.size(), slot);
    return PollResult::Nothing;
}

bool SendUnit(Link& link, std::span<const std::uint8_t> bytes) {
    return link.port.WritePort(bytes) == static_cast<int>(bytes.size());
}

bool SendAck(Link& link) {
    const std::array<std::uint8_t, 1> ack{kAck};
    return SendUnit(link, ack);
}

bool SendNak(Link& link) {
    const std::array<std::uint8_t, 1> nak{kNak};
    return SendUnit(link, nak);
}

bool SendStatusFrame(Link& link, StatusCode code) {
    const auto frame = FrameOf(code);
    return frame && SendUnit(link, *frame);
}

std::uint8_t WaitControlByte(Link& link, int budget) {
    std::array<std::uint8_t, 1> byte{};
    for (int poll = 0; poll < budget; ++poll) {
        const PollResult result = PollUnit(link, byte);
        if (result == PollResult::Closed) {
            return 0;
        }
        if (result == PollResult::Taken &&
            (byte[0] == kAck || byte[0] == kNak || byte[0] == kStx)) {
            return byte[0];
        }
    }
    return 0;
}

std::optional<StatusCode> WaitStatusFrame(Link& link, int budget) {
    if (budget <= 0) {
        return std::nullopt;
    }
    StatusFrame frame{};
    for (;;) {
        const PollResult result = PollUnit(link, frame, kOpenEndedPollSlot);
        if (result == PollResult::Closed) {
            return std::nullopt;
        }
        if (result == PollResult::Taken && frame[0] == kStx) {
            return FrameToStatusCode(frame);
        }
    }
}

bool WaitConnect(Link& link) {
    return WaitStatusFrame(link, kConnectBudget) == StatusCode::Connecting;
}

}  // namespace korbalind::link
