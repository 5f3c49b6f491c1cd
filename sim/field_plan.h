// What one field receiver does, drawn from a seed: the conversation it holds, its
// timing and the faults a receiver on a bench may show. The same seed gives the same
// plan; the receiver draws its per-unit choices from the plan's generator as it goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"

namespace korbalind::sim {

// A small generator that gives the same numbers on every platform (splitmix64).
class SeededRandom {
  public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1 (0 for n of 0).
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
    // True with the chance of percent in a hundred.
    bool Percent(std::uint32_t percent) { return Below(100) < percent; }
    // True with the chance of one in n.
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }

  private:
    std::uint64_t state_;
};

// How the receiver answers a copy of a unit it holds already.
enum class CopyAnswer : std::uint8_t {
    AsFirst,  // as it answered the first: ACK (and the verdict again, for the header)
    AckOnly,  // ACK alone
    Ignore,   // not at all (a fault: the tool cannot learn that the unit arrived)
};

// A unit as the receiver is about to send it, for a scripted session to change.
struct Outgoing {
    // "connect", "header-ack", "verdict", "ack+verdict", "record-ack", "packet-ack",
    // "ack+erase", "erase", "program", "copy-ack", "nak" (download); "header",
    // "record", "packet", "partition-ack", "copy-ack" (upload).
    std::string_view what;
    std::uint32_t packets = 0;  // download: packets taken so far; upload: packets sent
    bool lastPacket = false;    // download: this answers the transfer's last packet
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds delay{0};  // on top of the receiver's own
    // Bytes that go out first in a write of their own, 30 ms before the unit.
    std::vector<std::uint8_t> apartBefore;
    bool silence = false;  // fall silent instead, for good
};

struct FieldPlan {
    std::uint64_t seed = 0;
    // 0: download; 1 to 6 an upload type (data, default, key, app, all, net).
    std::uint8_t type = 0;
    // Download: the payload bytes of each section (none: a section without a data block).
    std::vector<std::optional<std::uint32_t>> sections;
    // Upload: the data length of the block the receiver sends for each flash block.
    std::vector<std::uint32_t> blockLengths;
    std::chrono::milliseconds adapterTick{0};
    std::uint8_t firstSequence = 1;  // upload: number of each block's first packet
    CopyAnswer copyAnswer = CopyAnswer::AsFirst;
    IdentVerdict verdict = IdentVerdict::Accept;
    std::optional<std::uint32_t> eraseFailFrom;
    std::optional<std::uint32_t> programFailFrom;
    // Faults of the kind every tool must live with (percent per unit).
    std::uint32_t strayPercent = 0;      // stray bytes before or after a unit
    std::uint32_t apartPercent = 0;      // ... in a read of their own rather than the unit's
    std::uint32_t repeatPercent = 0;     // a unit sent twice
    std::uint32_t lostAckPercent = 0;    // the receiver's ACK never gets out
    std::uint32_t nakPercent = 0;        // a good unit refused once
    std::uint32_t nearLimitPercent = 0;  // an answer just inside the tool's time limit
    std::uint32_t mergePercent = 0;      // units the receiver need not wait for, in one write
    bool strayControlBytes = false;      // strays may be 0x06 or 0x15 themselves
    // At most one ACK late by a unit (after the tool sent the unit again).
    std::optional<std::uint32_t> lateAckAt;
    // Upload: the last packet of this block sent again, as if the tool's ACK was lost.
    std::optional<std::uint32_t> repeatLastOfBlock;
    // Stray bytes by the hundred while the receiver erases.
    std::uint32_t floodBytes = 0;
    // Faults that end the conversation: silence or a hang-up at the receiver's n-th
    // action (a hang-up after part of the unit that action sends), a stop by the user.
    std::optional<std::uint32_t> silenceAt;
    std::optional<std::uint32_t> hangUpAt;
    // A scripted hang-up once this many bytes of units have left the receiver.
    std::optional<std::size_t> hangUpAfterBytes;
    std::optional<std::chrono::milliseconds> stopAt;
    bool silentAtConnect = false;
    // Time the receiver takes for each section's erase and program.
    std::chrono::milliseconds flashTime{1};
    std::chrono::milliseconds verdictTime{1};

    // Upload: after this packet, the same packet again and again (20,000 copies).
    std::optional<std::uint32_t> repeatForeverAt;
    // A scripted session's hand on every unit the receiver sends.
    std::function<void(Outgoing&)> shape;

    // True when only the faults every tool must live with were drawn: then the session
    // must succeed.
    [[nodiscard]] bool Benign() const;
    [[nodiscard]] std::string Describe() const;
};

FieldPlan DrawPlan(std::uint64_t seed);

}  // namespace korbalind::sim
