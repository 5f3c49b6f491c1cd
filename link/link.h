// Sending units and waiting for them. The link is lock-step: every unit is answered
// before the next is sent. A wait sleeps until bytes arrive, its deadline passes or the
// run is stopped (Reset, Close, a stop signal, a vanished device), pumping window events
// only as often as the window asks. Every budget is a time on the port's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/user_interface.h"
#include "link/status_codes.h"
#include "link/unit_shapes.h"
#include "serial/port.h"

namespace korbalind::link {

// A unit that is not acknowledged is sent again (or, by the receiver, answered with NAK),
// up to this many failures in a row.
inline constexpr int kUnitAttempts = 10;

// Budgets of the waits: how long an answer is awaited before the unit goes again.
inline constexpr std::chrono::milliseconds kControlByteBudget{5000};
inline constexpr std::chrono::milliseconds kStatusFrameBudget{5000};
inline constexpr std::chrono::milliseconds kConnectBudget{2000};

// Stray units are logged one line each only now and then; the rest are counted.
inline constexpr std::chrono::seconds kStrayLinePeriod{5};

struct StrayTally {
    std::uint64_t count = 0;  // dropped since the last line, not yet told
    serial::Port::Clock::time_point firstCounted{};
    std::optional<serial::Port::Clock::time_point> lastLine;
};

// The port and the window of a run. The port is the link's whole world: bytes in, bytes
// out and the time (serial::Port::Now); the sequences built on it never read a clock or
// sleep of their own, so they run unchanged on a real port or a simulated one.
struct Link {
    serial::Port& port;
    UserInterface& ui;
    StrayTally strays{};
};

// Tells the strays counted since the last line, if any ("Dropped 9,200 stray units in
// 6 s").
void FlushStrays(Link& link);

// The unit a step took last, whose copy the receiver may send again when it missed
// the ACK: a copy is answered with ACK again, up to kUnitAttempts copies.
struct AnsweredUnit {
    UnitKind kind;
    std::span<const std::uint8_t> bytes;
    int copies = 0;
};

// True once the run is to end: the port was closed (Reset, Close, a vanished device)
// or a stop was requested. Every wait and every retry loop ends on it at once.
bool Stopped(const Link& link);
// True when the line dropped by itself with units still waiting to be read: what the
// receiver sent before its hang-up (its last program frame) is still taken. A stop or a
// Close ends every wait at once.
bool StillReadable(const Link& link);

// When a counted wait gives up; none for a wait without a limit.
using Deadline = std::optional<serial::Port::Clock::time_point>;
// A budget on the port's clock, from now.
Deadline DeadlineAfter(const Link& link, std::chrono::milliseconds budget);

// Proven: a unit of the next step arrived instead of the answer, and stays for its wait.
enum class WaitResult { Taken, Proven, Damaged, Nothing, Stopped };

// Waits for the first unit that this wait expects (link/decoder.h) and copies it into
// unit, which has the expected unit's size. What follows it stays for the next wait;
// strays and noise in front of it are dropped, each stray with a line in the
// information log. An expected unit that came whole but damaged is consumed and ends the
// wait (Damaged): it is refused at once rather than waited out.
// A copy of answered that arrives is answered again; more than kUnitAttempts of them end
// the wait with Nothing.
WaitResult ReceiveUnit(Link& link, UnitWait wait, std::span<std::uint8_t> unit, Deadline deadline,
                       AnsweredUnit* answered = nullptr);

// ReceiveUnit for at least the budget; true when a unit was taken.
bool ReceiveWithin(Link& link, UnitWait wait, std::span<std::uint8_t> unit,
                   std::chrono::milliseconds budget, AnsweredUnit* answered = nullptr);

// Lets time pass before a unit is written again, ending early on a stop.
void PauseBeforeRetry(Link& link, std::chrono::milliseconds pause);

// True when every byte was written.
bool SendUnit(Link& link, std::span<const std::uint8_t> bytes);
bool SendAck(Link& link);
bool SendNak(Link& link);
bool SendStatusFrame(Link& link, StatusCode code);

// ACK or NAK as it arrives, or 0 when the budget ran out or the run was stopped. An
// STX begins a unit the receiver was not asked for (a repeated frame): it is no answer.
// A unit of the next step (the wait's proofs) counts as ACK.
std::uint8_t WaitControlByte(Link& link, std::chrono::milliseconds budget,
                             UnitWait wait = UnitWait::Answer);

// True when an ACK arrives within the control-byte budget.
bool WaitAck(Link& link, UnitWait wait = UnitWait::Answer);

// A unit sent again may be acknowledged twice: once late for the first copy, once for the
// second. The answer for the other copy comes right behind the one taken; waiting this
// long (longer than a USB adapter's 16 ms tick) lets the next write discard it rather
// than take it for the next unit's answer.
inline constexpr std::chrono::milliseconds kSecondAnswerSettle{20};

// A packet that holds but may be a stray in front of the receiver's packet, or an
// answer behind what may still grow into the next step's unit, is taken once nothing
// more has come for this long (longer than a USB adapter's 16 ms tick).
inline constexpr std::chrono::milliseconds kOverlapSettle{20};

// Sends the unit and waits for its ACK; true when it was acknowledged. resent: the unit
// went out before, unanswered.
bool SendAcknowledged(Link& link, std::span<const std::uint8_t> unit,
                      UnitWait wait = UnitWait::Answer, bool resent = false);

// How long the receiver may take over a step it reports with a frame. One erase frame and
// one program frame come per section, and one section may be the whole 8 MB flash: a
// slow NOR part erases a 64 kB sector in up to 3.5 s (128 of them: 7.5 min) and programs
// a 16-bit word in up to 200 us (4 Mi words: 14 min), so each bound leaves room over that.
inline constexpr std::chrono::seconds kVerdictBound{60};
inline constexpr std::chrono::minutes kEraseFrameBound{10};
inline constexpr std::chrono::minutes kProgramFrameBound{20};
// The wait for a receiver has no bound of its own (it may be switched on much later),
// but says after this long what to check.
inline constexpr std::chrono::seconds kConnectHintAfter{30};
inline constexpr std::string_view kConnectHint =
    "No receiver has answered for 30 s. Check that it is switched on, that the cable is "
    "plugged in at both ends, that this is the receiver's port, and that no other program "
    "holds the port.";

// The code of the first status frame (nothing for a frame of no code, for a stop, for a
// budget of 0 or less, or when bound passed first). Without a bound the wait lasts until
// a frame comes or the run is stopped.
std::optional<StatusCode> WaitStatusFrame(Link& link, std::chrono::milliseconds budget,
                                          std::optional<std::chrono::milliseconds> bound = {});

enum class ConnectResult { Connected, OtherFrame, TimedOut, Stopped };

// Waits for the receiver's connect request, for ever or up to timeout; tells kConnectHint
// once when none came within kConnectHintAfter.
ConnectResult WaitForReceiver(Link& link, std::optional<std::chrono::milliseconds> timeout);

// True when the first frame is the receiver's connect request.
bool WaitConnect(Link& link);

}  // namespace korbalind::link
