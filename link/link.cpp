#include "link/link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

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

std::string WithThousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

// The first stray of a while gets a line of its own with its bytes; those that follow
// within kStrayLinePeriod are counted, so a receiver that floods the line cannot flood
// the log.
void NoteStray(Link& link, const UnitShape& shape, std::span<const std::uint8_t> bytes) {
    StrayTally& tally = link.strays;
    const auto now = link.port.Now();
    if (tally.count == 0 && (!tally.lastLine || now - *tally.lastLine >= kStrayLinePeriod)) {
        link.ui.AppendInfo(DroppedLine(shape, bytes));
        tally.lastLine = now;
        return;
    }
    if (tally.count++ == 0) {
        tally.firstCounted = now;
    }
    if (now - *tally.lastLine >= kStrayLinePeriod) {
        FlushStrays(link);
    }
}

enum class Copies { Answered, TooMany };

bool IsCopy(const AnsweredUnit* answered, const Dropped& piece,
            std::span<const std::uint8_t> bytes) {
    return answered != nullptr && piece.stray == answered->kind &&
           std::equal(bytes.begin(), bytes.end(), answered->bytes.begin(), answered->bytes.end());
}

// Each dropped piece is consumed by itself, so that what watches the port's input sees
// every unit alone. A copy of the unit the step took last is answered as it was: the
// receiver missed the ACK and sends it again.
Copies DropFront(Link& link, const std::vector<Dropped>& dropped, AnsweredUnit* answered) {
    for (const Dropped& piece : dropped) {
        const auto bytes = link.port.PeekInput().first(piece.size);
        if (IsCopy(answered, piece, bytes)) {
            link.port.ConsumeInput(piece.size);
            if (++answered->copies > kUnitAttempts) {
                return Copies::TooMany;
            }
            SendAck(link);
            continue;
        }
        if (piece.stray) {
            NoteStray(link, ShapeOf(*piece.stray), bytes);
        }
        link.port.ConsumeInput(piece.size);
    }
    return Copies::Answered;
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

void FlushStrays(Link& link) {
    StrayTally& tally = link.strays;
    if (tally.count == 0) {
        return;
    }
    const auto now = link.port.Now();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - tally.firstCounted).count();
    link.ui.AppendInfo("Dropped " + WithThousands(tally.count) + " stray unit" +
                       (tally.count == 1 ? "" : "s") + " in " +
                       std::to_string(std::max<std::int64_t>(seconds, 1)) + " s");
    tally.count = 0;
    tally.lastLine = now;
}

bool Stopped(const Link& link) {
    return !link.port.PortOpen() || link.port.StopRequested();
}

bool StillReadable(const Link& link) {
    return !link.port.PortOpen() && !link.port.StopRequested() && !link.port.LastError().empty() &&
           !link.port.PeekInput().empty();
}

Deadline DeadlineAfter(const Link& link, std::chrono::milliseconds budget) {
    return link.port.Now() + std::max(budget, std::chrono::milliseconds::zero());
}

WaitResult ReceiveUnit(Link& link, UnitWait wait, std::span<std::uint8_t> unit, Deadline deadline,
                       AnsweredUnit* answered) {
    // A tentative unit is taken once nothing more has come for kOverlapSettle.
    std::optional<std::pair<std::size_t, Clock::time_point>> tentativeSince;
    for (;;) {
        link.ui.PumpEvents();
        if (Stopped(link) && !StillReadable(link)) {
            return WaitResult::Stopped;
        }
        const Decoded decoded = Decode(link.port.PeekInput(), wait);
        if (DropFront(link, decoded.dropped, answered) == Copies::TooMany) {
            return WaitResult::Nothing;
        }
        if (decoded.proof) {
            return WaitResult::Proven;
        }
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
        if (decoded.tentative) {
            const std::size_t have = link.port.PeekInput().size();
            if (!tentativeSince || tentativeSince->first != have) {
                tentativeSince.emplace(have, now);
            }
            if (Stopped(link) || now - tentativeSince->second >= kOverlapSettle ||
                (deadline && now >= *deadline)) {
                link.port.ConsumeInput(decoded.tentativeAt);
                const std::size_t size = ShapeOf(*decoded.tentative).size;
                std::copy_n(link.port.PeekInput().begin(), std::min(size, unit.size()),
                            unit.begin());
                link.port.ConsumeInput(size);
                return WaitResult::Taken;
            }
            link.port.WaitInput(have + decoded.missing,
                                std::min(BlockFor(link, deadline, now),
                                         std::chrono::ceil<std::chrono::microseconds>(
                                             kOverlapSettle - (now - tentativeSince->second))));
            continue;
        }
        tentativeSince.reset();
        if (Stopped(link)) {
            return WaitResult::Stopped;  // the line is down and what is left is no unit
        }
        if (deadline && now >= *deadline) {
            return WaitResult::Nothing;
        }
        if (link.strays.count > 0 && now - *link.strays.lastLine >= kStrayLinePeriod) {
            FlushStrays(link);
        }
        link.port.WaitInput(link.port.PeekInput().size() + decoded.missing,
                            BlockFor(link, deadline, now));
    }
}

