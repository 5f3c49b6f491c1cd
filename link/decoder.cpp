#include "link/decoder.h"

#include <algorithm>

#include "dld/crc32.h"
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

struct Fitting {
    Fit fit = Fit::Fails;
    std::size_t missing = 0;  // Partial: how many more bytes tell
};

bool CrcAt(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t length,
           std::size_t stored) {
    return dld::Crc32(bytes.subspan(from, length)) ==
           dld::LoadLe32(bytes.subspan(stored).first<4>());
}

// A frame whose last byte is ETX holds. One whose command and result stand for a code
// but whose last byte is something else holds too, unless it may be a noise byte in front
// of a frame that does end in ETX (an STX glitch, then the receiver's frame).
Fitting FrameFit(std::span<const std::uint8_t> bytes, std::uint16_t commands) {
    if (bytes.size() < kStatusFrameSize) {
        return {Fit::Partial, kStatusFrameSize - bytes.size()};
    }
    if (bytes[1] >= 16 || (commands & (1U << bytes[1])) == 0) {
        return {};
    }
    const StatusFrame frame{bytes[0], bytes[1], bytes[2], bytes[3]};
    if (frame[3] == kEtx) {
        return {Fit::Holds};
    }
    if (!FrameToStatusCode(frame)) {
        return {};
    }
    for (std::size_t next = 1; next < kStatusFrameSize; ++next) {
        if (bytes[next] != kStx) {
            continue;
        }
        if (bytes.size() < next + kStatusFrameSize) {
            return {Fit::Partial, next + kStatusFrameSize - bytes.size()};
        }
        if (bytes[next + kStatusFrameSize - 1] == kEtx) {
            return {};
        }
    }
    return {Fit::Holds};
}

Fitting PacketFit(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[2] != static_cast<std::uint8_t>(~bytes[1])) {
        return {};
    }
    if (bytes.size() < kPacketSize) {
        return {Fit::Partial, kPacketSize - bytes.size()};
    }
    DataPacket packet{};
    std::copy_n(bytes.begin(), kPacketSize, packet.begin());
    return {PacketChecksum(packet) == packet[kPacketSize - 1] ? Fit::Holds : Fit::Damaged};
}

// How the bytes from one position on fit a unit of this shape.
Fitting FitOf(const UnitShape& shape, std::span<const std::uint8_t> bytes) {
    if (bytes[0] != shape.lead) {
        return {};
    }
    switch (shape.rule) {
        case ShapeRule::LeadOnly:
            break;
        case ShapeRule::FrameCode:
            return FrameFit(bytes, shape.commands);
        case ShapeRule::ComplementAndChecksum:
            return PacketFit(bytes);
        case ShapeRule::RecordChecksum:
            if (bytes.size() >= 2 && bytes[1] != dld::kSectionRecordSize - 2) {
                return {};
            }
            if (bytes.size() >= shape.size &&
                !CrcAt(bytes, dld::rec::kChecksummedFrom, dld::rec::kChecksummedLength,
                       dld::rec::kChecksum)) {
                return {};
            }
            break;
        case ShapeRule::HeaderChecksum:
            if (bytes.size() >= shape.size &&
                !CrcAt(bytes, dld::hdr::kChecksummedFrom, dld::hdr::kChecksummedLength,
                       dld::hdr::kChecksum)) {
                return {};
            }
            break;
    }
    if (bytes.size() < shape.size) {
        return {Fit::Partial, shape.size - bytes.size()};
    }
    return {Fit::Holds};
}

// A frame that is not expected now is dropped whole only when it ends in ETX: one
// whose last byte is something else is as likely a noise byte in front of a unit that
// is expected, and dropping four bytes would take that unit with it.
bool WholeStray(const UnitShape& shape, std::span<const std::uint8_t> bytes) {
    return shape.rule != ShapeRule::FrameCode || bytes[kStatusFrameSize - 1] == kEtx;
}

