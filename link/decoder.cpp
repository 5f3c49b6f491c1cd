#include "link/decoder.h"

#include <algorithm>

#include "link/status_codes.h"

namespace korbalind::link {
namespace {

constexpr bool RowsInKindOrder() {
    for (std::size_t i = 0; i < kUnitShapes.size(); ++i) {
        if (static_cast<std::size_t>(kUnitShapes[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInKindOrder(), "kUnitShapes is indexed by UnitKind");

enum class Fit {
    Holds,
    Partial,
    Fails,
    Damaged,  // whole, with its head right but its checksum wrong
};

// The status frame's last byte is not looked at when its command and result stand for
// a code; a frame of no code counts only when it ends in ETX.
Fit FrameFit(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kStatusFrameSize) {
        return Fit::Partial;
    }
    const StatusFrame frame{bytes[0], bytes[1], bytes[2], bytes[3]};
    return FrameToStatusCode(frame) || frame[3] == kEtx ? Fit::Holds : Fit::Fails;
}

Fit PacketFit(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[2] != static_cast<std::uint8_t>(~bytes[1])) {
        return Fit::Fails;
    }
    if (bytes.size() < kPacketSize) {
        return Fit::Partial;
    }
    DataPacket packet{};
    std::copy_n(bytes.begin(), kPacketSize, packet.begin());
    return PacketChecksum(packet) == packet[kPacketSize - 1] ? Fit::Holds : Fit::Damaged;
}

// How the bytes from one position on fit a unit of this shape.
Fit FitOf(const UnitShape& shape, std::span<const std::uint8_t> bytes) {
    if (bytes[0] != shape.lead) {
        return Fit::Fails;
    }
    switch (shape.rule) {
        case ShapeRule::LeadOnly:
            break;
        case ShapeRule::SecondByte:
            if (bytes.size() >= 2 && bytes[1] != shape.second) {
                return Fit::Fails;
            }
            break;
        case ShapeRule::FrameCode:
            return FrameFit(bytes);
        case ShapeRule::ComplementAndChecksum:
            return PacketFit(bytes);
    }
    return bytes.size() >= shape.size ? Fit::Holds : Fit::Partial;
}

// A frame that is not expected now is dropped whole only when it ends in ETX: one
// whose last byte is something else is as likely a noise byte in front of a unit that
// is expected (an STX glitch, then the receiver's ACK and its verdict), and dropping
// four bytes would take that unit with it.
bool WholeStray(const UnitShape& shape, std::span<const std::uint8_t> bytes) {
    return shape.rule != ShapeRule::FrameCode || bytes[kStatusFrameSize - 1] == kEtx;
}

// What may begin at one position.
struct Candidates {
    std::optional<UnitKind> expected;  // an expected unit that holds
    std::optional<UnitKind> damaged;   // an expected unit that came whole but damaged
    std::optional<UnitKind> stray;     // the longest stray unit that holds
    std::size_t missing = 0;           // > 0: a unit may begin here; this many bytes short
};

Candidates Judge(std::span<const std::uint8_t> bytes, const Expectation& expectation) {
    Candidates found;
    for (const UnitShape& shape : kUnitShapes) {
        const bool expected = expectation.expected.Has(shape.kind);
        if (!expected && !expectation.strays.Has(shape.kind)) {
            continue;
        }
        switch (FitOf(shape, bytes)) {
            case Fit::Holds:
                if (expected) {
                    found.expected = shape.kind;
                } else if (!WholeStray(shape, bytes)) {
                    // Noise that happens to begin with STX: skipped byte by byte, so a
                    // unit that arrived behind it in a later read is still found.
                } else if (!found.stray || ShapeOf(*found.stray).size < shape.size) {
                    found.stray = shape.kind;
                }
                break;
            case Fit::Partial: {
                const std::size_t missing = shape.size - bytes.size();
                found.missing = found.missing == 0 ? missing : std::min(found.missing, missing);
                break;
            }
            case Fit::Damaged:
                if (expected) {
                    found.damaged = shape.kind;
                }
                break;
            case Fit::Fails:
                break;
        }
    }
    return found;
}

void DropNoise(Decoded& decoded) {
    if (!decoded.dropped.empty() && !decoded.dropped.back().stray) {
        ++decoded.dropped.back().size;
    } else {
        decoded.dropped.push_back({std::nullopt, 1});
    }
}

}  // namespace

Decoded Decode(std::span<const std::uint8_t> waiting, UnitWait wait, std::size_t freshFrom) {
    const Expectation& expectation = ExpectationOf(wait);
    Decoded decoded;
    bool behindNoise = false;
    std::size_t at = 0;
    // At each position, in this order: an expected unit is taken; a damaged one ends the
    // judging; one that may still be growing is waited for; a stray goes whole; anything
    // else is one byte of noise.
    while (at < waiting.size()) {
        if (at == freshFrom) {
            behindNoise = false;  // noise of an earlier read casts no doubt on this one
        }
        const Candidates here = Judge(waiting.subspan(at), expectation);
        if (here.expected) {
            if (!behindNoise || ShapeOf(*here.expected).trustedBehindNoise) {
                decoded.taken = here.expected;
                return decoded;
            }
            // A lone byte right behind noise may be noise itself: not believed.
        } else if (here.damaged) {
            decoded.damaged = here.damaged;
            return decoded;
        } else if (here.missing > 0) {
            decoded.missing = here.missing;
            return decoded;
        } else if (here.stray) {
            const std::size_t size = ShapeOf(*here.stray).size;
            decoded.dropped.push_back({here.stray, size});
            at += size;
            continue;
        }
        DropNoise(decoded);
        behindNoise = true;
        ++at;
    }
    return decoded;
}

}  // namespace korbalind::link
