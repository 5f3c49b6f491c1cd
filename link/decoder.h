// Reading the receiver's units out of the bytes that wait, told what the step expects.
//
// The bytes are judged in order, from the front. At each position:
// - an expected unit whose own check holds is taken (a header or record by its Crc32, a
//   data packet by its complement and checksum, a frame by its code or closing ETX);
//   what follows it stays for the next wait;
// - a unit of the next step proves the awaited answer was sent: it is left for the next
//   wait, and the wait is answered;
// - where a unit may begin but has not arrived whole, the judging waits for more;
// - a whole unit that is not expected now (an extra ACK, a repeated frame) is dropped
//   by itself, and the judging goes on behind it;
// - anything else, a candidate whose check fails included, is one byte of noise.
// Each start position is tried before giving up, so a unit behind noise that happens to
// begin like one is still found. A packet's 8-bit checksum holds by chance one time in
// 256, so a packet that holds yields to one that begins a few bytes on, and is taken
// itself only once nothing more comes (the wait settles). An expected data packet that came whole
// but damaged is answered at once when nothing behind it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/unit_shapes.h"

namespace korbalind::link {

// A run of bytes to drop from the front: a stray unit, or noise (no kind).
struct Dropped {
    std::optional<UnitKind> stray;
    std::size_t size = 0;
};

struct Decoded {
    // To drop first, in order from the front.
    std::vector<Dropped> dropped;
    // The unit that begins right behind what is dropped, when one was found.
    std::optional<UnitKind> taken;
    // Or a unit of the next step begins there: it proves the answer and stays.
    std::optional<UnitKind> proof;
    // Or the expected unit that begins there came whole but damaged (a data packet whose
    // checksum fails): it goes as a whole, and the wait is answered at once.
    std::optional<UnitKind> damaged;
    // Or the expected unit that begins there holds, but a unit of its kind may begin a
    // few bytes on (strays in front of a packet may read as the head of one): the
    // later one is taken if its missing bytes come, this one if nothing more comes.
    // The same where a unit of the next step may be growing at the front and an answer
    // lies whole behind it (22 18 5D, then ACK): the answer, tentativeAt bytes on, is
    // taken if nothing more comes.
    std::optional<UnitKind> tentative;
    std::size_t tentativeAt = 0;
    // Nothing taken: how many more bytes must arrive before judging again can tell more.
    std::size_t missing = 1;
};

// Judges the bytes waiting for a wait of this kind. Pure: the caller drops and takes.
Decoded Decode(std::span<const std::uint8_t> waiting, UnitWait wait);

// True when the bytes, exactly one unit long, pass that unit's own check.
[[nodiscard]] bool UnitHolds(UnitKind kind, std::span<const std::uint8_t> bytes);

}  // namespace korbalind::link