// What may begin at one position.
struct Candidates {
    std::optional<UnitKind> expected;  // an expected unit that holds
    std::optional<UnitKind> proof;     // a unit of the next step that holds
    std::optional<UnitKind> damaged;   // an expected unit that came whole but damaged
    std::optional<UnitKind> stray;     // the longest stray unit that holds
    std::size_t missing = 0;           // > 0: a unit may begin here; this many bytes short
    bool proofGrowing = false;         // a unit of the next step may be what begins here
    bool frameProofGrowing = false;    // ... and it is a status frame
};

enum class Role { None, Expected, Proof, Stray };

Role RoleOf(UnitKind kind, const Expectation& expectation) {
    if (expectation.expected.Has(kind)) {
        return Role::Expected;
    }
    if (expectation.proofs.Has(kind)) {
        return Role::Proof;
    }
    return expectation.strays.Has(kind) ? Role::Stray : Role::None;
}

void Note(Candidates& found, const UnitShape& shape, Role role, const Fitting& fitting,
          std::span<const std::uint8_t> bytes) {
    switch (fitting.fit) {
        case Fit::Holds:
            if (role == Role::Expected) {
                found.expected = shape.kind;
            } else if (role == Role::Proof) {
                found.proof = shape.kind;
            } else if (WholeStray(shape, bytes) &&
                       (!found.stray || ShapeOf(*found.stray).size < shape.size)) {
                found.stray = shape.kind;
            }
            break;
        case Fit::Partial:
            found.proofGrowing = found.proofGrowing || role == Role::Proof;
            found.frameProofGrowing =
                found.frameProofGrowing || (role == Role::Proof && shape.size == kStatusFrameSize);
            found.missing =
                found.missing == 0 ? fitting.missing : std::min(found.missing, fitting.missing);
            break;
        case Fit::Damaged:
            if (role == Role::Expected) {
                found.damaged = shape.kind;
            }
            break;
        case Fit::Fails:
            break;
    }
}

