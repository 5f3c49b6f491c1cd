// Fuzz target: the unit decoder, fed any bytes in reads of any size, for any wait. It
// takes only units that the wait expects and whose shape holds, drops only what waits,
// never reads outside a buffer, and the waits built on it end when the bytes run out.
// Status frames and data packets of any content are decoded, checked and rebuilt too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/user_interface.h"
#include "dld/crc32.h"
#include "fuzz/script_port.h"
#include "link/decoder.h"
#include "link/link.h"
#include "link/status_codes.h"
#include "link/units.h"

namespace {

using namespace korbalind::link;

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The shape of each kind, written out again here as the oracle.
bool ShapeHolds(UnitKind kind, std::span<const std::uint8_t> unit) {
    switch (kind) {
        case UnitKind::Ack:
            return unit[0] == kAck;
        case UnitKind::Nak:
            return unit[0] == kNak;
        case UnitKind::Frame:
            return unit[0] == kStx &&
                   (FrameToStatusCode({unit[0], unit[1], unit[2], unit[3]}) || unit[3] == kEtx);
        case UnitKind::Packet: {
            DataPacket packet{};
            std::copy_n(unit.begin(), kPacketSize, packet.begin());
            return DataPacketValid(packet);
        }
        case UnitKind::Record:
            return unit[0] == 0x22 && unit[1] == 24 &&
                   korbalind::dld::Crc32(unit.subspan(2, 20)) ==
                       korbalind::dld::LoadLe32(unit.subspan(22).first<4>());
        case UnitKind::Header:
            return unit[0] == 0x11 && korbalind::dld::Crc32(unit.subspan(3, 72)) ==
                                          korbalind::dld::LoadLe32(unit.subspan(75).first<4>());
        case UnitKind::Verdict:
            return ShapeHolds(UnitKind::Frame, unit) && (unit[1] == 3 || unit[1] == 4);
        case UnitKind::FlashFrame:
            return ShapeHolds(UnitKind::Frame, unit) && (unit[1] == 6 || unit[1] == 7);
    }
    return false;
}

// Feeds the stream in reads of chunk bytes and takes every unit the decoder finds.
void CheckDecoding(std::span<const std::uint8_t> stream, UnitWait wait, std::size_t chunk) {
    std::vector<std::uint8_t> waiting;
    while (!stream.empty()) {
        const std::size_t n = std::min(chunk, stream.size());
        waiting.insert(waiting.end(), stream.begin(), stream.begin() + static_cast<long>(n));
        stream = stream.subspan(n);
        for (;;) {
            const Decoded decoded = Decode(waiting, wait);
            std::size_t front = 0;
            for (const Dropped& piece : decoded.dropped) {
                Require(piece.size > 0);
                Require(!piece.stray || ExpectationOf(wait).strays.Has(*piece.stray));
                Require(!piece.stray ||
                        ShapeHolds(*piece.stray, std::span(waiting).subspan(front, piece.size)));
                front += piece.size;
            }
            Require(front <= waiting.size());
            if (decoded.damaged) {
                const std::size_t size = ShapeOf(*decoded.damaged).size;
                Require(!decoded.taken && front + size <= waiting.size());
                Require(ExpectationOf(wait).expected.Has(*decoded.damaged));
                Require(!ShapeHolds(*decoded.damaged, std::span(waiting).subspan(front, size)));
                waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(front + size));
                continue;
            }
            if (decoded.proof) {
                // A unit of the next step stays for the next wait, which ends this one.
                const std::size_t size = ShapeOf(*decoded.proof).size;
                Require(!decoded.taken && front + size <= waiting.size());
                Require(ExpectationOf(wait).proofs.Has(*decoded.proof));
                Require(ShapeHolds(*decoded.proof, std::span(waiting).subspan(front, size)));
                return;
            }
            if (!decoded.taken) {
                Require(decoded.missing > 0);
                waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(front));
                break;
            }
            const std::size_t size = ShapeOf(*decoded.taken).size;
            Require(front + size <= waiting.size());
            Require(ExpectationOf(wait).expected.Has(*decoded.taken));
            Require(ShapeHolds(*decoded.taken, std::span(waiting).subspan(front, size)));
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(front + size));
        }
    }
}

// The waits themselves, over a port whose receiver says the stream and then falls
// silent: every wait ends, and none takes more than was said.
void CheckWaits(std::span<const std::uint8_t> stream, UnitWait wait) {
    korbalind::fuzz::ScriptPort port(stream);
    korbalind::SilentUserInterface ui;
    Link link{port, ui};
    std::size_t size = 0;
    for (const UnitShape& shape : kUnitShapes) {
        if (ExpectationOf(wait).expected.Has(shape.kind)) {
            size = shape.size;  // every kind a wait expects has the same size
        }
    }
    std::vector<std::uint8_t> unit(size);
    for (std::size_t turn = 0; turn <= stream.size(); ++turn) {
        const WaitResult result = ReceiveUnit(link, wait, unit, std::nullopt);
        if (result == WaitResult::Stopped || result == WaitResult::Proven) {
            return;
        }
    }
    std::abort();  // a wait took a unit out of nothing
}

void CheckFramesAndPackets(std::span<const std::uint8_t> input) {
    if (input.size() >= 4) {
        const StatusFrame frame{input[0], input[1], input[2], input[3]};
        if (const auto code = FrameToStatusCode(frame)) {
            (void)StatusText(*code);
            // A code taken from a frame that also has a frame of its own maps back to itself.
            if (const auto sent = FrameOf(*code); sent) {
                Require(FrameToStatusCode(*sent) == code);
            }
        }
    }
    DataPacket packet{};
    std::copy_n(input.begin(), std::min(input.size(), packet.size()), packet.begin());
    (void)DataPacketValid(packet);
    const std::uint32_t sequence = input.empty() ? 0 : input[0];
    const auto built =
        BuildDataPacket(sequence, input.subspan(std::min<std::size_t>(input.size(), 1)));
    Require(DataPacketValid(built) && PacketSequence(built) == static_cast<std::uint8_t>(sequence));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    CheckFramesAndPackets(input);
    if (size < 2) {
        return 0;
    }
    // The first byte picks the wait, the second the size of each read; the rest is what
    // the receiver sends.
    const auto wait = static_cast<UnitWait>(data[0] % kExpectations.size());
    const std::size_t chunk = 1 + std::size_t{data[1]};
    CheckDecoding(input.subspan(2), wait, chunk);
    CheckWaits(input.subspan(2), wait);
    return 0;
}
