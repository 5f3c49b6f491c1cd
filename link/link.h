// Sending units and waiting for them. The link is lock-step: every unit is answered
// before the next is sent. A wait sleeps until bytes arrive, its deadline passes or the
// run is stopped (Reset, Close, a stop signal, a vanished device), pumping window events
// only as often as the window asks. A budget of N polls stands for N milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "core/window_ops.h"
#include "link/status_codes.h"
#include "link/unit_shapes.h"
#include "serial/port.h"

namespace korbalind::link {

// A unit that is not acknowledged is sent again (or, by the receiver, answered with NAK),
// up to this many failures in a row.
inline constexpr int kUnitAttempts = 10;

// Poll budgets of the waits.
inline constexpr int kControlByteBudget = 5000;
inline constexpr int kStatusFrameBudget = 5000;
inline constexpr int kConnectBudget = 2000;

// The port and the window of a run. The port is the link's whole world: bytes in, bytes
// out and the time (serial::Port::Now); the sequences built on it never read a clock or
// sleep of their own, so they run unchanged on a real port or a simulated one.
struct Link {
    serial::Port& port;
    WindowOps& ui;
};

// True once the run is to end: the port was closed (Reset, Close, a vanished device)
// or a stop was requested. Every wait and every retry loop ends on it at once.
bool Stopped(const Link& link);

// When a counted wait gives up; none for a wait without a limit.
using Deadline = std::optional<serial::Port::Clock::time_point>;
// A budget of polls in the port's time: a poll stands for a millisecond.
Deadline DeadlineAfter(const Link& link, int polls);

enum class WaitResult { Taken, Damaged, Nothing, Stopped };

// Waits for the first unit that this wait expects (link/decoder.h) and copies it into
// unit, which has the expected unit's size. What follows it stays for the next wait;
// strays and noise in front of it are dropped, each stray with a line in the
// information log. An expected unit that came whole but damaged is consumed and ends the
// wait (Damaged): it is refused at once rather than waited out.
WaitResult ReceiveUnit(Link& link, UnitWait wait, std::span<std::uint8_t> unit, Deadline deadline);

// ReceiveUnit for at least polls milliseconds; true when a unit was taken.
bool ReceiveWithin(Link& link, UnitWait wait, std::span<std::uint8_t> unit, int polls);

// Lets time pass before a unit is written again, ending early on a stop.
void PauseBeforeRetry(Link& link, std::chrono::milliseconds pause);

// True when every byte was written.
bool SendUnit(Link& link, std::span<const std::uint8_t> bytes);
bool SendAck(Link& link);
bool SendNak(Link& link);
bool SendStatusFrame(Link& link, StatusCode code);

// ACK or NAK as it arrives, or 0 when the budget ran out or the run was stopped. An
// STX begins a unit the receiver was not asked for (a repeated frame): it is no answer.
std::uint8_t WaitControlByte(Link& link, int budget, UnitWait wait = UnitWait::Answer);

// True when an ACK arrives within the control-byte budget.
bool WaitAck(Link& link, UnitWait wait = UnitWait::Answer);

// Sends the unit and waits for its ACK; true when it was acknowledged.
bool SendAcknowledged(Link& link, std::span<const std::uint8_t> unit);

// The code of the first status frame (nothing for a frame of no code, for a stop, or for
// a budget of 0 or less). A positive budget is not counted down: the wait lasts until a
// frame comes or the run is stopped.
std::optional<StatusCode> WaitStatusFrame(Link& link, int budget);

// True when the first frame is the receiver's connect request.
bool WaitConnect(Link& link);

}  // namespace korbalind::link
