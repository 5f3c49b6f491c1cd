#include "link/link.h"

#include <algorithm>
#include <array>

#include "link/framing.h"
#include "link/units.h"

namespace korbalind::link {

namespace {

// Frames what is waiting now, without reading more first: the bytes of one collection
// are judged together, never mixed with bytes that came after them.
bool TakeUnit(serial::Port& port, std::span<std::uint8_t> unit) {
    const auto waiting = port.PeekInput();
    switch (FrameUnit(waiting, unit.size())) {
        case Framing::Take:
            std::copy_n(waiting.begin(), unit.size(), unit.begin());
            port.ConsumeInput(unit.size());
            return true;
        case Framing::Discard:
            port.ConsumeInput(waiting.size());
            return false;
        case Framing::Wait:
            return false;
    }
    return false;
}

}  // namespace

PollResult PollUnit(Link& link, std::span<std::uint8_t> unit, std::chrono::microseconds slot) {
    link.ui.PumpEvents();
    if (!link.port.PortOpen()) {
        return PollResult::Closed;
    }
    link.port.WaitInput(unit.size(), std::chrono::microseconds(0));
    if (TakeUnit(link.port, unit)) {
        return PollResult::Taken;
    }
    link.port.WaitInput(unit.size(), slot);
    return TakeUnit(link.port, unit) ? PollResult::Taken : PollResult::Nothing;
}

PollBudget::PollBudget(int polls)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(polls, 0))) {}

bool PollBudget::Spent() const {
    return std::chrono::steady_clock::now() >= deadline_;
}

std::chrono::microseconds PollBudget::Slot() const {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline_ - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::microseconds(0), kCountedPollSlot);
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
    if (budget <= 0) {
        return 0;
    }
    std::array<std::uint8_t, 1> byte{};
    const auto isControl = [&byte] {
        return byte[0] == kAck || byte[0] == kNak || byte[0] == kStx;
    };
    return PollUntil(link, byte, budget, isControl) ? byte[0] : 0;
}

bool WaitAck(Link& link) {
    return WaitControlByte(link, kControlByteBudget) == kAck;
}

bool SendAcknowledged(Link& link, std::span<const std::uint8_t> unit) {
    return SendUnit(link, unit) && WaitAck(link);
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