bool ReceiveWithin(Link& link, UnitWait wait, std::span<std::uint8_t> unit,
                   std::chrono::milliseconds budget, AnsweredUnit* answered) {
    return ReceiveUnit(link, wait, unit, DeadlineAfter(link, budget), answered) ==
           WaitResult::Taken;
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
    return link.port.WritePort(bytes).ok();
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

std::uint8_t WaitControlByte(Link& link, std::chrono::milliseconds budget, UnitWait wait) {
    if (budget <= std::chrono::milliseconds::zero()) {
        return 0;
    }
    std::array<std::uint8_t, 1> byte{};
    switch (ReceiveUnit(link, wait, byte, DeadlineAfter(link, budget))) {
        case WaitResult::Taken:
            return byte[0];
        case WaitResult::Proven:
            return kAck;  // the receiver went on with the next step
        case WaitResult::Damaged:
        case WaitResult::Nothing:
        case WaitResult::Stopped:
            break;
    }
    return 0;
}

bool WaitAck(Link& link, UnitWait wait) {
    return WaitControlByte(link, kControlByteBudget, wait) == kAck;
}

bool SendAcknowledged(Link& link, std::span<const std::uint8_t> unit, UnitWait wait, bool resent) {
    if (!SendUnit(link, unit) || !WaitAck(link, wait)) {
        return false;
    }
    if (resent) {
        PauseBeforeRetry(link, kSecondAnswerSettle);
    }
    return true;
}

std::optional<StatusCode> WaitStatusFrame(Link& link, std::chrono::milliseconds budget,
                                          std::optional<std::chrono::milliseconds> bound) {
    if (budget <= std::chrono::milliseconds::zero()) {
        return std::nullopt;
    }
    StatusFrame frame{};
    const Deadline deadline = bound ? Deadline(link.port.Now() + *bound) : std::nullopt;
    if (ReceiveUnit(link, UnitWait::Frame, frame, deadline) != WaitResult::Taken) {
        return std::nullopt;
    }
    return FrameToStatusCode(frame);
}

ConnectResult WaitForReceiver(Link& link, std::optional<std::chrono::milliseconds> timeout) {
    const auto start = link.port.Now();
    const Deadline end = timeout ? Deadline(start + *timeout) : std::nullopt;
    const auto hintAt = start + kConnectHintAfter;
    bool hinted = false;
    StatusFrame frame{};
    for (;;) {
        Deadline until = hinted ? end : Deadline(hintAt);
        if (end && until && *end < *until) {
            until = end;
        }
        switch (ReceiveUnit(link, UnitWait::Frame, frame, until)) {
            case WaitResult::Taken:
                return FrameToStatusCode(frame) == StatusCode::Connecting
                           ? ConnectResult::Connected
                           : ConnectResult::OtherFrame;
            case WaitResult::Stopped:
                return ConnectResult::Stopped;
            case WaitResult::Proven:
            case WaitResult::Damaged:
            case WaitResult::Nothing:
                break;
        }
        const auto now = link.port.Now();
        if (end && now >= *end) {
            return ConnectResult::TimedOut;
        }
        if (!hinted && now >= hintAt) {
            link.ui.AppendInfo(std::string(kConnectHint));
            hinted = true;
        }
    }
}

bool WaitConnect(Link& link) {
    return WaitForReceiver(link, std::nullopt) == ConnectResult::Connected;
}

}  // namespace korbalind::link
