#include "link/link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "link/decoder.h"
#include "link/units.h"

namespace korbalind::link {

namespace {

using Clock = serial::Port::Clock;

// A wait that has nothing to pump still wakes now and then; nothing depends on it.
constexpr std::chrono::microseconds kLongestBlock = std::chrono::hours(1);
// How much of a dropped unit its log line shows.
constexpr std::size_t kShownBytes = 8;

std::string DroppedLine(const UnitShape& shape, std::span<const std::uint8_t> bytes) {
    std::string line = "Dropped, not expected here: " + std::string(shape.name);
    for (const std::uint8_t byte : bytes.first(std::min(bytes.size(), kShownBytes))) {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), " %02X", static_cast<unsigned>(byte));
        line += hex.data();
    }
    return bytes.size() > kShownBytes ? line + " ..." : line;
}

// Each dropped piece is consumed by itself, so that what watches the port's input sees
// every unit alone.
void DropFront(Link& link, const std::vector<Dropped>& dropped) {
    for (const Dropped& piece : dropped) {
        if (piece.stray) {
            link.ui.AppendInfo(
                DroppedLine(ShapeOf(*piece.stray), link.port.PeekInput().first(piece.size)));
        }
        link.port.ConsumeInput(piece.size);
    }
}

// How long the next block on the port may last: up to the deadline, and no longer than
// the window can go without its events.
std::chrono::microseconds BlockFor(const Link& link, const Deadline& deadline,
                                   Clock::time_point now) {
    std::chrono::microseconds block = kLongestBlock;
    // Compared in the window's own unit: "no pumping" is its largest value, which no
    // finer unit can hold.
    const auto interval = link.ui.PumpInterval();
    if (interval < std::chrono::duration_cast<std::chrono::milliseconds>(kLongestBlock)) {
        block = interval;
    }
    if (deadline) {
        // Rounded up, so that the wait never wakes just short of its deadline.
        block = std::min(block, std::chrono::ceil<std::chrono::microseconds>(*deadline - now));
    }
    return block;
}

}  // namespace

bool Stopped(const Link& link) {
    return !link.port.PortOpen() || link.port.StopRequested();
}

Deadline DeadlineAfter(const Link& link, int polls) {
    return link.port.Now() + std::chrono::milliseconds(std::max(polls, 0));
}

WaitResult ReceiveUnit(Link& link, UnitWait wait, std::span<std::uint8_t> unit, Deadline deadline) {
    // What waits at the start came in reads of its own, before this wait.
    std::size_t freshFrom = 0;
    for (;;) {
        link.ui.PumpEvents();
        if (Stopped(link)) {
            return WaitResult::Stopped;
        }
        const Decoded decoded = Decode(link.port.PeekInput(), wait, freshFrom);
        DropFront(link, decoded.dropped);
        if (decoded.damaged) {
            link.port.ConsumeInput(ShapeOf(*decoded.damaged).size);
            return WaitResult::Damaged;
        }
        if (decoded.taken) {
            const auto waiting = link.port.PeekInput();
            const std::size_t size = ShapeOf(*decoded.taken).size;
            std::copy_n(waiting.begin(), std::min(size, unit.size()), unit.begin());
            link.port.ConsumeInput(size);
            return WaitResult::Taken;
        }
        const auto now = link.port.Now();
        if (deadline && now >= *deadline) {
            return WaitResult::Nothing;
        }
        freshFrom = link.port.PeekInput().size();
        link.port.WaitInput(freshFrom + decoded.missing, BlockFor(link, deadline, now));
    }
}

bool ReceiveWithin(Link& link, UnitWait wait, std::span<std::uint8_t> unit, int polls) {
    return ReceiveUnit(link, wait, unit, DeadlineAfter(link, polls)) == WaitResult::Taken;
}

void PauseBeforeRetry(Link& link, std::chrono::milliseconds pause) {
    // The port's wait is the one sleep a stop interrupts; asking for more bytes than can
    // arrive in the pause makes it last the pause.
    const auto until = link.port.Now() + pause;
    while (!Stopped(link)) {
        const auto now = link.port.Now();
        if (now >= until) {
            return;
        }
        link.port.WaitInput(link.port.PeekInput().size() + serial::kMaxTransfer,
                            std::chrono::ceil<std::chrono::microseconds>(until - now));
    }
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

std::uint8_t WaitControlByte(Link& link, int budget, UnitWait wait) {
    if (budget <= 0) {
        return 0;
    }
    std::array<std::uint8_t, 1> byte{};
    return ReceiveWithin(link, wait, byte, budget) ? byte[0] : 0;
}

bool WaitAck(Link& link, UnitWait wait) {
    return WaitControlByte(link, kControlByteBudget, wait) == kAck;
}

bool SendAcknowledged(Link& link, std::span<const std::uint8_t> unit) {
    return SendUnit(link, unit) && WaitAck(link);
}

std::optional<StatusCode> WaitStatusFrame(Link& link, int budget) {
    if (budget <= 0) {
        return std::nullopt;
    }
    StatusFrame frame{};
    if (ReceiveUnit(link, UnitWait::Frame, frame, std::nullopt) != WaitResult::Taken) {
        return std::nullopt;
    }
    return FrameToStatusCode(frame);
}

bool WaitConnect(Link& link) {
    return WaitStatusFrame(link, kConnectBudget) == StatusCode::Connecting;
}

}  // namespace korbalind::link
