// Sending units and waiting for them. The link is lock-step: every unit is answered
// before the next is sent. Every wait pumps window events, ends as soon as the port
// is closed (Reset, Close, a stop signal, a vanished device), and lasts its budget in
// time: a budget of N polls stands for N milliseconds, however many bytes arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "core/window_ops.h"
#include "link/status_codes.h"
#include "serial/port.h"

namespace korbalind::link {

// A unit that is not acknowledged is sent again (or, by the receiver, answered with NAK),
// up to this many failures in a row.
inline constexpr int kUnitAttempts = 10;

// Poll budgets of the waits.
inline constexpr int kControlByteBudget = 5000;
inline constexpr int kStatusFrameBudget = 5000;
inline constexpr int kConnectBudget = 2000;

// The port and the window of a run.
struct Link {
    serial::Port& port;
    WindowOps& ui;
};

enum class PollResult { Taken, Nothing, Closed };

// How long one poll may block for more bytes. A counted wait keeps it at a millisecond,
// so its budget keeps its length in time; a wait without a limit blocks longer between
// event pumps, which keeps an idle tool from spinning. A byte ends either at once.
inline constexpr std::chrono::microseconds kCountedPollSlot{1000};
inline constexpr std::chrono::microseconds kOpenEndedPollSlot{10000};

// One poll: pump events; stop when the port is closed; take the unit when the bytes
// waiting begin with it (what follows stays for the next wait); drop them when they do
// not form whole units; otherwise block up to slot for more bytes.
PollResult PollUnit(Link& link, std::span<std::uint8_t> unit,
                    std::chrono::microseconds slot = kCountedPollSlot);

// A counted wait's budget in time: a poll stands for a millisecond, so a budget of N
// polls lasts at least N ms, whether the line is quiet or bytes keep arriving.
class PollBudget {
  public:
    explicit PollBudget(int polls);
    [[nodiscard]] bool Spent() const;
    // How long the next poll may block: a millisecond, or what is left.
    [[nodiscard]] std::chrono::microseconds Slot() const;

  private:
    std::chrono::steady_clock::time_point deadline_;
};

// Polls for a unit for at least polls milliseconds (at least once); true once one is
// taken that accept() keeps (a unit it refuses is dropped and the polling goes on),
// false when the budget is spent or the port closes.
template <class Accept>
bool PollUntil(Link& link, std::span<std::uint8_t> unit, int polls, Accept accept) {
    const PollBudget budget(polls);
    do {
        const PollResult result = PollUnit(link, unit, budget.Slot());
        if (result == PollResult::Closed) {
            return false;
        }
        if (result == PollResult::Taken && accept()) {
            return true;
        }
    } while (!budget.Spent());
    return false;
}

// True when every byte was written.
bool SendUnit(Link& link, std::span<const std::uint8_t> bytes);
bool SendAck(Link& link);
bool SendNak(Link& link);
bool SendStatusFrame(Link& link, StatusCode code);

// ACK, NAK or STX as it arrives, or 0 when the budget ran out or the port closed.
// Other bytes are dropped and the wait goes on.
std::uint8_t WaitControlByte(Link& link, int budget);

// True when an ACK arrives within the control-byte budget.
bool WaitAck(Link& link);

// Sends the unit and waits for its ACK; true when it was acknowledged.
bool SendAcknowledged(Link& link, std::span<const std::uint8_t> unit);

// The code of the first 4 bytes that begin with STX (nothing for a frame of no code,
// for a closed port, or for a budget of 0 or less). A positive budget is not counted
// down: the wait lasts until a frame comes or the port is closed.
std::optional<StatusCode> WaitStatusFrame(Link& link, int budget);

// True when the first frame is the receiver's connect request.
bool WaitConnect(Link& link);

}  // namespace korbalind::link