Candidates Judge(std::span<const std::uint8_t> bytes, const Expectation& expectation) {
    Candidates found;
    for (const UnitShape& shape : kUnitShapes) {
        const Role role = RoleOf(shape.kind, expectation);
        if (role != Role::None) {
            Note(found, shape, role, FitOf(shape, bytes), bytes);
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

struct Behind {
    std::size_t at = 0;
    std::optional<UnitKind> taken;
    std::optional<UnitKind> proof;
};

// An expected unit or a proof that holds whole behind position from, inside what may
// still be growing there.
std::optional<Behind> AnswerBehind(std::span<const std::uint8_t> waiting, std::size_t from,
                                   const Expectation& expectation) {
    for (std::size_t at = from + 1; at < waiting.size(); ++at) {
        const Candidates here = Judge(waiting.subspan(at), expectation);
        if (here.expected || here.proof) {
            return Behind{at, here.expected, here.proof};
        }
    }
    return std::nullopt;
}

// A unit of the next step that holds whole somewhere behind position from.
std::optional<Behind> ProofBehind(std::span<const std::uint8_t> waiting, std::size_t from,
                                  const Expectation& expectation) {
    if (expectation.proofs.Empty()) {
        return std::nullopt;
    }
    for (std::size_t at = from + 1; at < waiting.size(); ++at) {
        if (const Candidates here = Judge(waiting.subspan(at), expectation); here.proof) {
            return Behind{at, std::nullopt, here.proof};
        }
    }
    return std::nullopt;
}

struct Overlap {
    Fit fit = Fit::Fails;
    std::size_t at = 0;
    std::size_t missing = 0;
};

// A packet that holds may still be a few stray bytes and the first bytes of the
// receiver's packet (02 FD, then 02 A2 5D ...; or 02 FD 02, then 02 01 FE ...): its
// 8-bit checksum passes by chance one time in 256. A packet that begins a few bytes on
// is the likelier packet, as a few strays in front of a unit are a fault every receiver
// may show, and a packet whose payload begins like a head with bytes behind it that
// complete another checksum is not.
constexpr std::size_t kStrayReach = 8;

Overlap PacketBehindStrays(std::span<const std::uint8_t> waiting, std::size_t at) {
    for (std::size_t k = 1; k <= kStrayReach && at + k < waiting.size(); ++k) {
        if (waiting[at + k] != kStx) {
            continue;
        }
        const Fitting later = PacketFit(waiting.subspan(at + k));
        if (later.fit == Fit::Holds || later.fit == Fit::Partial) {
            return {later.fit, at + k, later.missing};
        }
    }
    return {};
}

}  // namespace

bool UnitHolds(UnitKind kind, std::span<const std::uint8_t> bytes) {
    const UnitShape& shape = ShapeOf(kind);
    return bytes.size() == shape.size && FitOf(shape, bytes).fit == Fit::Holds;
}

Decoded Decode(std::span<const std::uint8_t> waiting, UnitWait wait) {
    const Expectation& expectation = ExpectationOf(wait);
    Decoded decoded;
    // The first damaged expected unit, with what lies in front of it; answered only
    // when nothing behind it is taken or still growing.
    std::optional<Decoded> firstDamaged;
    std::size_t at = 0;
    while (at < waiting.size()) {
        const Candidates here = Judge(waiting.subspan(at), expectation);
        if (here.expected) {
            // A NAK with the next step's unit behind it in what arrived is noise: the
            // receiver that went on had accepted the unit.
            if (here.expected == UnitKind::Nak) {
                if (const auto proof = ProofBehind(waiting, at, expectation)) {
                    for (std::size_t noise = at; noise < proof->at; ++noise) {
                        DropNoise(decoded);
                    }
                    decoded.proof = proof->proof;
                    return decoded;
                }
            }
            if (here.expected == UnitKind::Packet) {
                const Overlap overlap = PacketBehindStrays(waiting, at);
                if (overlap.fit == Fit::Holds) {
                    for (std::size_t noise = at; noise < overlap.at; ++noise) {
                        DropNoise(decoded);
                    }
                    decoded.taken = UnitKind::Packet;
                    return decoded;
                }
                if (overlap.fit == Fit::Partial) {
                    decoded.tentative = UnitKind::Packet;
                    decoded.missing = overlap.missing;
                    return decoded;
                }
            }
            decoded.taken = here.expected;
            return decoded;
        }
        if (here.proof) {
            decoded.proof = here.proof;
            return decoded;
        }
        if (here.missing > 0) {
            // What may still grow into a stray is no reason to leave an answer that
            // arrived behind it waiting: a stray STX, then the receiver's ACK.
            // But where the next step's unit may be growing (an erase frame begins
            // 02 06), its bytes are no answer of their own.
            if (const auto behind =
                    here.proofGrowing ? std::nullopt : AnswerBehind(waiting, at, expectation)) {
                for (std::size_t noise = at; noise < behind->at; ++noise) {
                    DropNoise(decoded);
                }
                decoded.taken = behind->taken;
                decoded.proof = behind->proof;
                return decoded;
            }
            // A frame's last bytes may come a slow adapter's tick later, and an ACK taken
            // from inside it would lose it; a record's 26 bytes come together or not at all.
            if (here.proofGrowing && !here.frameProofGrowing) {
                if (const auto behind = AnswerBehind(waiting, at, expectation);
                    behind && behind->taken) {
                    decoded.tentative = behind->taken;
                    decoded.tentativeAt = behind->at - at;
                }
            }
            decoded.missing = here.missing;
            return decoded;
        }
        if (here.damaged && !firstDamaged) {
            firstDamaged = decoded;
            firstDamaged->damaged = here.damaged;
        }
        if (here.stray) {
            const std::size_t size = ShapeOf(*here.stray).size;
            decoded.dropped.push_back({here.stray, size});
            at += size;
            continue;
        }
        DropNoise(decoded);
        ++at;
    }
    return firstDamaged ? *firstDamaged : decoded;
}

}  // namespace korbalind::link
