// Reading the receiver's units out of the bytes that wait, told what the step expects.
//
// The bytes are judged in order, from the front:
// - the first expected unit whose shape holds is taken, wherever it starts; what
//   follows it stays for the next wait;
// - a whole unit that is not expected now (an extra ACK, a repeated frame) is dropped
//   by itself, and the judging goes on behind it;
// - a byte that begins nothing is noise and is skipped;
// - where a unit may begin but has not arrived whole, the judging waits for more;
// - an expected data packet that came whole but fails its checksum ends the judging.
// A unit is taken only when its shape holds; a single byte right behind noise in the
// same read is not believed, while one at the front of a read is taken whatever follows
// it. A frame not expected now is dropped whole only when it ends in ETX.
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
    // Or the expected unit that begins there came whole but damaged (a data packet whose
    // checksum fails): it goes as a whole, and the wait is answered at once.
    std::optional<UnitKind> damaged;
    // Nothing taken: how many more bytes must arrive before judging again can tell more.
    std::size_t missing = 1;
};

// Judges the bytes waiting for a wait of this kind. Pure: the caller drops and takes.
// freshFrom: where the bytes of the latest read begin (those before it were judged
// already); noise in an earlier read does not make a lone byte of a later one doubtful.
Decoded Decode(std::span<const std::uint8_t> waiting, UnitWait wait, std::size_t freshFrom = 0);

}  // namespace korbalind::link
