// Telling units apart in the bytes that wait. A receiver that answers quickly, a USB
// adapter that hands bytes over only at each tick of its latency timer, or a busy
// machine that polls late all deliver several units together; each of them is taken,
// in order. Bytes that do not form whole units (noise, garbage) are dropped with
// whatever came with them, so a unit that arrives inside garbage is never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korbalind::link {

enum class Framing {
    Wait,     // fewer bytes than the unit: wait for more
    Take,     // the first unitSize bytes are the unit; what follows stays for later
    Discard,  // the bytes do not form whole units: drop them all
};

// What a wait for a unit of unitSize bytes does with the bytes waiting. Exactly
// unitSize bytes are always taken (the caller judges them). With more, the first
// unitSize bytes must have the unit's shape (a control byte, a status frame, a data
// packet, or for other sizes anything), and the rest must be whole control bytes,
// status frames, section header records and, where packets are expected, data
// packets, possibly ending in the beginning of one of them.
Framing FrameUnit(std::span<const std::uint8_t> waiting, std::size_t unitSize);

}  // namespace korbalind::link
